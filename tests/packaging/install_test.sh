#!/usr/bin/env bash
# What `cmake --install` puts on a system: the programs, the desktop entry and
# AppStream metainfo (valid, and named after the same id, its newest release this
# version, with screenshots), the documentation and copyright, the icon, the bash
# completion, the example scenario and the man pages, which describe every
# command's options and name the installed example where it is installed; the
# privileged helper and the polkit action that names it where the front ends
# start it, while the desktop entry starts the window itself, as the user.
set -euo pipefail
build=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >"$stage/install.log" || fail "$(cat "$stage/install.log")"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")

id=org.kxtfw.kxtfw
example=share/kxtfw/examples/kxt850.json
for file in bin/kxtfw bin/kxtfw-gui share/applications/$id.desktop \
  share/metainfo/$id.metainfo.xml share/bash-completion/completions/kxtfw "$example" \
  share/man/man1/kxtfw.1.gz share/man/man1/kxtfw-gui.1.gz; do
  [ -s "$stage/$file" ] || fail "$file is not installed"
done

desktop="$stage/share/applications/$id.desktop"
hints=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop entry: $hints"
[ -z "$hints" ] || fail "desktop entry: $hints"
appstreamcli validate-tree --no-net --strict "$stage" >"$stage/validate.log" 2>&1 \
  || fail "metainfo: $(cat "$stage/validate.log")"
[ "$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$stage/share/metainfo/$id.metainfo.xml")" = "$id" ] \
  || fail "the metainfo's id is not $id"
version=$("$stage/bin/kxtfw" --version | head -n 1 | cut -d ' ' -f 2)
metainfo="$stage/share/metainfo/$id.metainfo.xml"
# A build's version is its release's, then +git<commits>.<commit>.
[ "$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")" = "${version%%+git*}" ] ||
  fail "the metainfo's newest release is not that of $version"
[ "$(xmllint --xpath 'count(//screenshots/screenshot/image)' "$metainfo")" -ge 1 ] ||
  fail "the metainfo has no screenshots"

# The Ansible collection where Debian's ansible finds it, without its tests.
collection=share/ansible/collections/ansible_collections/kavrix/kxtfw
for file in galaxy.yml meta/runtime.yml plugins/module_utils/kxtfw.py plugins/modules/kxtfw_info.py \
  plugins/modules/kxtfw_update.py plugins/modules/kxtfw_restore.py; do
  [ -s "$stage/$collection/$file" ] || fail "$collection/$file is not installed"
done
[ ! -e "$stage/$collection/tests" ] || fail "the collection's tests are installed"

# The documentation, where Debian keeps it: the JSON format and schema, backups,
# the helper and polkit, the emulator; a machine-readable copyright; the changelog.
doc=share/doc/kxtfw
for file in json.md kxtfw.schema.json backups.md helper.md emulator.md copyright changelog.gz; do
  [ -s "$stage/$doc/$file" ] || fail "$doc/$file is not installed"
done
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$stage/$doc/kxtfw.schema.json" ||
  fail "$doc/kxtfw.schema.json is not JSON"
head -n 1 "$stage/$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$doc/copyright is not in Debian's machine-readable format"
grep -qx 'Files: \*' "$stage/$doc/copyright" || fail "$doc/copyright has no paragraph for every file"
[ "$(zcat "$stage/$doc/changelog.gz" | head -n 1 | sed -n 's/^kxtfw (\([^)]*\)).*/\1/p')" = "$version" ] ||
  fail "the changelog's newest entry is not $version"
for action in org.kxtfw.read-bridge org.kxtfw.update-firmware pkexec; do
  grep -qF "$action" "$stage/$doc/helper.md" || fail "$doc/helper.md does not name $action"
done

icon=$(sed -n 's/^Icon=//p' "$desktop")
compgen -G "$stage/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "no icon $icon"

exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "${exec_line%% *}" = kxtfw-gui ] || fail "the desktop entry starts \"$exec_line\", not the window as the user"
helper=$(sed -n 's/^CMAKE_INSTALL_LIBEXECDIR:PATH=//p' "$build/CMakeCache.txt")/kxtfw-helper
policy=share/polkit-1/actions/org.kxtfw.policy
[ -x "$stage/$helper" ] || fail "$helper is not installed"
xmllint --noout "$stage/$policy" 2>"$stage/policy.log" || fail "$policy: $(cat "$stage/policy.log")"
# Two actions, one per argument of the helper: looking asks no password at the
# desk, changing always asks, and no authorisation is kept.
policy_value() {
  xmllint --xpath "string(//action[@id=\"$1\"]/$2)" "$stage/$policy"
}
! grep -q "_keep" "$stage/$policy" || fail "$policy keeps an authorisation (_keep)"
for action in "org.kxtfw.read-bridge --read-only yes auth_admin auth_admin" \
  "org.kxtfw.update-firmware --update auth_admin no auth_admin"; do
  read -r id argument active inactive any <<<"$action"
  exec_path=$(policy_value "$id" 'annotate[@key="org.freedesktop.policykit.exec.path"]')
  [ "$exec_path" = "$prefix/$helper" ] || fail "the polkit action $id names \"$exec_path\", not $prefix/$helper"
  [ "$(policy_value "$id" 'annotate[@key="org.freedesktop.policykit.exec.argv1"]')" = "$argument" ] ||
    fail "the polkit action $id is not for kxtfw-helper $argument"
  [ "$(policy_value "$id" defaults/allow_active)" = "$active" ] &&
    [ "$(policy_value "$id" defaults/allow_inactive)" = "$inactive" ] &&
    [ "$(policy_value "$id" defaults/allow_any)" = "$any" ] ||
    fail "the polkit action $id does not default to $active/$inactive/$any (active/inactive/any)"
done
for program in bin/kxtfw bin/kxtfw-gui; do
  [ ! -e "$stage/$program" ] || grep -aqF "$prefix/$helper" "$stage/$program" ||
    fail "$program does not start the helper where it is installed"
done

# Every option and positional of a command's --help appears in its part of the
# man page: OPTIONS for the program itself, a sub-section per command.
kxtfw="$stage/bin/kxtfw"
page=$(zcat "$stage/share/man/man1/kxtfw.1.gz")
check_command() {
  local help part name sub
  help=$("$kxtfw" "$@" --help)
  if [ $# = 0 ]; then
    part=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' <<<"$page")
  else
    part=$(awk -v title=".SS \"kxtfw $*" '
      index($0, title) == 1 && substr($0, length(title) + 1, 2) == " [" { inside = 1; next }
      /^\.S[SH] / { inside = 0 }
      inside' <<<"$page")
  fi
  [ -n "$part" ] || fail "the man page has no part for kxtfw $*"
  for name in $(sed -n '/^Options:$/,/^$/s/^  \(-[^ ]*\).*/\1/p; /^Positionals:$/,/^$/s/^  \([^ ]*\).*/\1/p' \
    <<<"$help" | tr ',' '\n' | grep -vx -e -h -e --help); do
    grep -qF -- "${name//-/\\-}" <<<"$part" || fail "man kxtfw: 'kxtfw $*' lacks $name"
  done
  for sub in $(sed -n '/^Subcommands:$/,/^$/s/^  \([^ ]*\) .*/\1/p' <<<"$help"); do
    check_command "$@" "$sub"
  done
}
check_command

for program in kxtfw kxtfw-gui; do
  page=$(zcat "$stage/share/man/man1/$program.1.gz")
  version=$("$stage/bin/$program" --version | head -n 1)
  grep -q "^\.TH .*\"$version\"" <<<"$page" || fail "$program(1) is not of $version"
  grep -qF "${prefix//-/\\-}/${example//-/\\-}" <<<"$page" || fail "$program(1) does not name $prefix/$example"
  ! grep -qF "$build" <<<"$page" || fail "$program(1) names the build directory"
  for word in polkit 'org.kxtfw.update\-firmware' XDG_STATE_HOME '\-\-emulate' "${prefix//-/\\-}/${doc//-/\\-}/helper.md"; do
    grep -qF -- "$word" <<<"$page" || fail "$program(1) does not mention $word"
  done
done
# kxtfw(1) gives the environment, the files, the exit statuses, the helper, backups
# and restore, and examples.
page=$(zcat "$stage/share/man/man1/kxtfw.1.gz")
for section in ENVIRONMENT FILES '"EXIT STATUS"' EXAMPLES '"PRIVILEGES: THE HELPER AND POLKIT"' '"BACKUPS AND RESTORE"'; do
  grep -qx "\.SH $section" <<<"$page" || fail "kxtfw(1) has no section $section"
done
for word in 'kxtfw restore' 'kxtfw backups' HOME json.md; do
  grep -qF -- "$word" <<<"$page" || fail "kxtfw(1) does not mention $word"
done
grep -qF 'No display to open the window on' <(zcat "$stage/share/man/man1/kxtfw-gui.1.gz") ||
  fail "kxtfw-gui(1) does not give the status without a display"
echo "install ok"
