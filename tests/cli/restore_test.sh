#!/usr/bin/env bash
# kxtfw backups and kxtfw restore on the shipped example: the update leaves a
# backup of the flash as it was, restore writes it back exactly (onto the updated
# bridge too: a rollback), a file that no longer matches its sidecar is refused
# before any device is touched, and so is another enclosure's backup unless
# --other-device is given.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"
# Backups of emulated devices are kept apart from those of real ones.
backups="$XDG_STATE_HOME/kxtfw/backups/emulated"
listed() { "$kxtfw" --emulate "$example" backups "$@"; }

listing=$(listed)
[ "$listing" = "No backups in $backups." ] || fail "an empty folder lists: $listing"

"$kxtfw" --emulate "$example" --save-flash original list >/dev/null
"$kxtfw" --emulate "$example" --save-flash updated update --yes >/dev/null 2>&1 || fail "the update failed"
[ "$(stat -c %a "$backups")" = 700 ] || fail "the backup folder is open to others"
listing=$(listed)
[ "$(wc -l <<<"$listing")" = 2 ] || fail "one backup expected: $listing"
grep -q '^KXT850 Series  emu:kxt850 (emulated)  20[0-9-]*T[0-9:]*Z  /' <<<"$listing" || fail "backups lists: $listing"
backup=$(tail -n 1 <<<"$listing" | awk '{print $NF}')
cmp -s "$backup" original/kxt850.bin || fail "the backup is not the flash as it was"
grep -q '"origin": "emulated"' "${backup%.bin}.json" || fail "the sidecar does not say emulated: $(cat "${backup%.bin}.json")"
real_listing=$("$kxtfw" backups)
[ "$real_listing" = "No backups in $XDG_STATE_HOME/kxtfw/backups." ] ||
  fail "an emulated backup is listed among real ones: $real_listing"

# A folder above the backups that others may write to: listing, restore and the
# update's backup are all refused, naming it.
chmod 0777 "$XDG_STATE_HOME/kxtfw"
for run in "backups" "restore $backup --yes" "update --yes"; do
  status=0
  # shellcheck disable=SC2086
  "$kxtfw" --emulate "$example" --save-flash untrusted $run >out.txt 2>err.txt || status=$?
  [ "$status" != 0 ] || fail "$run went ahead below a folder others may write to"
  grep -qF "lies in $XDG_STATE_HOME/kxtfw, which others may write to (mode 0777)" err.txt ||
    fail "$run says: $(cat err.txt)"
done
cmp -s untrusted/kxt850.bin original/kxt850.bin || fail "the flash changed below an untrusted folder"
[ "$(find "$backups" -name '*.bin' | wc -l)" = 1 ] || fail "a backup was written below an untrusted folder"
chmod 0700 "$XDG_STATE_HOME/kxtfw"

# Without --yes and without a terminal it refuses instead of waiting.
if "$kxtfw" --emulate "$example" restore "$backup" </dev/null >/dev/null 2>refusal.txt; then
  fail "restore without --yes and without a terminal went ahead"
fi
grep -q 'add --yes' refusal.txt || fail "the refusal says: $(cat refusal.txt)"

"$kxtfw" --emulate "$example" --save-flash restored restore "$backup" --yes >out.txt 2>err.txt ||
  fail "restore failed: $(cat err.txt)"
cmp -s restored/kxt850.bin "$backup" || fail "the restored flash differs from the backup"
grep -q 'reads back equal' out.txt || fail "restore says: $(cat out.txt)"
[ "$(tail -n 1 <<<"$(listed)" | awk '{print $NF}')" = "$backup" ] || fail "the newest is not listed first"

# Each run starts its scenario anew: a scenario whose flash is the saved one
# carries the updated bridge into the next run.
bridge() {  # id, flash file, more keys
  printf '{"id": "%s", "chip": "kxt850", "vendor": "Kavrix", "product": "USB3 SATA Bridge",
            "flash": {"part": "MXIC", "regions": [{"offset": 0, "file": "%s"}]}%s}' "$1" "$2" "${3:-}"
}
echo "{\"devices\": [$(bridge kxt850 updated/kxt850.bin)]}" > updated.json
cmp -s updated/kxt850.bin original/kxt850.bin && fail "the update left the flash as it was"
"$kxtfw" --emulate updated.json --save-flash rolledback restore "$backup" --yes >out.txt 2>err.txt ||
  fail "the rollback failed: $(cat err.txt)"
cmp -s rolledback/kxt850.bin original/kxt850.bin || fail "the rollback did not bring back the flash as it was"
grep -q 'The chip is back' out.txt || fail "the reset chip was not awaited: $(cat out.txt)"
before=$(sed -n 's/^kxtfw: wrote the backup to //p' err.txt)
[ -f "$before" ] && [ -f "${before%.bin}.json" ] || fail "the backup before the rollback is not named: $(cat err.txt)"
cmp -s "$before" updated/kxt850.bin || fail "the backup before the rollback is not the updated flash"

# A restore that fails after its backup still names it.
failing_writes=', "faults": [{"command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]'
echo "{\"devices\": [$(bridge kxt850 updated/kxt850.bin "$failing_writes")]}" > broken.json
status=0
"$kxtfw" --emulate broken.json restore "$backup" --yes --json >broken.out 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "a restore whose writes fail ended with $status"
python3 - broken.out <<'PY' || fail "the failed restore does not list its backup: $(cat broken.out)"
import json, os, sys
doc = json.load(open(sys.argv[1]))
backups = [f["path"] for f in doc["files"] if f["role"] == "backup"]
assert doc["restored"] is False and len(backups) == 1 and os.path.isfile(backups[0]), doc
PY

# Two bridges behind a USB stick, one updated: --device counts as kxtfw list does.
echo "{\"devices\": [{\"id\": \"stick\", \"chip\": \"foreign\"},
                     $(bridge a original/kxt850.bin), $(bridge b updated/kxt850.bin)]}" > two.json
number=$("$kxtfw" --emulate two.json list | awk '$2 == "emu:b" {print $1}')
[ "$number" = 3 ] || fail "kxtfw list puts emu:b at ${number:-no line}"
status=0
"$kxtfw" --emulate two.json restore "$backup" --yes >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "two bridges without --device ended with $status"
grep -q 'name one with --device N.*2 emu:a.*3 emu:b' err.txt || fail "the refusal says: $(cat err.txt)"
status=0
"$kxtfw" --emulate two.json restore "$backup" --yes --device 1 >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "--device 1, a USB stick, ended with $status"
grep -q 'emu:stick is not a bridge' err.txt || fail "the refusal says: $(cat err.txt)"
"$kxtfw" --emulate two.json --save-flash two restore "$backup" --yes --device "$number" >/dev/null 2>err.txt ||
  fail "restore --device $number failed: $(cat err.txt)"
cmp -s two/b.bin original/kxt850.bin || fail "--device $number did not roll back emu:b"
cmp -s two/a.bin original/kxt850.bin || fail "emu:a was changed"

# Another enclosure of the same chip: its own block differs.
sed 's/"random": 7/"random": 8/' "$example" > other.json
"$kxtfw" --emulate other.json --save-flash other-before list >/dev/null
status=0
"$kxtfw" --emulate other.json --trace other.log --save-flash other-refused restore "$backup" --yes \
  >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "another enclosure's backup ended with $status"
grep -q 'the backup is of another enclosure: its configuration block differs' err.txt ||
  fail "the refusal says: $(cat err.txt)"
grep -q 'add --other-device' err.txt || fail "the refusal does not say how to go on: $(cat err.txt)"
if grep -qE 'WriteFlashBlock|EraseFlash|ResetChip' other.log; then fail "another enclosure's flash was changed"; fi
cmp -s other-refused/kxt850.bin other-before/kxt850.bin || fail "the refused restore changed the flash"
"$kxtfw" --emulate other.json --save-flash other-replaced restore "$backup" --yes --other-device --json \
  >other.json.out 2>err.txt || fail "--other-device failed: $(cat err.txt)"
cmp -s other-replaced/kxt850.bin "$backup" || fail "--other-device did not write the backup"
python3 - other.json.out <<'PY' || fail "the document does not list the backup: $(cat other.json.out)"
import json, os, sys
doc = json.load(open(sys.argv[1]))
backups = [f["path"] for f in doc["files"] if f["role"] == "backup"]
assert backups == [doc["backupBefore"]] and os.path.isfile(backups[0]), doc["files"]
PY

cp "$backup" spoiled.bin
cp "${backup%.bin}.json" spoiled.json
printf '\x00' | dd of=spoiled.bin bs=1 seek=100 conv=notrunc status=none
status=0
"$kxtfw" --emulate "$example" --trace trace.log restore spoiled.bin --yes >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a spoiled file ended with $status"
grep -q 'no longer matches the SHA-256' err.txt || fail "the refusal says: $(cat err.txt)"
if grep -qE 'WriteFlashBlock|EraseFlash' trace.log; then fail "a spoiled file reached the flash"; fi
# A file that is not there is the answer even with no bridge plugged in, with the
# system's reason and the status of any file that cannot be used.
echo '{"devices": []}' > empty.json
status=0
"$kxtfw" --emulate empty.json restore missing.bin --yes >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a missing file with no bridge ended with $status"
grep -q 'missing.bin.*No such file or directory' err.txt || fail "a missing file says: $(cat err.txt)"
cp "$backup" lonely.bin
status=0
"$kxtfw" --emulate "$example" restore lonely.bin --yes >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a file without its sidecar ended with $status"
grep -q 'sidecar of lonely.bin: .*lonely.json: No such file or directory' err.txt || fail "a missing sidecar says: $(cat err.txt)"
# A failed update says where the flash as it was is kept and how to write it back.
cat > failing.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
              "faults": [{"kind": "fail", "command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]}]}
JSON
status=0
"$kxtfw" --emulate failing.json update --yes >out.txt 2>err.txt || status=$?
[ "$status" = 1 ] || fail "the failed update ended with $status"
newest=$(tail -n 1 <<<"$(listed | sed -n 2p)" | awk '{print $NF}')
grep -qF "The flash as it was is in $newest; to write it back:" out.txt ||
  fail "the failed update says: $(cat out.txt err.txt)"
grep -qxF "  kxtfw --emulate failing.json restore $newest --device emu:kxt850" out.txt ||
  fail "no restore command for $newest: $(cat out.txt)"
# Files that are no backup's: a reason, the status of a file that cannot be used,
# no wait and no memory spent on what they would give (a FIFO waits for a writer,
# /dev/zero and a sparse file never end or hold gigabytes of nothing). The reasons
# show that nothing was read; a run still going after 30 s is one that waits.
measure() {  # prints "status peak-KB" of the command, killed after 30 s
  python3 - "$@" <<'PY'
import resource, subprocess, sys
try:
    status = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open("err.txt", "w"), timeout=30).returncode
except subprocess.TimeoutExpired:
    status = "hung"
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(status, peak)
PY
}
mkfifo fifo.bin && cp "${backup%.bin}.json" fifo.json
ln -s /dev/zero zero.bin && cp "${backup%.bin}.json" zero.json
mkdir directory.bin && cp "${backup%.bin}.json" directory.json
truncate -s 8G sparse.bin && cp "${backup%.bin}.json" sparse.json
for hostile in fifo.bin:'it is a FIFO' zero.bin:'it is a symbolic link' \
               directory.bin:'it is a directory' sparse.bin:'more than the 16777216'; do
  file=${hostile%%:*} reason=${hostile#*:}
  read -r status peak < <(measure "$kxtfw" --emulate "$example" --trace trace.log restore "$file" --yes)
  [ "$status" = 2 ] || fail "restore $file ended with $status"
  [ "$peak" -lt 200000 ] || fail "restore $file grew to $peak KB"
  grep -qF "$reason" err.txt || fail "restore $file says: $(cat err.txt)"
  if grep -qE 'WriteFlashBlock|EraseFlash' trace.log; then fail "restore $file reached the flash"; fi
done

# Hostile sidecars beside the good backups: each named with its reason, every good
# backup listed, success.
good=$(listed --json | python3 -c "import json,sys; print(len(json.load(sys.stdin)['backups']))")
cp "$backup" "$backups/fifo-sidecar.bin" && mkfifo "$backups/fifo-sidecar.json"
cp "$backup" "$backups/zero-sidecar.bin" && ln -s /dev/zero "$backups/zero-sidecar.json"
cp "$backup" "$backups/dir-sidecar.bin" && mkdir "$backups/dir-sidecar.json"
read -r status peak < <(measure "$kxtfw" --emulate "$example" backups)
[ "$status" = 0 ] || fail "backups beside hostile sidecars ended with $status: $(cat err.txt)"
for name in fifo-sidecar zero-sidecar dir-sidecar; do
  grep -q "$name.bin is left out: its sidecar cannot be read" err.txt || fail "$name is not reported: $(cat err.txt)"
done
listed=$(listed --json 2>/dev/null | python3 -c "import json,sys; print(len(json.load(sys.stdin)['backups']))")
[ "$listed" = "$good" ] || fail "$listed of $good good backups listed beside hostile sidecars"
rm -rf "$backups"/fifo-sidecar.* "$backups"/zero-sidecar.* "$backups"/dir-sidecar.*

# A sidecar whose texts carry terminal controls (a title, a cleared screen, a line
# of its own): the listing shows them escaped and sends none of them.
cp "$backup" "$backups/crafted.bin"
python3 - "${backup%.bin}.json" "$backups/crafted.json" <<'PY'
import json, sys
sidecar = json.load(open(sys.argv[1]))
sidecar["device"] = "\x1b]0;owned\x07\x1b[2J"
sidecar["time"] = sidecar["time"] + "\nkxtfw: restored"
json.dump(sidecar, open(sys.argv[2], "w"))
PY
listed >listing.txt 2>err.txt || fail "backups beside a crafted sidecar failed: $(cat err.txt)"
if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' listing.txt; then fail "the listing sends controls: $(cat -v listing.txt)"; fi
grep -qF '\x1b]0;owned\x07\x1b[2J' listing.txt || fail "the crafted device is not shown escaped: $(cat -v listing.txt)"
grep -qF '\x0akxtfw: restored' listing.txt || fail "the crafted time is not shown escaped: $(cat -v listing.txt)"
[ "$(grep -c . listing.txt)" = "$(("$good" + 2))" ] || fail "a crafted line break made a line: $(cat -v listing.txt)"
rm -f "$backups"/crafted.*

echo "ok"
