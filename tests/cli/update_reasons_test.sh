#!/usr/bin/env bash
# kxtfw update says why an update failed and what to do about it: a device whose
# vendor commands the kernel refuses for want of CAP_SYS_RAWIO, a KXT861 for
# which this build carries no firmware, and a KXT850 whose block writes fail after
# its flash was saved. It says whether the flash was changed, and the command it
# prints to write the backup back does so.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"

cat > locked.json <<'JSON'
{"devices": [{"id": "locked", "chip": "kxt850", "rawIoDenied": true}]}
JSON
cat > kxt861.json <<'JSON'
{"devices": [{"id": "kxt861", "chip": "kxt861"}]}
JSON
cat > failing.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
              "flash": {"regions": [{"offset": "0xC0FE", "text": "KX"}]},
              "faults": [{"command": "WriteFlashBlock", "occurrence": 0}]}]}
JSON

if "$kxtfw" --emulate locked.json update --yes >out.txt 2>err.txt; then
  fail "an update without access exited with 0"
fi
grep -qx "The update of emu:locked (KXT850 Series) failed." out.txt || fail "no failure text: $(cat out.txt)"
grep -q "Operation not permitted" err.txt || fail "no reason: $(cat err.txt)"
grep -q "CAP_SYS_RAWIO" err.txt || fail "nothing on what to do: $(cat err.txt)"

if "$kxtfw" --emulate kxt861.json update --yes >out.txt 2>err.txt; then
  fail "an update without firmware exited with 0"
fi
grep -q "^The update of emu:kxt861 (.*) failed.$" out.txt || fail "no failure text: $(cat out.txt)"
grep -q "no KXT861 firmware for the chip (FW1802)" err.txt || fail "no reason: $(cat err.txt)"
grep -q "KXT_FIRMWARE_DIR" err.txt || fail "nothing on what to do: $(cat err.txt)"
if "$kxtfw" --emulate failing.json update --yes >out.txt 2>err.txt; then
  fail "an update whose writes failed exited with 0"
fi
backup=$(sed -n "s|^kxtfw: wrote the backup to \($XDG_STATE_HOME/kxtfw/backups/emulated/.*\.bin\)\$|\1|p" err.txt)
[ -f "$backup" ] || fail "the backup is not named: $(cat err.txt)"
grep -qxF "  kxtfw --emulate failing.json restore $backup --device emu:kxt850" out.txt ||
  fail "nothing on how to restore it: $(cat out.txt)"

# Whether the flash changed: a read that fails while the flash is saved leaves it
# as it was; block writes that reset the chip half way leave it changed. Either
# way the text and the document say which.
bridge() {  # flash file, more keys
  printf '{"devices": [{"id": "kxt850", "chip": "kxt850", "vendor": "Kavrix",
            "product": "USB3 SATA Bridge", "flash": {"part": "MXIC",
            "regions": [{"offset": 0, "file": "%s"}]}%s}]}' "$1" "${2:-}"
}
"$kxtfw" --emulate "$source_dir/examples/kxt850.json" --save-flash original list >/dev/null
bridge original/kxt850.bin ', "faults": [{"command": "ReadFlashBlock", "occurrence": 3, "onwards": true}]' >unread.json
bridge original/kxt850.bin ', "faults": [{"kind": "reset", "command": "WriteFlashBlock", "occurrence": 1, "onwards": true}]' >resetting.json
for case in unread:false:"The flash was not changed" resetting:true:"The flash may have changed"; do
  IFS=: read -r scenario written text <<<"$case"
  status=0
  "$kxtfw" --emulate "$scenario.json" --save-flash "$scenario" update --yes >out.txt 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "$scenario: exit status $status"
  grep -q "^$text" out.txt || fail "$scenario says: $(cat out.txt)"
  "$kxtfw" --emulate "$scenario.json" --json update --yes >doc.json 2>/dev/null || true
  python3 -c 'import json, sys; sys.exit(json.load(open("doc.json"))["flashWritten"] != (sys.argv[1] == "true"))' "$written" ||
    fail "$scenario: flashWritten is not $written: $(cat doc.json)"
done
cmp -s unread/kxt850.bin original/kxt850.bin || fail "the flash said to be unchanged changed"
cmp -s resetting/kxt850.bin original/kxt850.bin && fail "the resets left the flash as it was"
# The printed command, on the changed bridge, brings the flash back as it was.
command=$(sed -n '/to write it back:$/{n;s/^  //p}' out.txt)
[ -n "$command" ] || fail "no command to write the backup back: $(cat out.txt)"
bridge resetting/kxt850.bin >changed.json
read -ra words <<<"${command/resetting.json/changed.json}"
[ "${words[0]}" = kxtfw ] || fail "the command is: $command"
"$kxtfw" --save-flash restored "${words[@]:1}" --yes >/dev/null 2>err.txt ||
  fail "$command --yes failed: $(cat err.txt)"
cmp -s restored/kxt850.bin original/kxt850.bin || fail "$command did not bring back the flash"
echo "update reasons ok"
