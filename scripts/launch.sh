#!/usr/bin/env bash
# Starts the programs that scripts/run.sh built: the window kxtfw-gui when a
# display answers; otherwise one line that says so, then the same flow with the
# command line kxtfw in the terminal (scan, then update, which asks first).
#
#   launch.sh BUILD_DIR [ARGS...]   start, with the arguments of kxtfw-gui
#   launch.sh --target [ARGS...]    name the program that starting would need
set -euo pipefail

# A display answers when its socket is there: Wayland's in XDG_RUNTIME_DIR (or
# at the path WAYLAND_DISPLAY names); X11's local socket, or its TCP port for a
# display on another host (as ssh -X gives).
display_answers() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
    [ -S "$socket" ] && return 0
  fi
  [[ ${DISPLAY:-} =~ ^([^:]*):([0-9]+)(\.[0-9]+)?$ ]] || return 1
  local host=${BASH_REMATCH[1]} number=${BASH_REMATCH[2]}
  if [ -z "$host" ] || [ "$host" = unix ]; then
    [ -S "/tmp/.X11-unix/X$number" ]
  else
    timeout 2 bash -c "exec 3<>/dev/tcp/$host/$((6000 + number))" 2>/dev/null
  fi
}

# The window is wanted when a display answers, when QT_QPA_PLATFORM names the
# platform to use, and for --help and --version, which need no display.
window_wanted() {
  local arg
  for arg in "$@"; do
    case $arg in -h | --help | --version) return 0 ;; esac
  done
  [ -n "${QT_QPA_PLATFORM:-}" ] || display_answers
}

# kxtfw scan, then kxtfw update, with kxtfw-gui's options; each command is shown
# before it runs. Ends with the status of the first one that fails, or update's.
terminal_flow() {
  local kxtfw=$1 arg shown=kxtfw command
  shift
  local -a options=()
  for arg in "$@"; do
    if [ "$arg" = --engineering ]; then
      echo "--engineering has no terminal form: the engineering functions are \`kxtfw rd\`." >&2
      continue
    fi
    options+=("$arg")
    shown+=" $(printf '%q' "$arg")"
  done
  for command in scan update; do
    echo "\$ $shown $command"
    "$kxtfw" "${options[@]}" "$command" || return
  done
}

if [ "${1:-}" = --target ]; then
  shift
  if window_wanted "$@"; then echo kxtfw-gui; else echo kxtfw; fi
  exit 0
fi
build=${1:?usage: launch.sh BUILD_DIR [ARGS...] | launch.sh --target [ARGS...]}
shift
if window_wanted "$@"; then
  exec "$build/gui/kxtfw-gui" "$@"
fi
echo "No display answers (DISPLAY, WAYLAND_DISPLAY): the window needs one (a desktop session, ssh -X, or Xvfb: xvfb-run -a scripts/run.sh ...; QT_QPA_PLATFORM=offscreen for screenshots); here is the same flow in the terminal." >&2
terminal_flow "$build/cli/kxtfw" "$@"
