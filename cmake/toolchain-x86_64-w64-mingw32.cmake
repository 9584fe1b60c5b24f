# Cross build for 64-bit Windows with the POSIX-threads MinGW-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELK_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VELK_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELK_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VELK_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under the 64-bit Wine loader (/usr/bin/wine would pick the 32-bit one), through a
# runner that starts a program once more when Wine, not the program, ended it (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_test.sh)
