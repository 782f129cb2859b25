#!/usr/bin/env bash
# Runs a command with a locale of the C library that this system may not
# have installed, made here from the system's locale sources:
#   tests/plugins/own/with_locale.sh FOLDER LANGUAGE CHARSET COMMAND...
# makes LANGUAGE.CHARSET (de_DE, UTF-8) in FOLDER and runs COMMAND with
# LOCPATH=FOLDER. Exits 77 (skipped) where the system has no localedef or no
# source of that locale.
set -euo pipefail
if [ $# -lt 4 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2
    exit 2
fi
folder=$1 language=$2 charset=$3
shift 3
mkdir -p "$folder"
if ! command -v localedef >/dev/null ||
    { ! localedef -c -i "$language" -f "$charset" "$folder/$language.$charset" >/dev/null 2>&1 &&
        [ ! -d "$folder/$language.$charset" ]; }; then
    echo "skipped: this system cannot make the locale $language.$charset"
    exit 77
fi
LOCPATH=$folder exec "$@"
