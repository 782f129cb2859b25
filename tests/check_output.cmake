# Runs a command and compares its standard output with a committed file.
#   -DCOMMAND=<;-list> -DEXPECTED=<file>
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE got RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "command failed (${rc}): ${COMMAND}")
endif()
file(READ "${EXPECTED}" want)
string(REPLACE "\r\n" "\n" got "${got}")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n--- expected\n${want}\n--- got\n${got}")
endif()
