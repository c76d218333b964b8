#!/usr/bin/env bash
# Lists the slowest compile steps of a build from ninja's own log, so a file whose
# compile time grows back is seen: scripts/slowest-compiles.sh [BUILD_DIR] [COUNT].
# The log keeps the last run of each step; a step that ccache answered is fast and
# says nothing of the file, so read it after a build from an empty cache.
set -euo pipefail
build=${1:-build-tests}
count=${2:-10}
log="$build/.ninja_log"
[ -f "$log" ] || { echo "slowest-compiles: $log not found: build $build first" >&2; exit 2; }
awk -F'\t' '
  /^#/ { next }
  $4 ~ /\.o$/ { took[$4] = ($2 - $1) / 1000 }
  END { for (object in took) printf "%7.1f s  %s\n", took[object], object }
' "$log" | sort -rn | head -n "$count"
