# Cross build for 32-bit Windows with the POSIX-threads MinGW-w64 compilers.
# Nothing built here runs on this machine: the kernel has no 32-bit support.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELK_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${VELK_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELK_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VELK_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
