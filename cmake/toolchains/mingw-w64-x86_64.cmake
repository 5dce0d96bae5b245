# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model: std::thread and std::mutex need it), as `make windows` uses it:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# The programs it builds run here under wine (cmake/toolchains/wine-run.sh,
# which ctest uses to start each of them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DE4_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DE4_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DE4_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DE4_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${DE4_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${DE4_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${DE4_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Headers and libraries from the mingw-w64 tree (and what the build makes
# itself), never the machine's own; programs are the machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${DE4_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest starts every test program through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
