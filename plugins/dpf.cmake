# The framework the plugins are built with: a copy of Debian's dpf-source in
# the build folder, with the patches of plugins/dpf-patches applied (listed,
# in order, in its file "series"). The patches were written for one version
# of the framework: the series names the sha256 of every file they change, and
# configuring stops when the installed framework's file differs, rather than
# build plugins on a framework the patches were not made for.
#
# vexlow_patched_dpf(SOURCE DEST OUT_VAR) copies SOURCE (the framework's
# folder, /usr/share/dpf) to DEST, patches it and sets OUT_VAR to DEST. The
# copy is made again when the series or a patch changes.
function(vexlow_patched_dpf source dest out_var)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dpf-patches)
  set(series ${dir}/series)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${series})
  file(STRINGS ${series} lines REGEX "^[^#]")
  set(patches "")
  set(stamp_text "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line MATCHES "^file +([0-9a-f]+) +(.+)$")
      set(want ${CMAKE_MATCH_1})
      set(file ${CMAKE_MATCH_2})
      if(NOT EXISTS ${source}/${file})
        message(FATAL_ERROR "The framework at ${source} has no ${file}, which the patches in "
                            "${dir} change: they were written for Debian's dpf-source 1.6+ds-2 "
                            "(DPF 1.6). Install that version, or bring the patches up to date "
                            "for this one (plugins/dpf-patches/series says how).")
      endif()
      file(SHA256 ${source}/${file} got)
      if(NOT got STREQUAL want)
        message(FATAL_ERROR "${source}/${file} is not the file the patches in ${dir} were "
                            "written for (Debian's dpf-source 1.6+ds-2, DPF 1.6): its sha256 is "
                            "${got}, not ${want}. The plugins are not built on a framework the "
                            "patches do not fit: install that version of dpf-source, or bring "
                            "the patches up to date for this one (plugins/dpf-patches/series "
                            "says how).")
      endif()
      string(APPEND stamp_text "${want} ${file}\n")
    elseif(line MATCHES "^[0-9][0-9][0-9][0-9]-.*\\.patch$")
      list(APPEND patches ${dir}/${line})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${line})
      file(SHA256 ${dir}/${line} sum)
      string(APPEND stamp_text "${sum} ${line}\n")
    else()
      message(FATAL_ERROR "${series}: cannot read the line \"${line}\"")
    endif()
  endforeach()

  set(stamp ${dest}/.vexlow-patches)
  if(EXISTS ${stamp})
    file(READ ${stamp} old_stamp)
  else()
    set(old_stamp "")
  endif()
  if(NOT old_stamp STREQUAL stamp_text)
    find_program(VEXLOW_PATCH patch)
    if(NOT VEXLOW_PATCH)
      message(FATAL_ERROR "patch (Debian: patch) is needed to patch the framework")
    endif()
    file(REMOVE_RECURSE ${dest})
    file(COPY ${source}/ DESTINATION ${dest})
    foreach(patch ${patches})
      execute_process(COMMAND ${VEXLOW_PATCH} -p1 --forward --batch --fuzz=0
                              --no-backup-if-mismatch -d ${dest} -i ${patch}
                      OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        file(REMOVE_RECURSE ${dest})
        message(FATAL_ERROR "${patch} does not apply to the framework copied from ${source}:\n${out}")
      endif()
    endforeach()
    file(WRITE ${stamp} "${stamp_text}")
  endif()
  set(${out_var} ${dest} PARENT_SCOPE)
endfunction()
