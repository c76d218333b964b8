#!/usr/bin/env bash
# kxtfw dump against emulated devices: the file holds the flash exactly, a failed
# read leaves an existing file as it was, and a target that is not a regular file
# is refused.
set -euo pipefail
kxtfw=$1
source "${BASH_SOURCE%/*}/scratch.sh"


cat > scenario.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
  "flash": {"regions": [{"random": 850, "length": 65536}]}}]}
JSON
cat > failing.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
  "flash": {"regions": [{"random": 850, "length": 65536}]},
  "faults": [{"command": "ReadFlashBlock", "occurrence": 2}]}]}
JSON

# The whole 64 KB flash, equal to what the emulator holds.
"$kxtfw" --emulate scenario.json --save-flash saved dump -o whole.bin >/dev/null
cmp whole.bin saved/kxt850.bin || fail "dump differs from the emulated flash"
# A dump holds the enclosure's settings and serial: its owner's alone, as a backup.
for file in whole.bin whole.json; do
  [ "$(stat -c %a "$file")" = 600 ] || fail "$file is mode $(stat -c %a "$file")"
done

# A length that is not a multiple of the transfer unit.
"$kxtfw" --emulate scenario.json dump emu:kxt850 -o part.bin --length 1000 >/dev/null
[ "$(stat -c %s part.bin)" = 1000 ] || fail "--length 1000 gave $(stat -c %s part.bin) bytes"
cmp -n 1000 part.bin whole.bin || fail "the first 1000 bytes differ"

# A read that fails half way writes nothing: the older file stays whole.
cp whole.bin kept.bin
if "$kxtfw" --emulate failing.json dump -o kept.bin 2>/dev/null; then
  fail "a failed read exited with 0"
fi
cmp kept.bin whole.bin || fail "a failed read changed the existing file"
[ "$(ls -A | grep -c '^\.kept')" = 0 ] || fail "a temporary file was left behind"

# An output that cannot be written is an error.
if "$kxtfw" --emulate scenario.json dump -o absent/flash.bin 2>/dev/null; then
  fail "an unwritable output exited with 0"
fi
# A target that exists and is not a regular file is refused and left as it was.
mkdir targets
mknod targets/node c 1 7 || fail "cannot make a character device node (needs root)"
mkfifo targets/fifo
echo keep > targets/real.bin
ln -s real.bin targets/link
mkdir targets/folder
for target in node fifo link folder; do
  if "$kxtfw" --emulate scenario.json dump -o "targets/$target" >/dev/null 2>err.txt; then
    fail "dump onto the $target exited with 0"
  fi
  grep -q "not a regular file" err.txt || fail "dump onto the $target: $(cat err.txt)"
done
[ -c targets/node ] && [ "$(stat -c %t:%T targets/node)" = "1:7" ] || fail "the device node changed"
[ -p targets/fifo ] || fail "the FIFO changed"
[ -L targets/link ] && [ "$(cat targets/real.bin)" = keep ] || fail "the link or its file changed"
[ -d targets/folder ] && [ -z "$(ls -A targets/folder)" ] || fail "the folder changed"
[ "$(ls -A targets | wc -l)" = 5 ] || fail "something was left behind: $(ls -A targets)"
echo "dump tests passed"
