#!/usr/bin/env bash
# kxtfw-helper behind a real polkit. Starts a system bus and polkitd (or uses the
# ones already running), copies the built helper into a folder of its own that the
# test users may enter (the checkout may sit in a folder only its owner enters),
# installs the policy for that copy (its own action id, so an installed kxtfw is
# left alone) and a rule that lets one test user run it without a password. That user's pkexec must start the helper, which answers
# a request; a user the rule does not name must be refused without it running.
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
action=org.kxtfw.update-firmware.test
message="Authentication is required to update the firmware of a USB disk enclosure"

[ "$(id -u)" -eq 0 ] || fail "must run as root: it installs a polkit policy and rule and starts polkitd"
for tool in dbus-daemon dbus-send pkexec pkaction setsid su useradd userdel; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs polkitd, pkexec and dbus)"
done
[ -x "$polkitd" ] || fail "$polkitd is missing (scripts/setup.sh installs polkitd)"
pkexec=$(command -v pkexec)
setsid=$(command -v setsid)
[ -u "$pkexec" ] || fail "$pkexec is not setuid root"
[ -f "$policy_source" ] || fail "no policy at $policy_source"

allowed=kxtpk$$a
refused=kxtpk$$b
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
  userdel "$allowed" 2>/dev/null
  userdel "$refused" 2>/dev/null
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

action_known() {
  pkaction --action-id "$action" >/dev/null 2>&1
}

useradd --system --no-create-home --shell /bin/sh "$allowed" || fail "cannot add the user $allowed"
useradd --system --no-create-home --shell /bin/sh "$refused" || fail "cannot add the user $refused"

# What the test users run lives in a folder the test makes for them: pkexec
# checks the program's path as the calling user.
staging=$(mktemp -d /tmp/kxtfw-polkit.XXXXXX) || fail "cannot make a folder for the helper"
chmod 755 "$staging"
helper=$staging/kxtfw-helper
install -m 755 "$built_helper" "$helper" || fail "cannot copy the helper into $staging"

sed -e "s/id=\"org\.kxtfw\.update-firmware\"/id=\"$action\"/" \
  -e "s|@KXT_HELPER_EXEC_PATH@|$helper|" "$policy_source" >"$policy_file" ||
  fail "cannot install the policy as $policy_file"
grep -q "id=\"$action\"" "$policy_file" || fail "the policy names no action org.kxtfw.update-firmware"
cat >"$rules_file" <<RULES || fail "cannot install the rule as $rules_file"
polkit.addRule(function(action, subject) {
    if (action.id == "$action" && subject.user == "$allowed") {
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
wait_for action_known || fail "polkitd does not know the action $action from $policy_file"

details=$(pkaction --action-id "$action" --verbose)
for expected in "message: +$message" "implicit any: +auth_admin_keep" \
  "implicit inactive: +auth_admin_keep" "implicit active: +auth_admin_keep" \
  "org\.freedesktop\.policykit\.exec\.path -> $helper\$"; do
  grep -qE -- "$expected" <<<"$details" || fail "the action lacks \"$expected\":
$details"
done

# The request is for /dev/null: the helper reads sysfs and refuses it, a
# deterministic answer that only a running helper gives. setsid leaves pkexec no
# terminal to ask a password on.
ask() {
  "$probe" /dev/null "$setsid" -w su "$1" -s /bin/sh -c "$pkexec $helper"
}

allowed_answer=$(ask "$allowed" 2>&1)
grep -qF "refused=1 errno=EPERM reason=/dev/null: neither an sg node nor the node of a disk" \
  <<<"$allowed_answer" || fail "the helper run by $allowed through pkexec did not answer as expected:
$allowed_answer"

refused_answer=$(ask "$refused" 2>&1)
grep -qF "errno=EKEYREJECTED reason=authorisation refused" <<<"$refused_answer" ||
  fail "a user the rule does not allow was not refused:
$refused_answer"

echo "helper_polkit: $allowed ran the helper through pkexec; $refused was refused"
