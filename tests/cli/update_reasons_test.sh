#!/usr/bin/env bash
# kxtfw update says why an update failed and what to do about it: a device whose
# vendor commands the kernel refuses for want of CAP_SYS_RAWIO, a KXT861 for
# which this build carries no firmware, and a KXT850 whose block writes fail after
# its flash was saved.
set -euo pipefail
kxtfw=$1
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
backup=$(sed -n "s|^kxtfw: wrote the backup to \($XDG_STATE_HOME/kxtfw/backups/.*\.bin\)\$|\1|p" err.txt)
[ -f "$backup" ] || fail "the backup is not named: $(cat err.txt)"
grep -qF "kxtfw restore $backup" err.txt || fail "nothing on how to restore it: $(cat err.txt)"
echo "update reasons ok"
