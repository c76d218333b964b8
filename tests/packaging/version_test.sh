#!/usr/bin/env bash
# --version of kxtfw and kxtfw-gui: the project's version, then the images of the
# firmware directory the build embedded, each with its size, and whether they are
# stand-ins. kxtfw-gui answers --version and --help without a display.
set -euo pipefail
kxtfw=$1
kxtfw_gui=$2
version=$3
firmware_dir=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -e "$firmware_dir/STAND-IN" ]; then
  expected_kind="Firmware images built in: generated stand-ins, for emulated devices only"
else
  expected_kind="Firmware images built in: the vendor's"
fi
expected_images=$(
  export LC_ALL=C
  for image in "$firmware_dir"/*/*.bin; do
    type=$(basename "$(dirname "$image")")
    printf '  %s/%s, %s bytes\n' "$type" "$(basename "$image" .bin)" "$(stat -c %s "$image")"
  done
)
[ -n "$expected_images" ] || fail "no images in $firmware_dir"

for program in "$kxtfw" "$kxtfw_gui"; do
  name=$(basename "$program")
  # The xcb platform without a display aborts at once: proof that no window is made.
  text=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" --version) \
    || fail "$name --version ended with $?"
  [ "$(sed -n 1p <<<"$text")" = "$name $version" ] || fail "$name --version: $text"
  [ "$(sed -n 2p <<<"$text")" = "$expected_kind" ] || fail "$name --version: $text"
  [ "$(tail -n +3 <<<"$text")" = "$expected_images" ] || fail "$name --version lists:
$(tail -n +3 <<<"$text")
expected:
$expected_images"
done
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$kxtfw_gui" --help >/dev/null \
  || fail "kxtfw-gui --help without a display ended with $?"
echo "version ok"
