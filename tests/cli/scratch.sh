# Sourced by the command-line tests: a scratch folder that goes at exit and is the
# working folder, backups kept in it instead of the user's home folder, and `fail`.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/state"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
