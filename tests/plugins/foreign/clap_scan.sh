#!/usr/bin/env bash
# A CLAP file as Qtractor's plugin scanner sees it:
#   clap_scan.sh VEXHOST PACK BUILD SOURCE WORK NAME SCANNER SLUG
# SCANNER is Qtractor's qtractor_plugin_scan, which reads "CLAP:PATH" lines
# on its input and answers, for each plugin in the file, a line
#   CLAP|NAME|AUDIO_INS:AUDIO_OUTS|MIDI_INS:MIDI_OUTS|PARAM_INS:PARAM_OUTS|FLAGS|PATH|INDEX|ID
# with the channels of the main audio ports and the parameters, inputs and
# outputs. The answer must hold the manifest's name and counts, and the
# bypass parameter that DPF adds (facts.py clap-scan).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
scanner=$1 slug=$2
file=$plugins/clap/vexlow-$slug.clap
[ -f "$file" ] || { echo "no CLAP file $file" >&2; exit 1; }
code=0
echo "CLAP:$file" | timeout 60 "$scanner" >"$dir/scan.out" 2>"$dir/scan.err" || code=$?
cat "$dir/scan.out" "$dir/scan.err"
[ $code -eq 0 ] || { echo "the scanner exited $code"; exit 1; }
[ ! -s "$dir/scan.err" ] || { echo "the scanner complained"; exit 1; }
facts clap-scan "$slug" "$file" "$dir/scan.out"
