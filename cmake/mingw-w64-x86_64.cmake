# 64-bit Windows (x86-64), cross-compiled with mingw-w64.
set(VEXLOW_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
