# What the test hosts' editor window (editor_window.cpp) links: Xlib on
# Linux, user32 and gdi32 on Windows.
if(WIN32)
  set(VEXLOW_EDITOR_WINDOW_LIBS user32 gdi32)
else()
  find_package(X11 REQUIRED)
  set(VEXLOW_EDITOR_WINDOW_LIBS X11::X11)
endif()
