// The system's words for an errno value, safe from any thread.
#pragma once

#include <string>

namespace tolvane {

// The system's words for an errno value ("Permission denied"), safe to ask
// from several threads at once (a bench's units fail at the same time);
// "Unknown error N" for a number the system has no words for.
std::string OsErrorText(int err);

}  // namespace tolvane
