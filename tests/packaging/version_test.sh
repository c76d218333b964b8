#!/usr/bin/env bash
# --version of kxtfw and kxtfw-gui: the project's version; whether the images the
# build embedded are stand-ins; the firmware folder looked in and its kind; the
# folder's files that are not used, with why; then each image in use with its
# size, SHA-256 and source. Run without a folder (the installed one, absent here),
# and with --firmware-dir on a folder of a vendor-like image, a broken image and a
# file in an unknown type's folder, and on a stand-in folder. kxtfw-gui answers
# --version and --help without a display.
#
#   version_test.sh KXTFW KXTFW_GUI VERSION FIRMWARE_DIR INSTALLED_FIRMWARE_FOLDER
set -euo pipefail
kxtfw=$1
kxtfw_gui=$2
version=$3
firmware_dir=$4
installed=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

standin_kind="generated stand-ins, for emulated devices only"
if [ -e "$firmware_dir/STAND-IN" ]; then
  built_in_kind=$standin_kind
  built_in_source="built in (stand-in)"
else
  built_in_kind="the vendor's"
  built_in_source="built in"
fi
image_line() {  # FILE SOURCE: the line of an image in use
  local type
  type=$(basename "$(dirname "$1")")
  printf '  %s/%s, %s bytes, SHA-256 %s, %s\n' "$type" "$(basename "$1" .bin)" \
    "$(stat -c %s "$1")" "$(sha256sum "$1" | cut -d' ' -f1)" "$2"
}
built_in_lines=$(
  export LC_ALL=C
  for image in "$firmware_dir"/*/*.bin; do image_line "$image" "$built_in_source"; done
)
[ -n "$built_in_lines" ] || fail "no images in $firmware_dir"

# A folder a vendor's package could hold: the first built-in KXT850 image with one
# byte outside its checksum changed as a vendor image (an unchanged copy of a
# built-in stand-in is a stand-in), one with its checksum broken, and an image of
# no known type.
vendor=$work/vendor
mkdir -p "$vendor/KXT850" "$vendor/KXT999"
source_image=$(ls "$firmware_dir"/KXT850/*.bin | head -n 1)
name=$(basename "$source_image")
cp "$source_image" "$vendor/KXT850/$name"
printf '\x5a' | dd of="$vendor/KXT850/$name" bs=1 seek=$((0xBFFC)) conv=notrunc status=none
cp "$source_image" "$vendor/KXT850/FW0000.bin"
printf '\x01' | dd of="$vendor/KXT850/FW0000.bin" bs=1 seek=16 conv=notrunc status=none
cp "$source_image" "$vendor/KXT999/$name"
standin=$work/standin
mkdir -p "$standin/KXT850"
cp "$source_image" "$standin/KXT850/$name"
touch "$standin/STAND-IN"
# The images in use when FOLDER's KXT850 image of that name replaces the built-in one.
lines_with() {  # FOLDER SUFFIX
  export LC_ALL=C
  for image in "$firmware_dir"/*/*.bin; do
    if [ "$image" -ef "$source_image" ]; then
      image_line "$1/KXT850/$name" "$1/KXT850/$name$2"
    else
      image_line "$image" "$built_in_source"
    fi
  done
}

check_version() {  # PROGRAM EXPECTED-FOLDER-LINE EXPECTED-REST [OPTIONS...]
  local program=$1 folder_line=$2 rest=$3 name text
  shift 3
  name=$(basename "$program")
  # The xcb platform without a display aborts at once: proof that no window is made.
  text=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$@" --version) \
    || fail "$name $* --version ended with $?"
  [ "$(sed -n 1p <<<"$text")" = "$name $version" ] || fail "$name $* --version: $text"
  [ "$(sed -n 2p <<<"$text")" = "Firmware images built in: $built_in_kind" ] ||
    fail "$name $* --version: $text"
  [ "$(sed -n 3p <<<"$text")" = "$folder_line" ] || fail "$name $* --version: $text"
  [ "$(tail -n +4 <<<"$text")" = "$rest" ] || fail "$name $* --version lists:
$(tail -n +4 <<<"$text")
expected:
$rest"
}

for program in "$kxtfw" "$kxtfw_gui"; do
  if [ ! -e "$installed" ]; then
    check_version "$program" "Firmware images in $installed: none" "$built_in_lines"
  fi
  check_version "$program" "Firmware images in $vendor: the vendor's" \
    "Not used: $vendor/KXT850/FW0000.bin: broken KXT850 image: stored checksum $(
      "$kxtfw" inspect "$vendor/KXT850/FW0000.bin" | sed -n 's/^stored checksum: *//p'
    ) differs from computed $(
      "$kxtfw" inspect "$vendor/KXT850/FW0000.bin" | sed -n 's/^computed checksum: *//p'
    )
Not used: $vendor/KXT999/$name: unknown image type \"KXT999\" (the folder must be KXT850, KXT861 or FW)
$(lines_with "$vendor" "")" --firmware-dir "$vendor"
  check_version "$program" "Firmware images in $standin: $standin_kind" \
    "$(lines_with "$standin" " (stand-in)")" --firmware-dir "$standin"
done
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$kxtfw_gui" --help >/dev/null \
  || fail "kxtfw-gui --help without a display ended with $?"
echo "version ok"
