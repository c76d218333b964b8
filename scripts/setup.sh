#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing: the run part, the test part, and
# two extras.
#
#   scripts/setup.sh          building and running kxtfw and kxtfw-gui (scripts/run.sh)
#   scripts/setup.sh --tests  that, and what the tests add (scripts/test.sh): GoogleTest,
#                             the benchmark library, umockdev, polkit for the helper's
#                             test, qemu with a kernel and busybox for the kernel test
#   scripts/setup.sh --fuzz   the first part, and clang with its libFuzzer and
#                             llvm-symbolizer (scripts/fuzz.sh)
#   scripts/setup.sh --package the second part, and lintian (scripts/check-package.sh)
#
# Every part installs with --no-install-recommends: nothing but what is listed and
# what it depends on.
set -euo pipefail

# Building and running the programs: the compiler and build tools, the libraries
# they link, help2man for the man pages that every build makes, the window's font,
# and file, which CPack needs to make the package (scripts/package.sh).
run_packages=(
  build-essential cmake ninja-build pkg-config ccache
  nlohmann-json3-dev libcli11-dev libssl-dev libudev-dev
  qt6-base-dev fonts-liberation2
  help2man file
)

# What the tests add.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  polkitd pkexec dbus
  dpkg-dev desktop-file-utils appstream bash-completion xvfb man-db libxml2-utils
  python3 python3-jsonschema
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod sg3-utils
  libclang-rt-14-dev # FuzzedDataProvider.h, for the test build's replay of the fuzz inputs
)
# What the fleet's playbooks and their tests add (with the tests' part).
fleet_packages=(ansible-core python3-pycodestyle python3-pyflakes pylint python3-voluptuous)

packages=("${run_packages[@]}")
case "${1:-}" in
"") ;;
--tests) packages+=("${test_packages[@]}" "${fleet_packages[@]}") ;;
--fuzz) packages+=(clang llvm libclang-rt-14-dev) ;;
--package) packages+=("${test_packages[@]}" "${fleet_packages[@]}" lintian) ;;
*)
  echo "setup: unknown option $1 (--tests, --fuzz or --package)" >&2
  exit 2
  ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
