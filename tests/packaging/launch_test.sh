#!/usr/bin/env bash
# scripts/launch.sh, which scripts/run.sh ends with: without a display that answers
# it says so in one line and shows the same flow with kxtfw in the terminal; with
# one, with a platform named, or for --help and --version, it starts the window
# with the same arguments.
set -euo pipefail
kxtfw=$(realpath "$1")
source_dir=$(cd "$2" && pwd)
launch="$source_dir/scripts/launch.sh"
example="$source_dir/examples/kxt850.json"
work=$(mktemp -d)
xvfb_pid=
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid"; rm -rf "$work"' EXIT
# Backups taken before each write go here, never into the real home folder.
export XDG_STATE_HOME="$work/state"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A build directory with the real kxtfw and a window that only tells how it was started.
mkdir -p "$work/build/cli" "$work/build/gui"
ln -s "$kxtfw" "$work/build/cli/kxtfw"
printf '#!/bin/sh\necho window: "$@"\n' >"$work/build/gui/kxtfw-gui"
chmod +x "$work/build/gui/kxtfw-gui"

# Runs a command with no display but the one a setting ("DISPLAY=:5") names.
with_display() {
  local setting=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${setting:+"$setting"} "$@"
}

# Displays that do not answer: none, an X11 display without a server, local or
# over TCP, and a Wayland socket that is not there.
for setting in "" DISPLAY=:97 DISPLAY=127.0.0.1:97 WAYLAND_DISPLAY=kxtfw-test-absent \
  WAYLAND_DISPLAY=/nonexistent/wayland-0; do
  target=$(with_display "$setting" "$launch" --target --emulate "$example")
  [ "$target" = kxtfw ] || fail "'$setting' counts as a display: the start needs $target"
done

# Without a terminal: the notice, then kxtfw scan and kxtfw update exactly as
# kxtfw prints them (update will not ask without a terminal and ends with its
# usage status).
direct_status=0
"$kxtfw" --emulate "$example" scan >"$work/scan.txt"
"$kxtfw" --emulate "$example" update </dev/null >"$work/update.txt" 2>"$work/update-err.txt" \
  || direct_status=$?
status=0
with_display "" "$launch" "$work/build" --emulate "$example" </dev/null >"$work/out.txt" \
  2>"$work/err.txt" || status=$?
[ "$status" = "$direct_status" ] || fail "status $status, kxtfw update's is $direct_status"
notice=$(head -n 1 "$work/err.txt")
[[ $notice == "No display answers"*xvfb-run*QT_QPA_PLATFORM=offscreen* ]] || fail "notice: $notice"
tail -n +2 "$work/err.txt" | cmp -s - "$work/update-err.txt" \
  || fail "more than one line of notice: $(cat "$work/err.txt")"
{
  printf '$ kxtfw --emulate %q scan\n' "$example"
  cat "$work/scan.txt"
  printf '$ kxtfw --emulate %q update\n' "$example"
  cat "$work/update.txt"
} >"$work/expected.txt"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "terminal flow:
$(cat "$work/out.txt")
expected:
$(cat "$work/expected.txt")"

# On a terminal that answers "y" the update runs with the window's other options;
# --engineering, which kxtfw has not, is named and left out.
status=0
printf 'y\n' | with_display "" script -qefc "$(printf '%q ' "$launch" "$work/build" \
  --engineering --emulate "$example" --save-flash "$work/saved")" /dev/null \
  >"$work/terminal.txt" || status=$?
[ "$status" = 0 ] || fail "the confirmed update ended with $status: $(cat "$work/terminal.txt")"
grep -q 'Proceed? \[y/N\]' "$work/terminal.txt" || fail "no question: $(cat "$work/terminal.txt")"
grep -q 'kxtfw rd' "$work/terminal.txt" || fail "--engineering left out without a word"
[ -s "$work/saved/kxt850.bin" ] || fail "--save-flash did not reach kxtfw"

# The window: for a named platform, for options that need no display, and on a
# display that answers (a virtual X server).
for case in "QT_QPA_PLATFORM=offscreen --emulate $example" "| --version" "| --help"; do
  setting=${case%% *}
  [ "$setting" = "|" ] && setting=
  args=${case#* }
  got=$(with_display "$setting" "$launch" "$work/build" $args)
  [ "$got" = "window: $args" ] || fail "'$case' started: $got"
done
command -v Xvfb >/dev/null || fail "Xvfb is needed (apt-get install xvfb)"
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
number=$(tr -d '\n' <"$work/display")
[ -n "$number" ] || fail "Xvfb gave no display number"
got=$(with_display "DISPLAY=:$number" "$launch" "$work/build" --emulate "$example")
[ "$got" = "window: --emulate $example" ] || fail "on display :$number: $got"
echo "launch ok"
