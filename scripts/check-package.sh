#!/usr/bin/env bash
# CI: builds the Debian package (scripts/package.sh), with a firmware package of
# test images beside it, installs both on this machine with the packages they
# declare, and runs what it installed: kxtfw --version, the man pages through man,
# the desktop entry and metainfo as installed, the documentation, lintian's verdict
# on the package (no errors), and an emulated update on the
# installed example scenario with the installed firmware folder's image. The test
# firmware package is removed again at the end: its image is no vendor's. Needs
# root or sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "check-package: $*" >&2; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"$root/scripts/setup.sh" --package >&2

# The test image: the stand-in without its STAND-IN marker, one byte outside its
# checksum changed, so that a flash written from it shows where it came from.
work=$(mktemp -d)
firmware=$work/firmware
mkdir -p "$firmware/KXT850"
cp "$root/resources/firmware/KXT850/FW6701.bin" "$firmware/KXT850/"
printf '\x5a' | dd of="$firmware/KXT850/FW6701.bin" bs=1 seek=$((0xBFFC)) conv=notrunc status=none
printf 'Test images made by scripts/check-package.sh; not for real enclosures.\n' >"$firmware/copyright"
cleanup() {
  "${sudo[@]}" dpkg --purge kxtfw-firmware >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

debs=$("$root/scripts/package.sh" --firmware "$firmware")
deb=$(sed -n 1p <<<"$debs")
firmware_deb=$(sed -n 2p <<<"$debs")
[ -f "$deb" ] || fail "scripts/package.sh made no package"
[ -f "$firmware_deb" ] || fail "scripts/package.sh --firmware made no firmware package"
[ "$(basename "$firmware_deb")" = "kxtfw-firmware_$(dpkg-deb -f "$deb" Version)_all.deb" ] ||
  fail "the firmware package is called $(basename "$firmware_deb")"
[ "$(dpkg-deb -f "$firmware_deb" Depends)" = kxtfw ] || fail "the firmware package does not depend on kxtfw"
dpkg-deb -c "$firmware_deb" | grep ' \./usr/lib/firmware/kxtfw/KXT850/FW6701\.bin$' >/dev/null ||
  fail "the firmware package does not hold usr/lib/firmware/kxtfw/KXT850/FW6701.bin"
step "lintian $(basename "$deb")"
# Errors fail the check; warnings are shown for the record.
lintian_report=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
[ -z "$lintian_report" ] || echo "$lintian_report" >&2
! grep -q '^E: ' <<<"$lintian_report" || fail "lintian reports errors"

# Minimal images leave man pages out of every package (a dpkg path-exclude); not
# ours, nor the folder that holds them.
log="$root/build-package/install.log"
install_packages() {  # APT-GET-OPTIONS... -- PACKAGE-FILES...
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 -o DPkg::Options::=--path-include=/usr/share/man/man1 \
    -o DPkg::Options::=--path-include='/usr/share/man/man1/kxtfw*' "$@" >"$log" 2>&1 \
    || fail "installing $* failed: $(cat "$log")"
}

# A build of an earlier commit, installed first, must be replaced by this one
# without --reinstall: the same files under the version every build had before
# builds were numbered, which any numbered build must be newer than.
built_version=$(dpkg-deb -f "$deb" Version)
older_version=${built_version%%+git*}
[ "$older_version" != "$built_version" ] || fail "the package's version $built_version carries no build number"
step "installing an older build ($older_version), then $deb over it"
older=$work/older
dpkg-deb -R "$deb" "$older"
sed -i "s/^Version: .*/Version: $older_version/" "$older/DEBIAN/control"
older_deb=$work/kxtfw_${older_version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$older" "$older_deb" >/dev/null
install_packages --allow-downgrades "$older_deb"
[ "$(dpkg-query -W -f '${Version}' kxtfw)" = "$older_version" ] || fail "the older build did not install"
install_packages "$deb" "$firmware_deb"
version=$(dpkg-query -W -f '${Version}' kxtfw)
[ "$version" = "$built_version" ] ||
  fail "installing $deb over the older build left version $version installed: $(cat "$log")"

step "kxtfw --version"
[ "$(command -v kxtfw)" = /usr/bin/kxtfw ] || fail "kxtfw is $(command -v kxtfw || echo missing)"
first=$(kxtfw --version | head -n 1) || fail "kxtfw --version failed"
[ "$first" = "kxtfw $version" ] || fail "kxtfw --version says '$first', the package is $version"
gui_first=$(env -u DISPLAY -u WAYLAND_DISPLAY kxtfw-gui --version | head -n 1) \
  || fail "kxtfw-gui --version failed: its libraries are missing?"
[ "$gui_first" = "kxtfw-gui $version" ] || fail "kxtfw-gui --version says '$gui_first'"

installed_image=/usr/lib/firmware/kxtfw/KXT850/FW6701.bin
cmp -s "$installed_image" "$firmware/KXT850/FW6701.bin" || fail "$installed_image is not the test image"
kxtfw --version | grep -xF "  KXT850/FW6701, 49408 bytes, SHA-256 $(sha256sum "$installed_image" | cut -d' ' -f1), $installed_image" >/dev/null ||
  fail "kxtfw --version does not name the installed image: $(kxtfw --version)"

step "man -w kxtfw kxtfw-gui"
for page in kxtfw kxtfw-gui; do
  [ -s "/usr/share/man/man1/$page.1.gz" ] || fail "/usr/share/man/man1/$page.1.gz is not installed"
  found=$(man -w "$page") || fail "man does not find $page"
  [ "$found" = "/usr/share/man/man1/$page.1.gz" ] || fail "man finds $page at $found"
done

step "documentation and man kxtfw"
doc=/usr/share/doc/kxtfw
for file in json.md kxtfw.schema.json backups.md helper.md emulator.md recording.md fleet.md copyright changelog.gz; do
  [ -s "$doc/$file" ] || fail "$doc/$file is not installed"
done
manual=$(MANWIDTH=200 man kxtfw 2>/dev/null) || fail "man kxtfw failed"
for word in polkit XDG_STATE_HOME "$doc/json.md"; do
  grep -qF -- "$word" <<<"$manual" || fail "man kxtfw does not mention $word"
done

step "desktop entry and metainfo"
hints=$(desktop-file-validate /usr/share/applications/org.kxtfw.kxtfw.desktop 2>&1) \
  || fail "desktop entry: $hints"
[ -z "$hints" ] || fail "desktop entry: $hints"
report=$(appstreamcli validate --no-net --strict /usr/share/metainfo/org.kxtfw.kxtfw.metainfo.xml 2>&1) \
  || fail "metainfo: $report"

step "emulated update on the installed example, with the installed firmware folder's image"
# The backup taken before the write goes into the scratch folder, not this user's home.
(cd "$work" && XDG_STATE_HOME="$work/state" kxtfw --emulate /usr/share/kxtfw/examples/kxt850.json \
  --save-flash "$work/flash" update --yes) >"$work/update.log" 2>&1 ||
  fail "the emulated update failed: $(cat "$work/update.log")"
ls "$work"/state/kxtfw/backups/emulated/*.json >/dev/null 2>&1 || fail "the installed kxtfw kept no backup"
[ "$(od -An -tx1 -j $((0xBFFC)) -N1 "$work/flash/kxt850.bin" | tr -d ' ')" = 5a ] ||
  fail "the emulated update did not write the installed firmware folder's image"

step "ansible-doc kavrix.kxtfw.kxtfw_update and a playbook on the installed collection"
# No ANSIBLE_COLLECTIONS_PATH: the collection is found where the package put it.
ansible_env=(env -u ANSIBLE_COLLECTIONS_PATH HOME="$work" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp"
  ANSIBLE_REMOTE_TEMP="$work/ansible-tmp" ANSIBLE_NOCOLOR=1)
(cd "$work" && "${ansible_env[@]}" ansible-doc kavrix.kxtfw.kxtfw_update) >"$work/ansible-doc.txt" 2>&1 ||
  fail "ansible-doc kavrix.kxtfw.kxtfw_update failed: $(cat "$work/ansible-doc.txt")"
grep -q '/usr/share/ansible/collections/ansible_collections/kavrix/kxtfw/plugins/modules/kxtfw_update.py' \
  "$work/ansible-doc.txt" || fail "ansible-doc does not show the installed module: $(head -n 3 "$work/ansible-doc.txt")"
mkdir -m 0700 "$work/ansible-backups"
cat >"$work/fleet.yml" <<PLAYBOOK
- name: An emulated host updated once, then current
  hosts: localhost
  connection: local
  gather_facts: false
  vars:
    ansible_python_interpreter: /usr/bin/python3
    emulated: &emulated
      emulate: /usr/share/kxtfw/examples/kxt850.json
      emulate_state: $work/ansible-state
      backups_dir: $work/ansible-backups
  tasks:
    - name: Update
      kavrix.kxtfw.kxtfw_update: *emulated
      register: first
    - name: Update again
      kavrix.kxtfw.kxtfw_update: *emulated
      register: second
    - name: Gather the facts
      kavrix.kxtfw.kxtfw_info: *emulated
    - name: Judge
      ansible.builtin.assert:
        that:
          - first.changed and first.bridges[0].outcome == 'updated'
          - first.bridges[0].backup.sha256 | length == 64
          - not second.changed and second.bridges[0].outcome == 'current'
          - ansible_facts.kxtfw.finding == 'already-updated'
PLAYBOOK
(cd "$work" && "${ansible_env[@]}" ansible-playbook -i localhost, "$work/fleet.yml") >"$work/playbook.log" 2>&1 ||
  fail "the playbook on the installed collection failed: $(cat "$work/playbook.log")"
step "ok: kxtfw $version installed from $(basename "$deb")"
