# 64-bit ARM Linux (aarch64), cross-compiled with Debian's g++-aarch64-linux-gnu.
# Libraries of the target come from Debian's multiarch packages (for
# vexhost render: libsndfile1-dev:arm64), installed beside the build
# machine's own under /usr/lib/aarch64-linux-gnu. The tests run under
# qemu-aarch64 (qemu-user) with the cross C library's root, so no binfmt
# registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_triple aarch64-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++ REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${_triple}-objdump objdump)
find_program(CMAKE_READELF NAMES ${_triple}-readelf readelf)

# The cross C library's root, and the multiarch folders of the target's
# libraries (their headers are the shared /usr/include ones).
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_LIBRARY_ARCHITECTURE ${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(VEXLOW_QEMU_AARCH64 qemu-aarch64)
if(VEXLOW_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXLOW_QEMU_AARCH64} -L /usr/${_triple})
endif()
