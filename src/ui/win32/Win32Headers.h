// The Windows headers the Win32 window needs, through the platform's one way into <windows.h>.
#pragma once

// <windows.h> (through the platform's own header, which takes back the
// macros that clash with the core's names) and the common controls and
// common dialogs on top of it, in the order they need. For .cpp files only.

// clang-format off
#include "platform/win32/WindowsHeader.h"
#include <commctrl.h>
#include <commdlg.h>
// clang-format on
