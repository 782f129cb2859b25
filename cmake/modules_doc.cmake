# MODE=write: writes `vexhost doc PACK` to DOC. MODE=check: fails when DOC
# differs from what `vexhost doc PACK` prints now. EMULATOR, when given, runs
# a cross-built vexhost.
execute_process(COMMAND ${EMULATOR} "${VEXHOST}" doc "${PACK}"
                OUTPUT_VARIABLE generated RESULT_VARIABLE rc ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vexhost doc failed (${rc}): ${error}")
endif()
if(MODE STREQUAL "write")
  file(WRITE "${DOC}" "${generated}")
  return()
endif()
file(READ "${DOC}" committed)
# A host built for Windows prints CRLF line ends.
string(REPLACE "\r\n" "\n" generated "${generated}")
if(NOT committed STREQUAL generated)
  message(FATAL_ERROR "${DOC} is stale: it differs from what `vexhost doc` prints for the "
                      "built pack. Regenerate it with scripts/docs and commit it.")
endif()
