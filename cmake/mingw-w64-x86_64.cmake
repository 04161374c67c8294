# SPDX-License-Identifier: MIT
# Cross-build for 64-bit Windows with Debian's mingw-w64, run under wine.
# scripts/build-windows.sh uses it for Ice and for the real Karvel.dll; the
# part that needs no Ice builds without Ice for Windows:
#   cmake -S . -B build-windows -G Ninja -DKARVEL_PLATFORM_ONLY=ON \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX thread model: its libstdc++ has std::thread and std::mutex.
set(KARVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KARVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KARVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KARVEL_MINGW_PREFIX}-windres)

# More roots (an unpacked Ice for Windows, say) may come with -D.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KARVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: the programs need no mingw DLLs beside them to run.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Test programs (and GoogleTest's discovery) run through wine's 64-bit
# loader; `wine` decides the same when only wine64 is installed.
find_program(KARVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KARVEL_WINE64 NAMES wine64 wine)
if(KARVEL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KARVEL_WINE64})
endif()

# List the tests when ctest runs, in the environment it gives wine (its
# prefix, no display), rather than at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
