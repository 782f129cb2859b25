# Runs a command and checks its exit code and that what it printed (standard
# output and standard error together) matches a regular expression.
#   -DCOMMAND=<;-list> -DEXIT=<code> -DMATCH=<regex>
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(got "${out}${err}")
string(REPLACE "\r\n" "\n" got "${got}")
if(NOT "${rc}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${rc}, not ${EXIT}: ${COMMAND}\n${got}")
endif()
if(NOT got MATCHES "${MATCH}")
  message(FATAL_ERROR "the output does not match '${MATCH}': ${COMMAND}\n${got}")
endif()
