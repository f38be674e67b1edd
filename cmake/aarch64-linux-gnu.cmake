# Cross-build for 64-bit ARM Linux (Debian's arm64) with Debian's cross
# toolchain (crossbuild-essential-arm64) and the arm64 libraries installed
# beside the build machine's through multiarch: no sysroot, the headers in
# /usr/include, the libraries in /usr/lib/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOOLCHAIN_PREFIX aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOOLCHAIN_PREFIX})

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++)

# pkg-config reads the arm64 libraries' .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TOOLCHAIN_PREFIX}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Qt's own programs (moc, rcc, uic) run on the build machine: they come from
# its Qt (qt6-base-dev-tools), the libraries from the arm64 Qt.
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE tolvane_build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${tolvane_build_multiarch}/cmake)

# Programs run under emulation on the build machine (ctest): the dynamic
# loader and every library are those of the arm64 packages installed through
# multiarch, as on a board.
find_program(TOLVANE_QEMU_AARCH64 qemu-aarch64)
if(TOLVANE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU_AARCH64})
endif()
