#!/usr/bin/env bash
# Sets up, builds and starts the firmware update window kxtfw-gui; arguments go to it.
# Without a display it says so and shows the same flow with kxtfw in the terminal
# (scripts/launch.sh). With --cli first, builds and starts the command line kxtfw.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

build_target() {
  "$root/scripts/setup.sh"
  echo "run.sh: building $1 in build/ (a first build takes a few minutes)" >&2
  export CCACHE_BASEDIR="$root"
  cmake -S "$root" -B "$build" -G Ninja --log-level=WARNING -DKXT_BUILD_TESTS=OFF -DKXT_BUILD_BENCH=OFF
  cmake --build "$build" --target "$1"
}

if [ "${1:-}" = "--cli" ]; then
  shift
  build_target kxtfw
  exec "$build/cli/kxtfw" "$@"
fi
build_target "$("$root/scripts/launch.sh" --target "$@")"
exec "$root/scripts/launch.sh" "$build" "$@"
