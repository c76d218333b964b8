#!/usr/bin/env bash
# The bash completion of kxtfw, under bash-completion, against the built program:
# commands and options at each level, values of options, and positionals; where a
# device is expected, the numbers `kxtfw list` gives and the /dev/sg* nodes.
set -euo pipefail
kxtfw=$(realpath "$1")
source_dir=$(cd "$2" && pwd)
completion=/usr/share/bash-completion/bash_completion
[ -r "$completion" ] || { echo "FAIL: bash-completion is needed (apt-get install bash-completion)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/stub" "$work/files/saved"
ln -s "$kxtfw" "$work/bin/kxtfw"
touch "$work/files/scenario.json" "$work/files/notes.txt" "$work/files/saved.txt"
cp "$source_dir/examples/kxt850.json" "$work/files/one.json"
cp "$source_dir/tests/cli/crowded.json" "$work/files/crowded.json"
# The machine's own sg nodes, which every device completion offers besides numbers.
nodes=$(compgen -G '/dev/sg*' | paste -sd ' ' || true)
# A kxtfw whose help has an option that takes a directory.
cat >"$work/stub/kxtfw" <<'HELP'
#!/bin/sh
printf 'Usage: kxtfw [OPTIONS]\n\nOptions:\n  --into DIR                  Write into DIR\n'
HELP
chmod +x "$work/stub/kxtfw"

# Each case: the line typed so far | the completions: exactly these words, or
# "+" and words among them, or "-" and words that must not be among them (the
# commands gain options over time, so most cases name what must be there).
cases=(
  "kxtfw |+identify list inspect dump scan update rd"
  "kxtfw |---help --emulate"
  "kxtfw s|scan"
  "kxtfw --|+--help --version --emulate --trace --save-flash --verbose"
  "kxtfw --|-identify"
  "kxtfw --emulate scenario.|scenario.json"
  "kxtfw --emulate=scenario.|scenario.json"
  "kxtfw -v --emulate scenario.json up|update"
  "kxtfw --emulate scenario.json update --|+--device --yes"
  "kxtfw --emulate scenario.json update --|---emulate --firmware-size"
  "kxtfw update --device |-notes.txt scenario.json 1"
  "kxtfw --emulate one.json update --device |1${nodes:+ $nodes}"
  "kxtfw --emulate=one.json update --device |1${nodes:+ $nodes}"
  "kxtfw --emulate crowded.json restore --device |+1 2 9 16 $nodes"
  "kxtfw --emulate crowded.json restore --device |-17 0 notes.txt"
  "kxtfw --emulate crowded.json restore --device 1|1 10 11 12 13 14 15 16"
  "kxtfw --emulate crowded.json rd --device |+1 16 $nodes"
  "kxtfw --emulate one.json identify |1${nodes:+ $nodes}"
  "kxtfw --emulate one.json dump -o notes.txt |1${nodes:+ $nodes}"
  "kxtfw restore no|notes.txt"
  "kxtfw rd |+update erase backup"
  "kxtfw rd --page-size 4KB |+update erase backup"
  "kxtfw rd --page-size |32KB 16KB 8KB 4KB 2KB"
  "kxtfw rd --parallel-flash p|pmc"
  "kxtfw update --progress j|json"
  "kxtfw --trace scan |+identify list inspect dump scan update rd"
  "kxtfw rd --backup-file no|notes.txt"
  "kxtfw rd erase --|---firmware-size --device"
  "kxtfw rd erase --|+--yes"
  "kxtfw rd update --|+--yes"
  "kxtfw rd backup --|---yes"
  "kxtfw dump -o no|notes.txt"
  "kxtfw inspect sc|scenario.json"
  "kxtfw --trace no|notes.txt"
)

cd "$work/files"
failures=0
check() {
  local bin=$1 line=${2%%|*} expected=${2#*|} got
  got=$(PATH="$bin:$PATH" bash -c '
    source "$1"
    source "$2"
    COMP_LINE=$3
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _kxtfw kxtfw "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"' _ "$completion" "$source_dir/packaging/bash-completion/kxtfw" "$line")
  local word wrong=
  case $expected in
  +*) for word in ${expected#+}; do [[ " $got " == *" $word "* ]] || wrong=1; done ;;
  -*) for word in ${expected#-}; do [[ " $got " != *" $word "* ]] || wrong=1; done ;;
  *) [ "$got" = "$expected" ] || wrong=1 ;;
  esac
  if [ -n "$wrong" ]; then
    echo "FAIL: '$line' completes to '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
}
for case in "${cases[@]}"; do
  check "$work/bin" "$case"
done
check "$work/stub" "kxtfw --into sa|saved"
[ "$failures" = 0 ] || exit 1
echo "completion ok"
