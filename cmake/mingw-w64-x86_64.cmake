# SPDX-License-Identifier: MIT
# Cross-builds sconto.exe, a 64-bit Windows console program on msvcrt.dll, with Debian's
# mingw-w64 toolchain; its tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Wine keeps its prefix in the build tree, not in the user's home (or where SCONTO_WINEPREFIX
# says, for trees that share one), and keeps quiet. WINE_ENVIRONMENT is that environment, which
# the tests that set up the prefix and stop its server run in too.
find_program(WINE wine)
set(SCONTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix of the tests")
set(WINE_ENVIRONMENT WINEPREFIX=${SCONTO_WINEPREFIX} WINEDEBUG=-all)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${WINE_ENVIRONMENT} ${WINE})
