#!/usr/bin/env bash
# Runs the tests that start a program as another user from a clone of this
# checkout inside a folder only its owner may enter (as root's home, or a new home
# on Debian 12), so that none of them depends on the checkout's parent folders.
# Builds only what those tests need; the clone reuses this checkout's compiler
# cache. Clones the committed state (HEAD).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests='^helper_polkit$'
targets=(kxtfw-helper kxt_helper_probe)

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
chmod 700 "$private"
clone="$private/kxtfw"
git clone --quiet --no-hardlinks "$root" "$clone"
export CCACHE_BASEDIR="$clone" CCACHE_NOHASHDIR=true
cmake -S "$clone" -B "$clone/build-tests" -G Ninja -DKXT_BUILD_TESTS=ON >/dev/null
cmake --build "$clone/build-tests" --target "${targets[@]}"
ctest --test-dir "$clone/build-tests" --output-on-failure -R "$tests"
