#!/usr/bin/env bash
# kxtfw backups --prune on backups of two emulated enclosures, aged by their
# sidecars' times: --dry-run names what the rule lets go and removes nothing; the
# prune removes exactly those, each with its sidecar, keeps every enclosure's newest
# and the young ones, and a second prune finds nothing more. Options that make no
# sense without --prune, or a rule that would keep nothing, are refused.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"
# Backups of emulated enclosures have a folder of their own, which --emulate lists.
backups="$XDG_STATE_HOME/kxtfw/backups/emulated"
# Another enclosure: the same chip with settings of its own.
cat > other.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
  "flash": {"regions": [{"offset": "0xC000", "random": 8, "length": 254},
                        {"offset": "0xC0FE", "text": "KX"}]}}]}
JSON

made=()
for scenario in "$example" "$example" "$example" other.json other.json; do
  "$kxtfw" --emulate "$scenario" update --yes >/dev/null 2>err.txt || fail "the update on $scenario: $(cat err.txt)"
  made+=("$(sed -n 's/^kxtfw: wrote the backup to //p' err.txt)")
done
[ "$(ls "$backups"/*.bin | wc -l)" = 5 ] || fail "five updates made other backups: $(ls "$backups")"

# Ages in days, in the order the backups were made: the example's three, the other's two.
python3 - "${made[0]}=40" "${made[1]}=60" "${made[2]}=50" "${made[3]}=45" "${made[4]}=70" <<'PY'
import datetime, json, sys
now = datetime.datetime.now(datetime.timezone.utc)
for pair in sys.argv[1:]:
    backup, age = pair.rsplit("=", 1)
    sidecar = backup[:-4] + ".json"
    record = json.load(open(sidecar))
    record["time"] = (now - datetime.timedelta(days=int(age))).strftime("%Y-%m-%dT%H:%M:%SZ")
    json.dump(record, open(sidecar, "w"))
PY
# The example's 60- and 50-day-old backups and the other's 70-day-old one go.
expected=$(printf '%s\n' "${made[1]}" "${made[2]}" "${made[4]}" | sort)

"$kxtfw" --emulate "$example" backups --prune --dry-run --keep 1 --keep-days 30 >dry.txt 2>&1 || fail "dry run: $(cat dry.txt)"
grep -qF "Rule: keep the newest 1 backup(s) of each enclosure and every backup younger than 30 day(s)." dry.txt ||
  fail "the rule is not stated: $(cat dry.txt)"
[ "$(grep -o '/[^ ]*\.bin' dry.txt | sort)" = "$expected" ] || fail "the dry run names other backups: $(cat dry.txt)"
[ "$(ls "$backups"/*.bin "$backups"/*.json | wc -l)" = 10 ] || fail "the dry run removed files: $(ls "$backups")"

"$kxtfw" --emulate "$example" backups --prune --keep 1 --keep-days 30 --json >pruned.json || fail "prune: $(cat pruned.json)"
python3 - pruned.json "$expected" "${made[0]}" "${made[3]}" <<'PY' || fail "prune document: $(cat pruned.json)"
import json, os, sys
doc, expected, kept = json.load(open(sys.argv[1])), sys.argv[2].split("\n"), sorted(sys.argv[3:])
assert doc["status"] == "success" and doc["dryRun"] is False, doc
assert doc["rule"] == {"keepNewest": 1, "keepDays": 30}, doc["rule"]
assert sorted(entry["file"] for entry in doc["pruned"]) == expected, doc["pruned"]
assert sorted(entry["file"] for entry in doc["backups"]) == kept, doc["backups"]
for gone in expected:
    assert not os.path.exists(gone) and not os.path.exists(gone[:-4] + ".json"), gone
for stays in kept:
    assert os.path.exists(stays) and os.path.exists(stays[:-4] + ".json"), stays
PY

"$kxtfw" --emulate "$example" backups --prune --keep 1 --keep-days 0 >again.txt 2>&1 || fail "second prune: $(cat again.txt)"
grep -qx "Nothing to remove." again.txt || fail "the newest of an enclosure was not kept: $(cat again.txt)"
[ "$(ls "$backups"/*.bin | wc -l)" = 2 ] || fail "the second prune removed a backup: $(ls "$backups")"

for refused in "backups --dry-run|--dry-run requires --prune" "backups --prune --keep 0|is too small: at least 1" \
  "backups --keep-days 3|--keep-days requires --prune"; do
  status=0
  "$kxtfw" ${refused%%|*} >out.txt 2>&1 || status=$?
  [ "$status" = 2 ] || fail "kxtfw ${refused%%|*} ended with $status: $(cat out.txt)"
  grep -qF -- "${refused#*|}" out.txt || fail "kxtfw ${refused%%|*}: $(cat out.txt)"
done
echo "prune tests passed"
