# The LV2 plugin's own library, which hosts without editors load (ffmpeg,
# lv2file, jalv's console), needs nothing of the editors' drawing: no X11 or
# OpenGL library (Linux: NEEDED entries; Windows: imported DLLs).
#   cmake -DOBJDUMP=... -DFILE=... -P check_dsp_needs.cmake
cmake_policy(VERSION 3.20)
execute_process(COMMAND "${OBJDUMP}" -p "${FILE}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${FILE}")
endif()
string(REGEX MATCHALL "(NEEDED +[^\r\n]+|DLL Name: [^\r\n]+)" needs "${dump}")
if(NOT needs)
  message(FATAL_ERROR "${FILE}: no NEEDED entries or imports found")
endif()
foreach(need ${needs})
  string(TOLOWER "${need}" lower)
  if(lower MATCHES "(libgl|libx11|libxcb|libglx|opengl32|gdi32|comdlg32)")
    message(FATAL_ERROR "${FILE} needs what only the editor should: ${need}")
  endif()
endforeach()
message(STATUS "${FILE}: ${needs}")
