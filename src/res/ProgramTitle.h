// The program's title, written once.
#pragma once

namespace tolvane {

// The program title shown in the window title, the About box and the names
// screen readers give the banner and the About icon.
inline constexpr const char* kProgramTitle = "Brennic Tolvane";

}  // namespace tolvane
