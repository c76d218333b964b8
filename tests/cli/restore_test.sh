#!/usr/bin/env bash
# kxtfw backups and kxtfw restore on the shipped example: the update leaves a
# backup of the flash as it was, restore writes it back exactly, and a file that
# no longer matches its sidecar is refused before any device is touched.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"
backups="$XDG_STATE_HOME/kxtfw/backups"

listing=$("$kxtfw" backups)
[ "$listing" = "No backups in $backups." ] || fail "an empty folder lists: $listing"

"$kxtfw" --emulate "$example" --save-flash original list >/dev/null
"$kxtfw" --emulate "$example" update --yes >/dev/null 2>&1 || fail "the update failed"
[ "$(stat -c %a "$backups")" = 700 ] || fail "the backup folder is open to others"
listing=$("$kxtfw" backups)
[ "$(wc -l <<<"$listing")" = 2 ] || fail "one backup expected: $listing"
grep -q '^KXT850 Series  emu:kxt850  20[0-9-]*T[0-9:]*Z  /' <<<"$listing" || fail "backups lists: $listing"
backup=$(tail -n 1 <<<"$listing" | awk '{print $NF}')
cmp -s "$backup" original/kxt850.bin || fail "the backup is not the flash as it was"

# Without --yes and without a terminal it refuses instead of waiting.
if "$kxtfw" --emulate "$example" restore "$backup" </dev/null >/dev/null 2>refusal.txt; then
  fail "restore without --yes and without a terminal went ahead"
fi
grep -q 'add --yes' refusal.txt || fail "the refusal says: $(cat refusal.txt)"

"$kxtfw" --emulate "$example" --save-flash restored restore "$backup" --yes >out.txt 2>err.txt ||
  fail "restore failed: $(cat err.txt)"
cmp -s restored/kxt850.bin "$backup" || fail "the restored flash differs from the backup"
grep -q 'reads back equal' out.txt || fail "restore says: $(cat out.txt)"
[ "$(tail -n 1 <<<"$("$kxtfw" backups)" | awk '{print $NF}')" = "$backup" ] || fail "the newest is not listed first"

cp "$backup" spoiled.bin
cp "${backup%.bin}.json" spoiled.json
printf '\x00' | dd of=spoiled.bin bs=1 seek=100 conv=notrunc status=none
status=0
"$kxtfw" --emulate "$example" --trace trace.log restore spoiled.bin --yes >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a spoiled file ended with $status"
grep -q 'no longer matches the SHA-256' err.txt || fail "the refusal says: $(cat err.txt)"
if grep -qE 'WriteFlashBlock|EraseFlash' trace.log; then fail "a spoiled file reached the flash"; fi
# A failed update says where the flash as it was is kept and how to write it back.
cat > failing.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
              "faults": [{"kind": "fail", "command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]}]}
JSON
status=0
"$kxtfw" --emulate failing.json update --yes >out.txt 2>err.txt || status=$?
[ "$status" = 1 ] || fail "the failed update ended with $status"
newest=$(tail -n 1 <<<"$("$kxtfw" backups | sed -n 2p)" | awk '{print $NF}')
grep -qF "saved in" err.txt || fail "the failed update says: $(cat out.txt err.txt)"
grep -qF "To write it back: kxtfw restore $newest" err.txt || fail "no restore command for $newest: $(cat err.txt)"
echo "ok"
