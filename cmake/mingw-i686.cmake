# Cross build of the 32-bit Windows DLLs with Debian's mingw-w64 i686 toolchain.
# The posix thread model compiler: its C++ runtime has std::thread and std::mutex, which the test
# host and GoogleTest need; the libraries themselves call the Windows thread interfaces directly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# SSE2 for floating point, as in the 64-bit Linux build, so that computed values print the same
# (x87 keeps excess precision), and for the editor's vector start-code scan. Hosts may call in on
# stacks aligned to 4 bytes only: functions that need more realign their own.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
