#!/usr/bin/env bash
# Ctrl-C in the middle of a write, on the real program with emulated devices that
# take real time (--real-time): the write, its check and the reset finish, the
# user is told why once, the program ends with 130 naming the backup, the flash is
# whole (as an uninterrupted update leaves it), and no temporary is left.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"
example="$source_dir/examples/kxt850.json"
backups="$XDG_STATE_HOME/kxtfw/backups/emulated"

# --real-time paces emulated devices only.
if "$kxtfw" --real-time list >/dev/null 2>refused.txt; then fail "--real-time ran without --emulate"; fi
grep -q -- "--real-time needs --emulate" refused.txt || fail "refusal: $(cat refused.txt)"

"$kxtfw" --emulate "$example" --save-flash whole update --yes >/dev/null 2>&1 || fail "plain update failed"
rm -rf "$XDG_STATE_HOME"

start=$(date +%s%N)
"$kxtfw" --emulate "$example" --real-time --save-flash saved update --yes >out.txt 2>err.txt &
pid=$!
# The backup is saved just before the first write; the write takes over a second.
for _ in $(seq 200); do
  compgen -G "$backups/*.json" >/dev/null && break
  sleep 0.02
done
compgen -G "$backups/*.json" >/dev/null || fail "no backup appeared: $(cat err.txt)"
sleep 0.3
kill -INT "$pid"
sleep 0.1
kill -INT "$pid"  # a second Ctrl-C neither cuts the write nor repeats the notice
status=0
wait "$pid" || status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

[ "$status" = 130 ] || fail "exit status $status: $(cat err.txt)"
[ "$(grep -c "asked to stop while the flash is being changed" err.txt)" = 1 ] \
  || fail "the notice is not shown exactly once: $(cat err.txt)"
grep -q "SIGINT came while the flash was being changed" err.txt || fail "no reason: $(cat err.txt)"
backup=$(ls "$backups"/*.bin)
grep -qF "wrote the backup to $backup" err.txt || fail "the backup is not named: $(cat err.txt)"
cmp -s saved/kxt850.bin whole/kxt850.bin || fail "the flash is not as the update writes it"
[ -z "$(find "$work" -name '.kxtfw-*')" ] || fail "temporaries left: $(find "$work" -name '.kxtfw-*')"
[ "$elapsed_ms" -ge 1000 ] || fail "the run took ${elapsed_ms} ms: --real-time did not pace it"

# The backup it named is one that restore takes: onto the enclosure as it was.
"$kxtfw" --emulate "$example" restore "$backup" --yes >restore.txt 2>&1 \
  || fail "restore refused the backup: $(cat restore.txt)"
echo "interrupt test passed"
