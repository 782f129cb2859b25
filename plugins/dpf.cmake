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

# The framework's UI library (DGL, with NanoVG on OpenGL, and pugl beneath it
# for the windows), built from the patched copy's sources as one object
# library that every plugin's editor links: OUT_VAR names it. Its compile
# facts are in the interface (TARGET's VEXLOW_DGL_DEFINITIONS), since the
# plugin's code has to see the same ones.
#   Linux:   X11 and OpenGL (GLX): libX11.so.6 and libGL.so.1 at run time.
#   Windows: opengl32, gdi32 (and comdlg32, which pugl's file dialog names).
# The file browser is left out: no editor opens a file.
function(vexlow_dgl_library dpf_dir out_var)
  set(target vexlow_dgl)
  set(src ${dpf_dir}/dgl/src)
  add_library(${target} OBJECT
      ${src}/Application.cpp ${src}/ApplicationPrivateData.cpp ${src}/Color.cpp
      ${src}/EventHandlers.cpp ${src}/Geometry.cpp ${src}/ImageBase.cpp
      ${src}/ImageBaseWidgets.cpp ${src}/Layout.cpp ${src}/Resources.cpp ${src}/SubWidget.cpp
      ${src}/SubWidgetPrivateData.cpp ${src}/TopLevelWidget.cpp
      ${src}/TopLevelWidgetPrivateData.cpp ${src}/Widget.cpp ${src}/WidgetPrivateData.cpp
      ${src}/Window.cpp ${src}/WindowPrivateData.cpp ${src}/OpenGL.cpp ${src}/NanoVG.cpp
      ${src}/pugl.cpp)
  set(definitions DGL_OPENGL HAVE_OPENGL HAVE_DGL DGL_FILE_BROWSER_DISABLED)
  if(WIN32)
    set(libraries opengl32 gdi32 comdlg32)
  else()
    list(APPEND definitions HAVE_X11)
    set(libraries GL X11)
  endif()
  target_compile_definitions(${target} PUBLIC ${definitions})
  target_compile_definitions(${target} PRIVATE DONT_SET_USING_DGL_NAMESPACE)
  target_include_directories(${target} SYSTEM PRIVATE ${dpf_dir}/dgl ${src}
                             ${src}/pugl-upstream/include)
  target_include_directories(${target} SYSTEM INTERFACE ${dpf_dir}/dgl)
  target_link_libraries(${target} INTERFACE ${libraries})
  # Its code is the framework's, not ours to keep free of warnings; it goes
  # into the plugin libraries, so it is built as they are.
  target_compile_options(${target} PRIVATE -w "-fmacro-prefix-map=${dpf_dir}=/dpf")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  vexlow_library_recipe(${target} HIDDEN INLINES_HIDDEN)
  if(MINGW)
    target_compile_options(${target} PRIVATE -mstackrealign)
  endif()
  set(${out_var} ${target} PARENT_SCOPE)
endfunction()
