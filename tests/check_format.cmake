# Fails when a C or C++ source of the project differs from clang-format's output.
file(GLOB_RECURSE sources
     "${ROOT}/abi/*.h" "${ROOT}/hostkit/*.cpp" "${ROOT}/hostkit/*.h"
     "${ROOT}/pack/*.cpp" "${ROOT}/pack/*.h"
     "${ROOT}/vexhost/*.cpp" "${ROOT}/vexhost/*.h"
     "${ROOT}/tests/*.cpp" "${ROOT}/tests/*.h"
     "${ROOT}/bench/*.cpp" "${ROOT}/fuzz/*.cpp"
     "${ROOT}/plugins/*.cpp" "${ROOT}/plugins/*.h")
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
                RESULT_VARIABLE rc ERROR_VARIABLE report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format would change:\n${report}\nRun: clang-format -i on these files")
endif()
