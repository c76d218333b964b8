#!/usr/bin/env bash
# CI: builds the Debian package (scripts/package.sh), installs it on this machine
# with the packages it declares, and runs what it installed: kxtfw --version, the
# man pages through man, the desktop entry and metainfo as installed, and an
# emulated update on the installed example scenario. Needs root or sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "check-package: $*" >&2; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

deb=$("$root/scripts/package.sh")
[ -f "$deb" ] || fail "scripts/package.sh made no package"
step "installing $deb"
# Minimal images leave man pages out of every package (a dpkg path-exclude); not
# ours, nor the folder that holds them.
log="$root/build-package/install.log"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --reinstall \
  --no-install-recommends -o DPkg::Lock::Timeout=600 \
  -o DPkg::Options::=--path-include=/usr/share/man/man1 \
  -o DPkg::Options::=--path-include='/usr/share/man/man1/kxtfw*' "$deb" >"$log" 2>&1 \
  || fail "installing failed: $(cat "$log")"
version=$(dpkg-query -W -f '${Version}' kxtfw)

step "kxtfw --version"
[ "$(command -v kxtfw)" = /usr/bin/kxtfw ] || fail "kxtfw is $(command -v kxtfw || echo missing)"
first=$(kxtfw --version | head -n 1) || fail "kxtfw --version failed"
[ "$first" = "kxtfw $version" ] || fail "kxtfw --version says '$first', the package is $version"
gui_first=$(env -u DISPLAY -u WAYLAND_DISPLAY kxtfw-gui --version | head -n 1) \
  || fail "kxtfw-gui --version failed: its libraries are missing?"
[ "$gui_first" = "kxtfw-gui $version" ] || fail "kxtfw-gui --version says '$gui_first'"

step "man -w kxtfw kxtfw-gui"
for page in kxtfw kxtfw-gui; do
  [ -s "/usr/share/man/man1/$page.1.gz" ] || fail "/usr/share/man/man1/$page.1.gz is not installed"
  found=$(man -w "$page") || fail "man does not find $page"
  [ "$found" = "/usr/share/man/man1/$page.1.gz" ] || fail "man finds $page at $found"
done

step "desktop entry and metainfo"
hints=$(desktop-file-validate /usr/share/applications/org.kxtfw.kxtfw.desktop 2>&1) \
  || fail "desktop entry: $hints"
[ -z "$hints" ] || fail "desktop entry: $hints"
report=$(appstreamcli validate --no-net --strict /usr/share/metainfo/org.kxtfw.kxtfw.metainfo.xml 2>&1) \
  || fail "metainfo: $report"

step "emulated update on the installed example"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The backup taken before the write goes into the scratch folder, not this user's home.
(cd "$work" && XDG_STATE_HOME="$work/state" kxtfw --emulate /usr/share/kxtfw/examples/kxt850.json \
  update --yes) >"$work/update.log" 2>&1 || fail "the emulated update failed: $(cat "$work/update.log")"
ls "$work"/state/kxtfw/backups/*.json >/dev/null 2>&1 || fail "the installed kxtfw kept no backup"
step "ok: kxtfw $version installed from $(basename "$deb")"
