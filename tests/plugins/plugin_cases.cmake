# What the project's own CLAP and VST3 hosts (own/, vst3host/) play each
# plugin with: the same renders, settings and meters in both formats.

# vexlow_plugin_reference(WHAT): sets ref_vexhost and ref_pack, the vexhost
# and pack whose render of the module is the reference: this build's, or on
# a cross build the Linux build's (the same results on every build is what
# the Windows runs check). Without vexhost's render command (libsndfile), it
# says so and sets neither.
macro(vexlow_plugin_reference what)
  unset(ref_vexhost)
  unset(ref_pack)
  if(CMAKE_CROSSCOMPILING)
    set(VEXLOW_REFERENCE_BUILD ${CMAKE_SOURCE_DIR}/build/linux CACHE PATH
        "The Linux build whose vexhost renders the references of the cross build's plugin tests")
    set(ref_vexhost ${VEXLOW_REFERENCE_BUILD}/vexhost)
    set(ref_pack "${VEXLOW_REFERENCE_BUILD}/Vexlow II.sem")
  elseif(TARGET vexhost_render)
    set(ref_vexhost $<TARGET_FILE:vexhost>)
    set(ref_pack $<TARGET_FILE:vexlow_pack>)
  else()
    message(STATUS "vexhost has no render command (libsndfile): the ${what} render tests are not "
                   "run")
  endif()
endmacro()

# Each plugin with its defaults, with settings of its own, and bypassed:
# NAME|SLUG|SETTING...; a meter: or out: item wants that value of an output
# parameter.
set(vexlow_plugin_renders
    "limiter.defaults|limiter"
    "limiter.threshold|limiter|threshold=-12|release=30"
    "limiter.off|limiter|limit=0|threshold=-20"
    "limiter.bypass|limiter|bypass=1"
    "shaper.defaults|shaper"
    "shaper.curve|shaper|y4=-22.5|y5=-15"
    "shaper.crossed|shaper|x2=-20|x3=-50|y1=10|y3=5"
    "shaper.difference|shaper|difference=1|y2=-30"
    "rectifier.defaults|rectifier"
    "rectifier.bypass|rectifier|bypass=1"
    "peak-follower.defaults|peak-follower"
    "peak-follower.envelope|peak-follower|envelope_out=1|meter:Envelope=1"
    "peak-follower.ms|peak-follower|mode=1|envelope_out=1"
    "peak-follower.times|peak-follower|attack=10|decay=500|envelope_out=1"
    "peak-follower.bypass|peak-follower|envelope_out=1|bypass=1"
    "float-scaler.defaults|float-scaler|out:Result=0"
    "float-scaler.result|float-scaler|input=3|multiply=2.5|add=-1|out:Result=6.5"
    "db2volts.defaults|db2volts"
    "db2volts.level|db2volts|level_out=1|meter:Left Level=1|meter:Right Level=2"
    "db2volts.bypass|db2volts|level_out=1|bypass=1")

# Settings of each plugin that the tests play it with beside its defaults
# (the rectifier has none but the bypass); the follower and the dB converter
# put the module's signal on their outputs.
set(settings_limiter threshold=-12 release=30)
set(settings_shaper y4=-22.5 difference=1)
set(settings_peak-follower attack=10 decay=500 mode=1 envelope_out=1)
set(settings_float-scaler input=3 multiply=2.5 add=-1)
set(settings_db2volts level_out=1)

# The meters of each plugin at its defaults fed silence: what the module
# makes of silence (the dB converter's level of 0 dB is 1).
set(silent_meters_peak-follower out:Envelope=0)
set(silent_meters_db2volts "out:Left Level=1" "out:Right Level=1")

# What the editor checks (editor_check.py) know of an editor: the float
# scaler's shows nothing that follows the audio, the rectifier's has no
# control (its one setting is the host's bypass).
set(editor_facts_float-scaler --still)
set(editor_facts_rectifier --no-controls)
