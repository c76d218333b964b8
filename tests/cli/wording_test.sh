#!/usr/bin/env bash
# What kxtfw says in a terminal: no window instructions or message-box prefixes,
# the files it writes named by their real paths, its option values named, numbers
# that do not fit called too large, and the embedded images listed where a name
# is wrong. One row a case: the command line after "kxtfw" | what its standard
# output and error together must contain ("!" first: must not contain).
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"
older="$source_dir/tests/cli/older.json"
mixed="$source_dir/tests/cli/mixed.json"
# A bridge to update beside one whose flash already holds the new firmware.
image="$source_dir/resources/firmware/KXT850/FW6701.bin"
echo "{\"devices\": [{\"id\": \"blank\", \"chip\": \"kxt850\"},
                     {\"id\": \"kxt850\", \"chip\": \"kxt850\",
                      \"flash\": {\"regions\": [{\"offset\": \"0\", \"file\": \"$image\"}]}}]}" > both.json
# What --firmware-dir may be given instead of a folder.
mkfifo pipe
: > plain.txt

cases=(
  "--emulate $example scan|To update it: kxtfw --emulate $example update"
  "--emulate $example scan|!Click"
  "--emulate $example scan|Bridges that need the firmware update:"
  "--emulate $example scan|KXT850 Series  Ver 66.03.00  (emu:kxt850)  the update brings Ver 67.01 (KXT850/FW6701)"
  "--emulate $example update --yes|which ran Ver 66.03.00"
  "--emulate $example update --yes|The chip is back and runs Ver 67.01.00."
  "--emulate $mixed scan|Older bridges, which \`kxtfw rd\` updates:"
  "--emulate $mixed scan|emu:kxr743-bad  KXR743 Series"
  "--emulate $mixed scan|could not be compared with the image: ReadFlashBlock"
  "--emulate $mixed scan|!need the firmware update"
  "--emulate both.json scan|  emu:kxt850  KXT850 Series  Ver 67.01.00"
  "--emulate both.json scan|Bridges that already run the new firmware:"
  "--emulate $mixed list|kxtfw: Get chip information fail !"
  "--emulate $mixed list|![Error]"
  "--emulate $example update --yes|kxtfw: KXT850 Auto reset, Please wait device re-attached!"
  "--emulate $example update --yes|![Message]"
  "--emulate $example update --yes|!progress: 20%"
  "--emulate $example update --yes|progress: verify 100%, run 88%"
  "--emulate $older rd backup|kxtfw: Default backup firmware as OldFalsh.bak!"
  "--emulate $older rd backup|kxtfw: wrote the backup to $work/oldflash.bak"
  "--emulate $older rd --backup-file sub/../old.bin backup|kxtfw: wrote the backup to $work/old.bin"
  "--emulate $example --trace log.txt --save-flash saved scan|kxtfw: wrote the command log to $work/log.txt"
  "--emulate $example --trace log.txt --save-flash saved scan|kxtfw: wrote the emulated flash to $work/saved/kxt850.bin"
  "--emulate $example dump -o flash.bin|to $work/flash.bin"
  "--emulate $example dump -o flash.bin --length 010|wrote 10 bytes"
  "--emulate $example dump -o flash.bin --length 65537|past the end of the KXT850 Series flash of 65536 bytes"
  "--emulate $example dump -o flash.bin --length 0x1000001|is too large: at most 16777216"
  "--emulate $example update --device 99999999999999999999|is too large: at most"
  "--emulate $example update --device 0|is too small: at least 1"
  "--emulate $example update --device two|--device two: two is not among the USB storage devices found"
  "--emulate $example update --device -1|-1 is too small: at least 1"
  "--emulate $example update --device 5 --yes|--device 5: the devices are numbered 1 to 1 (see kxtfw list)"
  "update --device /dev/sg-kxtfw-none|no such device node: /dev/sg-kxtfw-none"
  "identify --device /dev/sg-kxtfw-none|no such device node: /dev/sg-kxtfw-none"
  "--emulate $example identify emu:kxt850 --device 1|name the device once: --device 1 or emu:kxt850"
  "frobnicate|unknown command \"frobnicate\"; the commands: identify, list, inspect, dump, scan, update"
  "--emulate $example frobnicate|unknown command \"frobnicate\""
  "identify /dev/sg-kxtfw-none|no such device node: /dev/sg-kxtfw-none"
  "dump /dev/sg-kxtfw-none -o f.bin|no such device node: /dev/sg-kxtfw-none"
  "scan --emulate $example|To update it: kxtfw --emulate $example update"
  "--emulate $example --real-time scan|To update it: kxtfw --emulate $example --real-time update"
  "-v --emulate $example scan|kxtfw: open emu:kxt850: done"
  "--emulate $example scan -v|ReadFlashBlock in 8192 bytes: done, 8192 moved"
  "--emulate $mixed -v list|Operation not permitted (errno 1)"
  "inspect --embedded KXT850/FW9999|the images in use: KXT850/FW6701"
  "inspect --image KXT850/FW9999|the images in use: KXT850/FW6701"
  "inspect --list-images|KXT850/FW6701  49408 bytes  SHA-256 "
  "inspect --list-embedded|KXT850/FW6701"
  "--help|--trace FILE"
  "--help|--save-flash DIR"
  "dump --help|-o,--output FILE"
  "rd --help|--page-size SIZE"
  "rd --help|32KB, 16KB, 8KB, 4KB, 2KB"
  "rd --help|!->"
  "--firmware-dir pipe scan|kxtfw: --firmware-dir: pipe is a FIFO, not a folder"
  "--firmware-dir plain.txt scan|kxtfw: --firmware-dir: plain.txt is a file, not a folder"
  "--firmware-dir nowhere scan|kxtfw: --firmware-dir: no such folder: nowhere"
  "--firmware-dir pipe scan|!actually a file"
  "scan --bogus|kxtfw: The following argument was not expected: --bogus"
  "update --progress=xml|kxtfw: --progress: xml not in {text,json,none}"
  "update --progress=xml|kxtfw: Run with --help for more information."
  "frobnicate|kxtfw: unknown command \"frobnicate\""
)
failures=0
for case in "${cases[@]}"; do
  read -ra args <<<"${case%%|*}"
  expected=${case#*|}
  mkdir -p sub
  said=$("$kxtfw" "${args[@]}" </dev/null 2>&1 || true)
  if [[ $expected == !* ]]; then
    grep -qF -- "${expected#!}" <<<"$said" || continue
    echo "FAIL: kxtfw ${args[*]} says \"${expected#!}\":" >&2
  else
    grep -qF -- "$expected" <<<"$said" && continue
    echo "FAIL: kxtfw ${args[*]} does not say \"$expected\":" >&2
  fi
  sed 's/^/  /' <<<"$said" >&2
  failures=$((failures + 1))
done
[ -s old.bin ] || { echo "FAIL: old.bin was not written where its path says" >&2; failures=$((failures + 1)); }
[ "$failures" = 0 ] || exit 1
echo "wording ok"
