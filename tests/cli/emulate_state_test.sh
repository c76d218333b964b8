#!/usr/bin/env bash
# --emulate-state keeps an emulated host's flashes from one run to the next: an
# update is made once, and the next scan finds nothing to do. A state file that
# cannot be the device's flash is refused before any device is touched, and the
# option needs --emulate in both programs. --backups-dir puts the backups where it
# says, and backups and restore find them there.
set -euo pipefail
kxtfw=$1
source_dir=$2
kxtfw_gui=${3:-}
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"

"$kxtfw" --emulate "$example" --save-flash first list >/dev/null
status=0
"$kxtfw" --emulate "$example" --emulate-state host --backups-dir kept update --yes --json >update.json 2>/dev/null ||
  status=$?
[ "$status" = 0 ] || fail "the update ended with $status: $(cat update.json)"
[ -f host/kxt850.bin ] || fail "the state folder holds no flash after the update"
cmp -s host/kxt850.bin first/kxt850.bin && fail "the state kept the flash as it was before the update"
python3 - update.json "$work" <<'PY' || fail "the update's document: $(cat update.json)"
import json, os, sys
document = json.load(open(sys.argv[1]))
work = sys.argv[2]
files = {(f["role"], f["path"]) for f in document["files"]}
assert ("emulated flash", os.path.join(work, "host", "kxt850.bin")) in files, files
assert document["backup"].startswith(os.path.join(work, "kept") + "/"), document["backup"]
PY
cmp -s "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["backup"])' update.json)" first/kxt850.bin ||
  fail "the backup in --backups-dir is not the flash as it was"

# The next run starts from the kept flash: nothing to do.
status=0
"$kxtfw" --emulate "$example" --emulate-state host scan --json >scan.json 2>/dev/null || status=$?
[ "$status" = 3 ] || fail "a scan of the updated host ended with $status: $(cat scan.json)"
grep -q '"finding": *"already-updated"' scan.json || fail "the scan found: $(cat scan.json)"
status=0
"$kxtfw" --emulate "$example" --emulate-state host update --yes >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] || fail "a second update ended with $status"
# Without the state the scenario starts afresh.
status=0
"$kxtfw" --emulate "$example" scan >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || fail "the scenario itself no longer needs the update: $status"

# backups and restore look in --backups-dir; a restore from there rolls the host back.
listed=$("$kxtfw" --backups-dir kept backups --json)
backup=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["backups"][0]["file"])' "$listed")
"$kxtfw" --emulate "$example" --emulate-state host --backups-dir kept restore "$backup" --yes >/dev/null 2>&1 ||
  fail "the restore from --backups-dir failed"
cmp -s host/kxt850.bin first/kxt850.bin || fail "the restore did not bring the first flash back into the state"
[ "$(find kept -name '*.bin' | wc -l)" = 2 ] || fail "the restore's own backup is not in --backups-dir: $(ls kept)"

# A backups folder others may write is refused, as the user's own is.
mkdir -m 0777 open
chmod 0777 open
status=0
"$kxtfw" --emulate "$example" --backups-dir open update --yes --json >open.json 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "a backups folder open to others ended with $status"
grep -q 'may be written by others' open.json || fail "the refusal says: $(cat open.json)"

# A state file that is not a flash of the device's size names itself; nothing is written.
mkdir short
head -c 100 first/kxt850.bin >short/kxt850.bin
status=0
"$kxtfw" --emulate "$example" --emulate-state short scan >out.txt 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a short state file ended with $status"
grep -q "short/kxt850.bin: 100 bytes, but the emulated flash of kxt850 holds 65536" err.txt ||
  fail "a short state file says: $(cat err.txt)"
[ "$(stat -c %s short/kxt850.bin)" = 100 ] || fail "the short state file was overwritten"
mkdir linked
ln -s "$work/first/kxt850.bin" linked/kxt850.bin
status=0
"$kxtfw" --emulate "$example" --emulate-state linked scan >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] || fail "a state file that is a symbolic link ended with $status: $(cat err.txt)"

status=0
"$kxtfw" --emulate-state host scan >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] && grep -q -- '--emulate-state need --emulate' err.txt ||
  fail "--emulate-state without --emulate: $status, $(cat err.txt)"
if [ -n "$kxtfw_gui" ]; then
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$kxtfw_gui" --emulate-state host >/dev/null 2>err.txt || status=$?
  [ "$status" = 2 ] && grep -q -- '--emulate-state need --emulate' err.txt ||
    fail "kxtfw-gui --emulate-state without --emulate: $status, $(cat err.txt)"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$kxtfw_gui" --emulate "$example" --emulate-state short >/dev/null 2>err.txt ||
    status=$?
  [ "$status" = 2 ] && grep -q "short/kxt850.bin: 100 bytes" err.txt ||
    fail "kxtfw-gui with a short state file: $status, $(cat err.txt)"
fi
