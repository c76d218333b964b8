#!/usr/bin/env bash
# The whole KXT850 flow from the command line on the shipped example: the scan
# offers the update, the update succeeds, the re-attached chip reads as updated,
# and the saved flash holds the new image.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"
embedded="$source_dir/resources/firmware/KXT850/FW6701.bin"

scan=$("$kxtfw" --emulate "$example" scan)
grep -q '^  1\. <<USB>> Kavrix  USB3 SATA Bridge  KXT850 Series' <<<"$scan" || fail "scan lists: $scan"
# The window's prompt becomes the command that does what "YES" does.
[ "$(tail -n 1 <<<"$scan")" = "To update it: kxtfw --emulate $example update" ] || fail "scan says: $scan"
! grep -q "Click" <<<"$scan" || fail "scan points at a button: $scan"

# Without --yes and without a terminal it refuses instead of waiting.
if "$kxtfw" --emulate "$example" update </dev/null >/dev/null 2>refusal.txt; then
  fail "an unconfirmed update ran"
fi
grep -q -- "--yes" refusal.txt || fail "the refusal does not say how to confirm"

"$kxtfw" --emulate "$example" --save-flash saved --trace trace.log update --yes >out.txt 2>err.txt \
  || fail "update failed: $(cat out.txt err.txt)"
grep -q "^Updated emu:kxt850 (KXT850 Series), which ran Ver [0-9.]*: " out.txt || fail "end text: $(cat out.txt)"
grep -q "^The chip is back and runs Ver [0-9.]*\.$" out.txt || fail "after re-attach: $(cat out.txt)"
grep -q "KXT850 Auto reset, Please wait device re-attached!" err.txt || fail "no auto-reset notice"
grep -q " ResetChip FF 04 26 4B 58 " trace.log || fail "no reset in the trace"
# The backup taken before the write is named, and is the flash the update replaced.
backup=$(sed -n "s|^kxtfw: wrote the backup to \($XDG_STATE_HOME/kxtfw/backups/emulated/.*\.bin\)\$|\1|p" err.txt)
[ -f "$backup" ] || fail "the backup is not named: $(cat err.txt)"
cmp -s "$backup" saved/kxt850.bin && fail "the backup holds the updated flash"
[ "$(dd if="$backup" bs=1 skip=$((0xBFF4)) count=4 status=none)" = 8500 ] || fail "the backup's model tag"

flash=saved/kxt850.bin
[ "$(stat -c %s "$flash")" = 65536 ] || fail "saved flash size"
cmp -n $((0xC000)) "$flash" "$embedded" || fail "code area differs from the embedded image"
[ "$(dd if="$flash" bs=1 skip=$((0xC0FE)) count=2 status=none)" = "KX" ] || fail "block signature"
tail -c $((0x10000 - 0xC100)) "$flash" | cmp -s - <(head -c $((0x10000 - 0xC100)) /dev/zero) \
  || fail "not zero from 0xC100"
# The updated enclosure again: nothing to do, said apart from an update.
cat > updated.json <<JSON
{"devices": [{"id": "kxt850", "chip": "kxt850", "flash": {"regions": [{"offset": "0", "file": "$work/$flash"}]}}]}
JSON
status=0
"$kxtfw" --emulate updated.json update --yes >again.txt 2>&1 || status=$?
[ "$status" = 3 ] || fail "an update of an updated enclosure exited with $status: $(cat again.txt)"
grep -q "^emu:kxt850 (KXT850 Series) already runs Ver [0-9.]*: nothing to update.$" again.txt \
  || fail "nothing to do is not said: $(cat again.txt)"
grep -q "^Updated" again.txt && fail "nothing to do reads as an update: $(cat again.txt)"
echo "update flow ok"
