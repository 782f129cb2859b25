# 32-bit Windows (i686), cross-compiled with mingw-w64.
# - All float and double arithmetic runs on SSE2, as on x86-64, so that every
#   result is the same on the three builds (x87 arithmetic rounds differently).
# - A 32-bit Windows host may call in with a stack aligned to 4 bytes only;
#   functions that keep SSE values on the stack realign it on entry.
set(VEXLOW_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
