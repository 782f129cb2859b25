#!/usr/bin/env bash
set -euo pipefail
"$1" doc "$2" > "$3"
