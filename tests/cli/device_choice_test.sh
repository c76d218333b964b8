#!/usr/bin/env bash
# One way to name a device: `--device N`, N the number `kxtfw list` gives it, or
# `--device PATH`. Every command that works on one device takes it and finds the
# same device by either; scan shows the same numbers; a dump carries a sidecar, so
# restore takes it.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"

"$kxtfw" --emulate "$source_dir/examples/kxt850.json" --save-flash original list >/dev/null
# A USB stick, an older bridge, and two KXT850s, one of them already updated.
"$kxtfw" --emulate "$source_dir/examples/kxt850.json" --save-flash updated update --yes >/dev/null 2>&1
bridge() {  # id, flash file
  printf '{"id": "%s", "chip": "kxt850", "vendor": "Kavrix", "product": "USB3 SATA Bridge",
           "flash": {"part": "MXIC", "regions": [{"offset": 0, "file": "%s"}]}}' "$1" "$2"
}
cat > four.json <<JSON
{"devices": [{"id": "stick", "chip": "foreign"},
             {"id": "old", "chip": "kx40714", "flash": {"regions": [{"random": 14, "length": 65536}]}},
             $(bridge current updated/kxt850.bin), $(bridge due original/kxt850.bin)]}
JSON
emulate=(--emulate four.json)

# The numbers: list's, and scan's for the bridge it lists.
"$kxtfw" "${emulate[@]}" list --json >list.json
number() { python3 -c 'import json, sys
print(next(d["item"] for d in json.load(open("list.json"))["devices"] if d["path"] == sys.argv[1]))' "$1"; }
stick=$(number emu:stick) old=$(number emu:old) current=$(number emu:current) due=$(number emu:due)
[ "$stick $old $current $due" = "1 2 3 4" ] || fail "list numbers them $stick $old $current $due"
grep -q "^ *$due  emu:due " <("$kxtfw" "${emulate[@]}" list) || fail "list does not show the numbers"
"$kxtfw" "${emulate[@]}" scan --json >scan.json || true
python3 - "$due" <<'PY' || fail "scan numbers the bridge otherwise: $(cat scan.json)"
import json, sys
devices = json.load(open("scan.json"))["devices"]
assert [(d["item"], d["path"]) for d in devices] == [(int(sys.argv[1]), "emu:due")], devices
PY
grep -q "^  $due\. .*(emu:due)" <("$kxtfw" "${emulate[@]}" scan || true) || fail "scan shows another number"

# identify and dump find the same device by number, by path and by the older argument.
for form in "--device $due" "--device emu:due" "emu:due" "$due"; do
  read -ra words <<<"$form"
  "$kxtfw" "${emulate[@]}" identify "${words[@]}" >identify.txt || fail "identify $form failed"
  grep -qx "device: *emu:due" identify.txt || fail "identify $form: $(cat identify.txt)"
  "$kxtfw" "${emulate[@]}" dump "${words[@]}" -o dump.bin >/dev/null || fail "dump $form failed"
  cmp -s dump.bin original/kxt850.bin || fail "dump $form read another flash"
done

# What update says of each device it does not take, and of one beyond the list.
while IFS='|' read -r device status text; do
  got=0
  "$kxtfw" "${emulate[@]}" update --device "$device" --yes >out.txt 2>err.txt || got=$?
  [ "$got" = "$status" ] || fail "update --device $device: exit status $got, not $status"
  grep -qF -- "$text" out.txt err.txt || fail "update --device $device says: $(cat out.txt err.txt)"
done <<TABLE
$stick|2|--device $stick: emu:stick is not a bridge of this maker; the bridges the update takes: $due emu:due (KXT850 Series)
emu:old|2|emu:old (KX40714 Series) is an older bridge, which \`kxtfw rd\` updates
$current|3|emu:current (KXT850 Series) already runs
5|2|--device 5: the devices are numbered 1 to 4 (see kxtfw list)
emu:gone|2|--device emu:gone: emu:gone is not among the USB storage devices found
TABLE

# update and rd write the device named, and only it.
"$kxtfw" "${emulate[@]}" --save-flash after update --device "$due" --yes >/dev/null 2>&1 ||
  fail "update --device $due failed"
cmp -s after/due.bin updated/kxt850.bin || fail "update --device $due did not update emu:due"
cmp -s after/current.bin updated/kxt850.bin || fail "emu:current was changed"
"$kxtfw" "${emulate[@]}" --save-flash before rd --device "$old" backup --backup-file old.bak \
  >/dev/null 2>&1 || fail "rd --device $old backup failed"
cmp -s old.bak before/old.bin || fail "rd --device $old read another device"

# A dump restores: its sidecar says what it holds, as a backup's does.
"$kxtfw" --emulate "$source_dir/examples/kxt850.json" dump -o flash.bin >/dev/null
python3 -c 'import json; doc = json.load(open("flash.json")); assert doc["length"] == 65536, doc' ||
  fail "the dump's sidecar: $(cat flash.json)"
echo "{\"devices\": [$(bridge kxt850 updated/kxt850.bin)]}" >changed.json
"$kxtfw" --emulate changed.json --save-flash rolledback restore flash.bin --device 1 --yes \
  >out.txt 2>err.txt || fail "restore of a dump failed: $(cat err.txt)"
cmp -s rolledback/kxt850.bin original/kxt850.bin || fail "the dump was not written back"
# A name whose sidecar would be itself is refused before anything is read.
status=0
"$kxtfw" --emulate changed.json dump -o flash.json >/dev/null 2>err.txt || status=$?
[ "$status" = 2 ] && grep -q "sidecar would take the same name" err.txt ||
  fail "dump -o flash.json: status $status, $(cat err.txt)"
echo "device choice ok"
