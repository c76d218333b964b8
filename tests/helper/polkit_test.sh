#!/usr/bin/env bash
# kxtfw-helper behind a real polkit. Starts a system bus and polkitd (or uses the
# ones already running), copies the built helper into a folder of its own that the
# test users may enter (the checkout may sit in a folder only its owner enters),
# installs the policy for that copy (its two actions under ids of their own, so an
# installed kxtfw is left alone) and rules for three test users: a reader allowed
# only org.kxtfw.read-bridge, an updater allowed both actions, a stranger allowed
# neither. With no terminal and no agent, a user the rules do not allow is refused.
# Shows: the reader's read-only helper answers a read and refuses an erase, and the
# reader cannot start the update helper; the updater's update helper takes the
# erase; the stranger starts neither.
# Removes what it installed and stops what it started. Needs root; fails with the
# reason when it cannot set this up.
#
# usage: polkit_test.sh HELPER PROBE POLICY_TEMPLATE
set -uo pipefail

fail() {
  echo "helper_polkit: $*" >&2
  exit 1
}

[ $# -eq 3 ] || fail "usage: polkit_test.sh HELPER PROBE POLICY_TEMPLATE"
built_helper=$(realpath "$1") || fail "no helper at $1"
probe=$(realpath "$2") || fail "no probe at $2"
policy_source=$3
polkitd=/usr/lib/polkit-1/polkitd
read_action=org.kxtfw.read-bridge.test
update_action=org.kxtfw.update-firmware.test

[ "$(id -u)" -eq 0 ] || fail "must run as root: it installs a polkit policy and rule and starts polkitd"
for tool in dbus-daemon dbus-send pkexec pkaction setsid su useradd userdel; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --tests installs polkitd, pkexec and dbus)"
done
[ -x "$polkitd" ] || fail "$polkitd is missing (scripts/setup.sh --tests installs polkitd)"
pkexec=$(command -v pkexec)
setsid=$(command -v setsid)
[ -u "$pkexec" ] || fail "$pkexec is not setuid root"
[ -f "$policy_source" ] || fail "no policy at $policy_source"

reader=kxtpk$$r
updater=kxtpk$$u
stranger=kxtpk$$s
policy_file=/usr/share/polkit-1/actions/org.kxtfw.test-$$.policy
rules_file=/etc/polkit-1/rules.d/50-kxtfw-test-$$.rules
bus_pid=
polkitd_pid=
staging=

stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

cleanup() {
  [ -n "$polkitd_pid" ] && stop "$polkitd_pid"
  if [ -n "$bus_pid" ]; then
    stop "$bus_pid"
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
  fi
  rm -f "$policy_file" "$rules_file"
  [ -n "$staging" ] && rm -rf "$staging"
  for user in "$reader" "$updater" "$stranger"; do
    userdel "$user" 2>/dev/null
  done
}
trap cleanup EXIT

bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}

polkit_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
    grep -q "boolean true"
}

# Polls `check` for up to a minute: polkitd starts its JavaScript engine first,
# which takes many seconds on a loaded CI machine.
wait_for() {
  local check=$1 deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$check" && return 0
    sleep 0.1
  done
  return 1
}

actions_known() {
  pkaction --action-id "$read_action" >/dev/null 2>&1 &&
    pkaction --action-id "$update_action" >/dev/null 2>&1
}

for user in "$reader" "$updater" "$stranger"; do
  useradd --system --no-create-home --shell /bin/sh "$user" || fail "cannot add the user $user"
done

# What the test users run lives in a folder the test makes for them: pkexec
# checks the program's path as the calling user.
staging=$(mktemp -d /tmp/kxtfw-polkit.XXXXXX) || fail "cannot make a folder for the helper"
chmod 755 "$staging"
helper=$staging/kxtfw-helper
install -m 755 "$built_helper" "$helper" || fail "cannot copy the helper into $staging"

grep -q "_keep" "$policy_source" && fail "the policy keeps an authorisation (_keep): $policy_source"
sed -e "s/id=\"\(org\.kxtfw\.[a-z-]*\)\"/id=\"\1.test\"/" \
  -e "s|@KXT_HELPER_EXEC_PATH@|$helper|" "$policy_source" >"$policy_file" ||
  fail "cannot install the policy as $policy_file"
for id in "$read_action" "$update_action"; do
  grep -q "id=\"$id\"" "$policy_file" || fail "the policy names no action ${id%.test}"
done
cat >"$rules_file" <<RULES || fail "cannot install the rules as $rules_file"
polkit.addRule(function(action, subject) {
    if (action.id == "$read_action" && (subject.user == "$reader" || subject.user == "$updater")) {
        return polkit.Result.YES;
    }
    if (action.id == "$update_action" && subject.user == "$updater") {
        return polkit.Result.YES;
    }
});
RULES
chmod 644 "$policy_file" "$rules_file"

if ! bus_answers; then
  mkdir -p /run/dbus
  rm -f /run/dbus/pid
  bus_pid=$(dbus-daemon --system --fork --print-pid) || fail "cannot start a system bus (dbus-daemon --system)"
  wait_for bus_answers || fail "the system bus started (pid $bus_pid) but does not answer"
fi
if ! polkit_answers; then
  "$polkitd" --no-debug &
  polkitd_pid=$!
  wait_for polkit_answers || fail "polkitd (pid $polkitd_pid) did not take its name on the system bus"
fi
# A polkitd that was already running reads new actions and rules when they change.
wait_for actions_known || fail "polkitd does not know the actions $read_action and $update_action from $policy_file"

# pkaction --verbose: each action's message, defaults and annotations.
expect_action() {
  local id=$1 details
  shift
  details=$(pkaction --action-id "$id" --verbose)
  for expected in "$@"; do
    grep -qE -- "$expected" <<<"$details" || fail "the action $id lacks \"$expected\":
$details"
  done
}
path_annotation="org\.freedesktop\.policykit\.exec\.path -> $helper\$"
expect_action "$read_action" "implicit any: +auth_admin\$" "implicit inactive: +auth_admin\$" \
  "implicit active: +yes\$" "$path_annotation" \
  "org\.freedesktop\.policykit\.exec\.argv1 -> --read-only\$"
expect_action "$update_action" \
  "message: +Authentication is required to update the firmware of a USB disk enclosure" \
  "implicit any: +auth_admin\$" "implicit inactive: +no\$" "implicit active: +auth_admin\$" \
  "$path_annotation" "org\.freedesktop\.policykit\.exec\.argv1 -> --update\$"

# The requests are for /dev/null: a helper that takes the command goes on to read
# sysfs and refuses the node, a deterministic answer that only a running helper
# gives. setsid leaves pkexec no terminal to ask a password on.
# usage: ask USER [--erase] [HELPER_ARGUMENT]
ask() {
  local user=$1 erase=()
  [ "${2:-}" = --erase ] && erase=(--erase) && shift
  "$probe" "${erase[@]}" /dev/null "$setsid" -w su "$user" -s /bin/sh -c "$pkexec $helper ${2:-}" 2>&1
}
node_refused="refused=1 errno=EPERM reason=/dev/null: neither an sg node nor the node of a disk"
read_only_refused="refused=1 errno=EINVAL reason=EraseFlashSector FF 04 14 01 00 00 00 00 00 00 00 00 changes the device; this helper was started to read only"
not_authorised="errno=EKEYREJECTED reason=authorisation refused"

# expect WHAT ANSWER ASK_ARGUMENTS...
expect() {
  local what=$1 answer=$2 got
  shift 2
  got=$(ask "$@")
  grep -qF -- "$answer" <<<"$got" || fail "$what: expected \"$answer\", got:
$got"
}
expect "the reader's read-only helper, a read" "$node_refused" "$reader" --read-only
expect "the reader's read-only helper, an erase" "$read_only_refused" "$reader" --erase --read-only
expect "the reader, the update helper" "$not_authorised" "$reader" --erase --update
expect "the updater's update helper, an erase" "$node_refused" "$updater" --erase --update
expect "the updater's read-only helper, an erase" "$read_only_refused" "$updater" --erase --read-only
expect "the stranger, the read-only helper" "$not_authorised" "$stranger" --read-only
expect "the stranger, the update helper" "$not_authorised" "$stranger" --erase --update

echo "helper_polkit: $reader read and was refused the update; $updater updated; $stranger was refused both"
