#!/usr/bin/env bash
# Builds the Debian package of kxtfw and kxtfw-gui from a Release build of only
# what it ships (no tests, no benchmarks) in build-package/; prints the package's
# path on stdout, the build's progress on stderr. Arguments go to CMake, e.g.
# -DKXT_FIRMWARE_DIR=/path/to/vendor-images.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
"$root/scripts/setup.sh" >&2
export CCACHE_BASEDIR="$root"
# Installing must not build the tests' and tools' targets that the package leaves out.
cmake -S "$root" -B "$build" -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DKXT_BUILD_TESTS=OFF -DKXT_BUILD_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >&2
cmake --build "$build" --target kxt_shipped >&2
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$build/cpack.log"
