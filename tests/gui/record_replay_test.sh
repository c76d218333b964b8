#!/usr/bin/env bash
# kxtfw-gui --record on the example enclosure, closed by SIGTERM as a logout closes it:
# the recording holds the window's scan and ends with the signal; --replay of it
# shows the same window, makes the same requests and ends the same way.
set -euo pipefail
gui=$1
source_dir=$2
source "$source_dir/tests/cli/scratch.sh"

# Runs the window for long enough to scan, then asks it to close; the exit status.
run_window() {
  "$gui" "$@" >out.txt 2>err.txt &
  local pid=$!
  sleep 3
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  echo "$status"
}

status=$(run_window --emulate "$source_dir/examples/kxt850.json" --record window.json)
[ "$status" = 143 ] || fail "recorded window ended with $status: $(cat err.txt)"
grep -qF "kxtfw-gui: wrote the recording to window.json" err.txt || fail "not named: $(cat err.txt)"
python3 - window.json <<'PY' || fail "recording: $(head -c 600 window.json)"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["program"] == "kxtfw-gui" and d["emulated"], d["program"]
assert d["ending"] == {"exitStatus": 143, "standardOutput": "", "signal": "SIGTERM"}, d["ending"]
assert [l["interfaces"][0]["path"] for l in d["listings"] if l["kind"] == "disk"][0] == "emu:kxt850"
assert "Inquiry" in {r.get("name") for r in d["requests"]}
PY

# Where the session names no runtime folder, the window makes a private one for its
# run, so Qt has no warning to give, and removes it at the end.
mkdir runtime-base
status=$(unset XDG_RUNTIME_DIR; export TMPDIR="$work/runtime-base"; run_window --replay window.json)
[ "$status" = 143 ] || fail "window without XDG_RUNTIME_DIR ended with $status: $(cat err.txt)"
if grep -q "XDG_RUNTIME_DIR" err.txt; then fail "Qt warned of the runtime folder: $(cat err.txt)"; fi
[ -z "$(ls -A runtime-base)" ] || fail "the private runtime folder was left behind: $(ls -A runtime-base)"

status=$(run_window --replay window.json)
[ "$status" = 143 ] || fail "replayed window ended with $status: $(cat err.txt)"
if grep -q "replay diverged" err.txt; then fail "the replay diverged: $(cat err.txt)"; fi
echo "window record and replay test passed"
