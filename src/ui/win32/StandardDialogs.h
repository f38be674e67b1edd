// The standard dialogs on Windows: the open-file dialog as every window runs it.
#pragma once

#include <string>

#include "platform/DialogWindow.h"

struct HWND__;

// The open-file dialog as every window of the program runs it (the loader's
// dialog and the bench window). For .cpp files of the Windows build only.
namespace tolvane::win {

// Runs the system's open-file dialog over `owner` with `title` (empty: the
// system's own); the chosen path and its name without folder, in UTF-8.
// False when none was chosen (or a stop has been asked for).
bool ChooseFile(HWND__* owner, const OpenFileRequest& request, const std::string& title,
                std::string& path, std::string& name);

}  // namespace tolvane::win
