#!/usr/bin/env bash
# Builds the Debian package of kxtfw and kxtfw-gui from a Release build of only
# what it ships (no tests, no benchmarks) in build-package/; prints the package's
# path on stdout, the build's progress on stderr. Arguments go to CMake, e.g.
# -DKXT_FIRMWARE_DIR=/path/to/vendor-images, except one:
#
#   --firmware DIR   also builds kxtfw-firmware_<version>_all.deb, which installs
#                    the images of DIR (<TYPE>/<NAME>.bin) under
#                    /usr/lib/firmware/kxtfw, where the programs look for them;
#                    its path follows the first on stdout. DIR/copyright, when
#                    there, is the package's copyright file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
fail() { echo "package.sh: $*" >&2; exit 1; }
firmware=
cmake_args=()
while [ $# -gt 0 ]; do
  case $1 in
  --firmware)
    [ $# -ge 2 ] || fail "--firmware needs the folder of the images"
    firmware=$(cd "$2" 2>/dev/null && pwd) || fail "--firmware: $2 is not a folder"
    shift 2
    ;;
  *)
    cmake_args+=("$1")
    shift
    ;;
  esac
done
"$root/scripts/setup.sh" >&2
export CCACHE_BASEDIR="$root"
# Installing must not build the tests' and tools' targets that the package leaves out.
cmake -S "$root" -B "$build" -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DKXT_BUILD_TESTS=OFF -DKXT_BUILD_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${cmake_args[@]}" >&2
cmake --build "$build" --target kxt_shipped >&2
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$build/cpack.log")
echo "$deb"
[ -n "$firmware" ] || exit 0

# ---- kxtfw-firmware: the images of $firmware, checked by the program just built ----
[ ! -e "$firmware/STAND-IN" ] ||
  fail "--firmware: $firmware holds generated stand-ins (a STAND-IN file); the package is for the vendor's images"
images=$(cd "$firmware" && find . -mindepth 2 -maxdepth 2 -name '*.bin' | sort)
[ -n "$images" ] || fail "--firmware: $firmware holds no <TYPE>/<NAME>.bin"
# The same check as at run time: every file must be an image the programs would use.
listing=$("$build/cli/kxtfw" --firmware-dir "$firmware" --version) || fail "kxtfw --version failed"
refused=$(grep '^Not used: ' <<<"$listing" || true)
[ -z "$refused" ] || fail "--firmware: images the programs would not use:
$refused"

stage=$build/firmware-package
rm -rf "$stage" && mkdir -p "$stage/DEBIAN" "$stage/usr/share/doc/kxtfw-firmware"
while IFS= read -r image; do
  install -D -m 0644 "$firmware/$image" "$stage/usr/lib/firmware/kxtfw/${image#./}"
done <<<"$images"
copyright=$root/packaging/firmware/copyright
[ -f "$firmware/copyright" ] && copyright=$firmware/copyright
install -m 0644 "$copyright" "$stage/usr/share/doc/kxtfw-firmware/copyright"
version=$(dpkg-deb -f "$deb" Version)
sed -e "s|@VERSION@|$version|" -e "s|@MAINTAINER@|$(dpkg-deb -f "$deb" Maintainer)|" \
  -e "s|@INSTALLED_SIZE@|$(du -sk --exclude=DEBIAN "$stage" | cut -f1)|" \
  "$root/packaging/firmware/control.in" >"$stage/DEBIAN/control"
firmware_deb=$build/kxtfw-firmware_${version}_all.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$firmware_deb" >&2
echo "$firmware_deb"
