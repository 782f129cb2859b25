# Shared part of the two Windows toolchains: the mingw-w64 cross compilers of
# Debian (package g++-mingw-w64-<arch>-win32). The including file sets
# VEXLOW_MINGW_ARCH to i686 or x86_64 first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VEXLOW_MINGW_ARCH})
set(_triple ${VEXLOW_MINGW_ARCH}-w64-mingw32)

# The win32 thread model needs no winpthread DLL; the plain names are the
# fallback where only the alternatives are installed.
find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc-win32 ${_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++-win32 ${_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triple}-windres windres)
find_program(CMAKE_OBJDUMP NAMES ${_triple}-objdump objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
