// The serial port of the system built for, as the programs' main() makes it.
#pragma once

// The serial port of the operating system built for, for the programs' main().
#ifdef _WIN32
#include "platform/win32/Win32Port.h"
namespace tolvane {
using NativePort = Win32Port;
}
#else
#include "platform/posix/TermiosPort.h"
namespace tolvane {
using NativePort = TermiosPort;
}
#endif
