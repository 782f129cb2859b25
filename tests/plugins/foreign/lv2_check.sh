#!/usr/bin/env bash
# An LV2 bundle as the LV2 tools see it:
#   lv2_check.sh VEXHOST PACK BUILD SOURCE WORK NAME validate|info SLUG
# validate: lv2_validate (Debian's lv2-dev: sord_validate against the LV2
#   vocabularies it installs, and kxstudio-programs.ttl) finds no error in the
#   bundle's Turtle.
# info: lv2info lists the manifest's ports, names, ranges, defaults, toggles
#   and choices, and the Turtle gives them the manifest's units
#   (facts.py lv2-ports).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mode=$1 slug=$2
bundle=$plugins/lv2/vexlow-$slug.lv2
[ -d "$bundle" ] || { echo "no bundle $bundle" >&2; exit 1; }

case "$mode" in
    validate)
        status=0
        # kxstudio-programs.ttl: the one term Debian has no vocabulary for.
        lv2_validate "$(dirname "${BASH_SOURCE[0]}")/kxstudio-programs.ttl" "$bundle"/*.ttl \
            >"$dir/validate.log" 2>&1 || status=$?
        # Besides its findings it notes the system files it skips.
        grep -v '^Skipping file ' "$dir/validate.log" || true
        if [ $status -ne 0 ] || ! grep -q '^Found 0 errors ' "$dir/validate.log" ||
            grep -q '^error: ' "$dir/validate.log"; then
            echo "lv2_validate finds errors in $bundle (exit $status)"
            exit 1
        fi ;;
    info)
        facts lv2-ports "$slug" "$uri_base#$(facts lv2-id "$slug")" "$bundle" ;;
    *)
        echo "unknown mode $mode" >&2
        exit 2 ;;
esac
