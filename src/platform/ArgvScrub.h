// Taking a password out of what the process list shows of the arguments.
#pragma once

#include <string>

namespace tolvane {

// Hides `secret` from what others on this machine see of this process's
// command line (the process list): each occurrence of it in argv[1..] is
// replaced by "***" (fewer stars for a shorter secret) in the memory the
// system shows the arguments from, and in argv's own texts. Called once the
// program has copied what it needs from its arguments. Returns how many
// occurrences were hidden in argv.
int HideInCommandLine(int argc, char** argv, const std::string& secret);

}  // namespace tolvane
