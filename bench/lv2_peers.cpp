#include "lv2_peers.h"

namespace bench {

// One signal for all (white noise in [-1, 1] on both channels), every
// limiter held at -1.94 dBFS (a sample value of 0.8, the pack bench's "Peak
// (V)") and recovering in 150 ms where it has such a control; whatever a
// peer adds on its own (make-up gain, level regulation, oversampling,
// dither, true peak) off, so each does the plain job. What cannot be matched
// is said in the note.
std::vector<Lv2Group> Lv2LineUp() {
    return {
        {"limiter",
         {
             {"Vexlow Limiter",
              "",
              "limiter",
              "",
              1,
              {{"threshold", -1.94f}, {"release", 150.0f}, {"limit", 1.0f}},
              "threshold -1.94 dB, release 150 ms, no lookahead"},
             {"x42-dpl",
              "http://gareus.org/oss/lv2/dpl#stereo",
              "",
              "x42-plugins",
              1,
              {{"enable", 1.0f},
               {"gain", 0.0f},
               {"threshold", -1.94f},
               {"release", 0.15f},
               {"truepeak", 0.0f}},
              "threshold -1.94 dB, release 0.15 s, true peak off, its fixed lookahead"},
             {"swh fastLookahead",
              "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter",
              "",
              "swh-lv2",
              1,
              {{"ingain", 0.0f}, {"limit", -1.94f}, {"release", 0.15f}},
              "limit -1.94 dB, release 0.15 s, its fixed lookahead"},
             {"LSP Limiter Stereo",
              "http://lsp-plug.in/plugins/lv2/limiter_stereo",
              "",
              "lsp-plugins-lv2",
              1,
              {{"enabled", 1.0f},
               {"g_in", 1.0f},
               {"g_out", 1.0f},
               {"th", 0.8f},
               {"alr", 0.0f},
               {"boost", 0.0f},
               {"rt", 20.0f},
               {"ovs", 0.0f},
               {"dith", 0.0f}},
              "threshold 0.8, release 20 ms (its longest), lookahead 5 ms, level regulation, "
              "gain boost, oversampling and dither off"},
             {"Calf Limiter",
              "http://calf.sourceforge.net/plugins/Limiter",
              "",
              "calf-plugins",
              1,
              {{"bypass", 0.0f},
               {"limit", 0.8f},
               {"release", 150.0f},
               {"asc", 0.0f},
               {"oversampling", 1.0f},
               {"auto_level", 0.0f}},
              "limit 0.8, release 150 ms, lookahead 5 ms, ASC and auto-level off, no "
              "oversampling"},
         }},
        {"rectifier",
         {
             {"Vexlow Rectifier", "", "rectifier", "", 1, {}, "both channels, full wave"},
             {"swh Diode",
              "http://plugin.org.uk/swh-plugins/diode",
              "",
              "swh-lv2",
              2,
              {{"mode", 2.0f}},
              "mode 2 (full wave), two mono instances"},
         }},
        {"shaper", {{"Vexlow Shaper", "", "shaper", "", 1, {}, "defaults"}}},
        {"peak-follower", {{"Vexlow Peak Follower", "", "peak-follower", "", 1, {}, "defaults"}}},
    };
}

}  // namespace bench
