#!/usr/bin/env bash
# Each exit status of kxtfw, from the real program on emulated devices: one row a
# case, the status it must end with and the command line after "kxtfw". The
# statuses are the ones `kxtfw --help` documents, and no parser code (100 and up)
# reaches the shell.
set -euo pipefail
kxtfw=$1
source_dir=$2
source "${BASH_SOURCE%/*}/scratch.sh"

example="$source_dir/examples/kxt850.json"
image="$source_dir/resources/firmware/KXT850/FW6701.bin"
cat >none.json <<'JSON'
{"devices": []}
JSON
cat >stick.json <<'JSON'
{"devices": [{"id": "stick", "chip": "foreign"}]}
JSON
# The embedded image in the flash: already updated.
cat >current.json <<JSON
{"devices": [{"id": "kxt850", "chip": "kxt850",
  "flash": {"regions": [{"offset": "0", "file": "$image"}]}}]}
JSON
cat >failing.json <<'JSON'
{"devices": [{"id": "kxt850", "chip": "kxt850",
  "flash": {"regions": [{"offset": "0xC0FE", "text": "KX"}]},
  "faults": [{"command": "WriteFlashBlock", "occurrence": 0}]}]}
JSON
cat >locked.json <<'JSON'
{"devices": [{"id": "locked", "chip": "kxt850", "rawIoDenied": true}]}
JSON
head -c 100 /dev/zero >broken.bin

# The documented table names exactly the statuses used below, in the help and
# in the README alike.
help=$("$kxtfw" --help)
documented=$(sed -n '/^Exit status:$/,$s/^  \([0-9][0-9]*\) \([a-z-]*\) .*/\1 \2/p' <<<"$help")
[ "$documented" = $'0 success\n1 failure\n2 usage\n3 nothing-to-do\n4 permission\n129 hang-up\n130 interrupted\n143 terminated' ] \
  || fail "kxtfw --help documents: $documented"
readme=$(sed -n 's/^| \([0-9][0-9]*\) | \([a-z-]*\) |.*/\1 \2/p' "$source_dir/README.md")
[ "$readme" = "$documented" ] || fail "the README's table differs from kxtfw --help: $readme"

cases=(
  "0|--emulate $example scan"
  "0|--emulate $example update --yes"
  "0|--emulate $example list"
  "0|inspect --embedded KXT850/FW6701"
  "0|--help"
  "0|--version"
  "1|--emulate failing.json update --yes"
  "1|inspect broken.bin"
  "1|inspect no-such-image.bin"
  "1|--emulate $example dump -o missing-folder/flash.bin"
  "2|"
  "2|--bogus"
  "2|scan extra"
  "2|--emulate absent.json scan"
  "2|--emulate $example update --device 2 --yes"
  "2|--emulate $example update --device 99999999999999999999 --yes"
  "2|--emulate $example update"
  "2|--emulate $example dump -o flash.bin --length 65537"
  "2|inspect --embedded KXT850/FW9999"
  "2|rd --page-size 3KB backup"
  "3|--emulate none.json scan"
  "3|--emulate none.json update --yes"
  "3|--emulate stick.json update --yes"
  "3|--emulate current.json scan"
  "3|--emulate current.json update --yes"
  "4|--emulate locked.json scan"
  "4|--emulate locked.json update --yes"
  "4|--emulate $source_dir/tests/cli/mixed.json list"
)
failures=0
for case in "${cases[@]}"; do
  expected=${case%%|*}
  read -ra args <<<"${case#*|}"
  status=0
  "$kxtfw" "${args[@]}" </dev/null >out.txt 2>err.txt || status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL: kxtfw ${args[*]}: exit status $status, expected $expected" >&2
    sed 's/^/  /' out.txt err.txt >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] || exit 1
echo "exit statuses ok"
