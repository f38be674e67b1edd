// The one way into <windows.h> for the Windows parts of the program.
#pragma once

// The one way into <windows.h> for the Windows parts of the program.
//
// <windows.h> defines as macros names that the core uses for its own: the
// command numbers IDOK and IDCANCEL and the notifications BN_CLICKED and
// CBN_SELCHANGE (res/Resource.h), and the A/W switches MessageBox,
// SetWindowText and GetWindowText (DialogWindow, Controls). This header
// includes <windows.h> and takes those macros back, so core headers read the
// same before or after it. Win32 code calls the wide functions by their own
// names (MessageBoxW, SetWindowTextW, GetWindowTextW) and uses the core's
// constants, whose values are the system's: the checks below hold them equal.
//
// Include it instead of <windows.h>, and only in .cpp files of the Windows
// build, never in a header the core includes.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>

namespace tolvane::win {
inline constexpr int kIdOk = IDOK;
inline constexpr int kIdCancel = IDCANCEL;
inline constexpr int kBnClicked = BN_CLICKED;
inline constexpr int kCbnSelChange = CBN_SELCHANGE;
}  // namespace tolvane::win

#undef IDOK
#undef IDCANCEL
#undef BN_CLICKED
#undef CBN_SELCHANGE
#undef MessageBox
#undef SetWindowText
#undef GetWindowText

#include "res/Resource.h"

static_assert(tolvane::res::IDOK == tolvane::win::kIdOk);
static_assert(tolvane::res::IDCANCEL == tolvane::win::kIdCancel);
static_assert(tolvane::res::BN_CLICKED == tolvane::win::kBnClicked);
static_assert(tolvane::res::CBN_SELCHANGE == tolvane::win::kCbnSelChange);
