# A VST3 bundle's Contents/Resources/moduleinfo.json: what hosts that read it
# (the VST3 SDK's module info, 3.7.5 on) learn of the bundle without loading
# its library, from the facts the framework's header has (DistrhoPluginInfo.h,
# written by tools/plugin_facts.py), in the form the SDK's moduleinfotool
# writes.
#
# The class id's text is the same on every system (plugins/dpf-patches/0001):
# the one Windows builds always had. Linux builds had another until then, and
# their bundles name it in "Compatibility", so that a host that reads it
# finds a project's or a preset's plugin under its old id.
#
# vexlow_vst3_moduleinfo(SLUG INFO_HEADER BUNDLE VERSION)
function(vexlow_vst3_moduleinfo slug header bundle version)
  file(STRINGS ${header} lines REGEX "^#define (DISTRHO_PLUGIN_NAME|VEXLOW_PLUGIN_MAKER|VEXLOW_PLUGIN_HOME|DISTRHO_PLUGIN_VST3_CATEGORIES|VEXLOW_PLUGIN_UNIQUE_ID) ")
  foreach(line ${lines})
    if(line MATCHES "^#define ([A-Z0-9_]+) \"(.*)\"$")
      set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^#define VEXLOW_PLUGIN_UNIQUE_ID '(.)', '(.)', '(.)', '(.)'$")
      # The last 8 bytes of the id: the unique id's 4 characters, the last
      # first, then zeros.
      string(HEX "${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_1}" tail)
      string(TOUPPER "${tail}00000000" tail)
    endif()
  endforeach()
  if(NOT DEFINED tail OR NOT DEFINED DISTRHO_PLUGIN_NAME)
    message(FATAL_ERROR "${header}: no unique id or name for the VST3 module info of ${slug}")
  endif()
  set(cid "445046206173636C${tail}")
  string(REPLACE "|" "\", \"" categories "${DISTRHO_PLUGIN_VST3_CATEGORIES}")
  set(compatibility "")
  if(NOT WIN32)
    set(compatibility "  \"Compatibility\": [\n    {\n      \"New\": \"${cid}\",\n      \"Old\": [\"2046504473616C63${tail}\"]\n    }\n  ],\n")
  endif()
  file(WRITE ${bundle}/Contents/Resources/moduleinfo.json
"{
  \"Name\": \"vexlow-${slug}\",
  \"Version\": \"${version}\",
  \"Factory Info\": {
    \"Vendor\": \"${VEXLOW_PLUGIN_MAKER}\",
    \"URL\": \"${VEXLOW_PLUGIN_HOME}\",
    \"E-Mail\": \"\",
    \"Flags\": {
      \"Unicode\": true,
      \"Classes Discardable\": false,
      \"Component Non Discardable\": false
    }
  },
${compatibility}  \"Classes\": [
    {
      \"CID\": \"${cid}\",
      \"Category\": \"Audio Module Class\",
      \"Name\": \"${DISTRHO_PLUGIN_NAME}\",
      \"Vendor\": \"${VEXLOW_PLUGIN_MAKER}\",
      \"Version\": \"${version}\",
      \"SDKVersion\": \"Travesty 3.7.4\",
      \"Sub Categories\": [\"${categories}\"],
      \"Class Flags\": 1,
      \"Cardinality\": 2147483647,
      \"Snapshots\": []
    }
  ]
}
")
endfunction()
