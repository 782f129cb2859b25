# The Turtle of a Windows LV2 bundle, from the Linux bundle's: the same text
# but the libraries' names (vexlow-SLUG.dll, vexlow-SLUG_ui.dll) and the
# editor's kind of window. scripts/release writes the Windows bundles' Turtle
# with it; tests/compare_builds.sh checks that the Windows builds' own
# generator writes the same.
s/\(vexlow-[A-Za-z0-9_-]*\)\.so>/\1.dll>/g
s/ui:X11UI/ui:WindowsUI/g
