#!/usr/bin/env bash
# Includes run downwards only: the core (app, link, image, load, res, fleet, record
# and the platform interfaces) includes no window (src/ui), no per-system folder
# (platform/posix, platform/win32) and no toolkit; resources and the platform
# layer include none of the loader's operations; the simulated unit includes
# nothing of the loader. NativePort.h is the one switch between the systems,
# for the windows (src/ui) alone.
# Usage: CheckIncludes.sh SOURCE_DIR
set -euo pipefail
cd "${1:?source folder}"
bad=$(grep -rnE '#include *[<"](ui/|platform/(posix|win32)/|Q[A-Za-z]+|windows\.h)' \
          src/app src/link src/image src/load src/res src/fleet src/record src/platform/*.h \
          src/platform/*.cpp |
      grep -v '^src/platform/NativePort.h:' || true)
bad+=$(grep -rnE '#include *"(app|link|image|load|res|platform|ui|fleet)/' sim || true)
# The loader's operations know nothing of the bench that runs them.
bad+=$(grep -rnE '#include *"fleet/' src/app src/link src/image src/load src/res src/platform || true)
# The ground floor (resources and the platform layer) knows nothing of the loader's operations.
bad+=$(grep -rnE '#include *"(app|link|image|load)/' src/res src/platform || true)
users=$(grep -rlE '#include *"platform/NativePort.h"' src sim | grep -v '^src/ui/' || true)
[ -z "$users" ] || bad+=$'\n'"NativePort.h outside a window: $users"
if [ -n "$bad" ]; then
    echo "includes that run the wrong way:"; echo "$bad"; exit 1
fi
echo "includes: the core reaches no window and no per-system folder"
