# The test hosts' editor window (editor_window.cpp): Xlib on Linux, user32
# and gdi32 on Windows. Without Xlib's headers (Debian: libx11-dev) the hosts
# are built without their editor command, which then exits 77 (skipped).
# vexlow_editor_window(TARGET) adds it to a host.
if(WIN32)
  set(VEXLOW_EDITOR_WINDOW ON)
  set(VEXLOW_EDITOR_WINDOW_LIBS user32 gdi32)
else()
  find_package(X11)
  if(X11_FOUND)
    set(VEXLOW_EDITOR_WINDOW ON)
    set(VEXLOW_EDITOR_WINDOW_LIBS X11::X11)
  else()
    set(VEXLOW_EDITOR_WINDOW OFF)
    message(STATUS "Xlib (Debian: libx11-dev) not found: the test hosts have no editor command")
  endif()
endif()

function(vexlow_editor_window target)
  if(VEXLOW_EDITOR_WINDOW)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/editor_window.cpp)
    target_compile_definitions(${target} PRIVATE VEXLOW_EDITOR_WINDOW=1)
    target_link_libraries(${target} PRIVATE ${VEXLOW_EDITOR_WINDOW_LIBS})
  endif()
endfunction()
