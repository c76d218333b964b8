#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, when missing.
# --fuzz adds clang with its libFuzzer and llvm-symbolizer for scripts/fuzz.sh;
# --package adds lintian for scripts/check-package.sh.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libssl-dev
  libudev-dev umockdev libumockdev-dev
  qt6-base-dev fonts-liberation2
  polkitd pkexec dbus
  help2man dpkg-dev file desktop-file-utils appstream bash-completion xvfb man-db libxml2-utils
  python3 python3-jsonschema
  ansible-core python3-pycodestyle python3-pyflakes pylint python3-voluptuous  # the Ansible collection's tests
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod sg3-utils
  libclang-rt-14-dev  # FuzzedDataProvider.h, for the test build's replay of the fuzz inputs
)
case "${1:-}" in
--fuzz) packages+=(clang llvm) ;;
--package) packages+=(lintian) ;;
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
