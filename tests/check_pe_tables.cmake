# Reads a Windows file's export and import tables with `objdump -p` and checks
#  - that it imports from system DLLs only (KERNEL32, the C runtime that ships
#    with Windows, USER32, and for the plugins' editors OPENGL32, GDI32 and
#    COMDLG32), so that it works when copied alone;
#  - with EXPORTS given: that it names itself NAME (default: its file name) and
#    exports exactly EXPORTS, by plain name: no ordinal-only entries, no
#    decoration (no leading underscore, no @N);
#  - with NO_MATH set: that it imports no function of the C math library, so
#    that no runtime can change a result the file computes.
cmake_policy(VERSION 3.20)
execute_process(COMMAND "${OBJDUMP}" -p "${FILE}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${FILE}")
endif()
get_filename_component(file_name "${FILE}" NAME)
set(problems "")

# ---- imports
string(REGEX MATCHALL "DLL Name: [^\r\n]+" import_lines "${dump}")
set(imports "")
foreach(line ${import_lines})
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imports "${dll}")
  if(NOT dll MATCHES "^(kernel32|msvcrt|user32|opengl32|gdi32|comdlg32)\\.dll$")
    string(APPEND problems "  imports ${dll}, which is not a system DLL\n")
  endif()
endforeach()
if(NOT imports)
  string(APPEND problems "  no import table found\n")
endif()
if(NO_MATH)
  # Import lines: tab, address, tab, hint, the function's name.
  string(REGEX MATCHALL "\n\t[0-9a-fA-F]+\t[ ]*[0-9]+  [A-Za-z_][A-Za-z0-9_]*" functions "${dump}")
  foreach(line ${functions})
    string(REGEX REPLACE "^.*  " "" function "${line}")
    if(function MATCHES "^_*(pow|exp|exp2|exp10|expm1|log|log2|log10|log1p|logb|sqrt|cbrt|hypot|sin|cos|tan|asin|acos|atan|atan2|sinh|cosh|tanh|fmod|remainder|ldexp|frexp|modf|floor|ceil|round|trunc|rint|lrint|llrint|nearbyint)[fl]?$")
      string(APPEND problems "  imports the math function ${function}\n")
    endif()
  endforeach()
  if(NOT functions)
    string(APPEND problems "  no imported function names found\n")
  endif()
endif()

# ---- exports
if(DEFINED EXPORTS)
  if(NOT DEFINED NAME)
    set(NAME "${file_name}")
  endif()
  if(NOT dump MATCHES "The Export Tables")
    string(APPEND problems "  no export table\n")
  else()
    string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\r\n]*)" _ "${dump}")
    if(NOT CMAKE_MATCH_1 STREQUAL NAME)
      string(APPEND problems "  names itself '${CMAKE_MATCH_1}', not '${NAME}'\n")
    endif()
    # Both tables hold one entry per export: none is reachable by ordinal only.
    string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" _ "${dump}")
    math(EXPR address_count "0x${CMAKE_MATCH_1}")
    string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)" _ "${dump}")
    math(EXPR name_count "0x${CMAKE_MATCH_1}")
    list(LENGTH EXPORTS want_count)
    if(NOT address_count EQUAL want_count OR NOT name_count EQUAL want_count)
      string(APPEND problems
             "  ${address_count} address and ${name_count} name entries, not ${want_count}\n")
    endif()
    # The names, from the name pointer table.
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\r\n]*\n)*)"
           _ "${dump}")
    # (Brackets would group list elements in CMake: the names go without them.)
    string(REGEX REPLACE "[ \t]+\\[[ 0-9]+\\] ([^\r\n]*)\n" "\\1;" names "${CMAKE_MATCH_1}")
    list(REMOVE_ITEM names "")
    list(SORT names)
    set(want ${EXPORTS})
    list(SORT want)
    if(NOT names STREQUAL want)
      string(APPEND problems "  exports '${names}', not '${want}'\n")
    endif()
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${file_name}:\n${problems}")
endif()
message(STATUS "${file_name}: imports ${imports}")
if(DEFINED EXPORTS)
  message(STATUS "${file_name}: names itself '${NAME}', exports ${names}")
endif()
