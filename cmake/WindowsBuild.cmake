# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake).
#
# No Qt window and no libudev: the Win32 window and the console program are
# the Windows programs. Benchmarks and the tests that need a pseudo-terminal
# stay on the Linux build, where the simulated unit runs; the Windows tests
# run the simulated unit on the Linux side of Wine (tests/wine).
set(TOLVANE_WITH_QT OFF CACHE BOOL "Build the Qt 6 window and its tests" FORCE)
set(TOLVANE_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
set(TOLVANE_FUZZ OFF CACHE BOOL "Build the libFuzzer targets (clang only)" FORCE)
set(TOLVANE_SANITIZE OFF CACHE BOOL "Build with AddressSanitizer and UndefinedBehaviorSanitizer" FORCE)

# GoogleTest built from Debian's sources with the cross compiler, before the
# project's warning flags apply.
# (BUILD_TESTING is defined by CTest later; only an explicit OFF skips this.)
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
    set(TOLVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(${TOLVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
endif()

# SQLite compiled into the programs from its amalgamation: no DLL beside
# them. scripts/fetch-sqlite-source puts sqlite3.c and sqlite3.h, pinned and
# checked by their digests, in a cache folder outside the source tree;
# TOLVANE_SQLITE_SOURCE may name another folder that holds the two files.
set(TOLVANE_SQLITE_SOURCE "" CACHE PATH "Folder with SQLite's sqlite3.c and sqlite3.h (empty: fetched)")
set(tolvane_sqlite_dir ${TOLVANE_SQLITE_SOURCE})
if(NOT tolvane_sqlite_dir)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-sqlite-source
                    OUTPUT_VARIABLE tolvane_sqlite_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE tolvane_sqlite_fetched)
    if(NOT tolvane_sqlite_fetched EQUAL 0)
        message(FATAL_ERROR "SQLite's source for the Windows programs: scripts/fetch-sqlite-source failed")
    endif()
endif()
if(NOT EXISTS ${tolvane_sqlite_dir}/sqlite3.c OR NOT EXISTS ${tolvane_sqlite_dir}/sqlite3.h)
    message(FATAL_ERROR "no sqlite3.c and sqlite3.h in ${tolvane_sqlite_dir}")
endif()
enable_language(C)
add_library(tolvane_sqlite3 STATIC ${tolvane_sqlite_dir}/sqlite3.c)
target_include_directories(tolvane_sqlite3 SYSTEM PUBLIC ${tolvane_sqlite_dir})
# Not our code: none of our warnings (the project's flags come after this file).
target_compile_options(tolvane_sqlite3 PRIVATE -w)
target_compile_definitions(tolvane_sqlite3 PRIVATE
    SQLITE_THREADSAFE=1              # a connection per unit thread
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=2 # FULL, as the store asks for anyway
    SQLITE_DQS=0                     # "text" is an identifier, never a string
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_OMIT_DEPRECATED
    SQLITE_DEFAULT_MEMSTATUS=0)

# Windows programs run under Wine for ctest, in a prefix of this build's own.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(TOLVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the tests")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/scripts/wine-env;--prefix;${TOLVANE_WINEPREFIX};run)
endif()

# Release programs without their symbol tables (the toolchain file links
# the compiler's runtime in: no DLLs beside the programs).
add_link_options($<$<CONFIG:Release>:-s>)
