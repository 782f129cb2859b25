# How a library of ours is compiled, written once.
#
#   vexlow_library_recipe(TARGET [HIDDEN] [INLINES_HIDDEN] [NO_EXCEPTIONS]
#                         [ROUNDS_AS_WRITTEN] [SSE2])
#
# HIDDEN          no symbol leaves the library unless the library names it
#                 (the exports are named by a version script or a .def file);
# INLINES_HIDDEN  nor do the copies of inline functions;
# NO_EXCEPTIONS   no exceptions and no RTTI: nothing may throw across the ABI;
# ROUNDS_AS_WRITTEN  every floating-point operation rounds once, as written:
#                 no compiler may fuse a multiply and an add;
# SSE2            float arithmetic in SSE2 on x86 (other processors have their
#                 own vector unit).
#
# vexlow_pack_code(TARGET) is all of them: the recipe of the pack's own code.
function(vexlow_library_recipe target)
  cmake_parse_arguments(PARSE_ARGV 1 arg
      "HIDDEN;INLINES_HIDDEN;NO_EXCEPTIONS;ROUNDS_AS_WRITTEN;SSE2" "" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexlow_library_recipe: unknown ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_HIDDEN)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endif()
  if(arg_INLINES_HIDDEN)
    set_target_properties(${target} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(arg_NO_EXCEPTIONS)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endif()
  if(arg_ROUNDS_AS_WRITTEN)
    target_compile_options(${target} PRIVATE -ffp-contract=off)
  endif()
  if(arg_SSE2 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86|AMD64|amd64")
    target_compile_options(${target} PRIVATE -msse2)
  endif()
endfunction()

function(vexlow_pack_code target)
  vexlow_library_recipe(${target} HIDDEN INLINES_HIDDEN NO_EXCEPTIONS ROUNDS_AS_WRITTEN SSE2)
endfunction()
