#!/usr/bin/env python3
"""The kavrix.kxtfw collection run by Debian's ansible-playbook on three local hosts,
each with its own emulated scenario and state folder: a KXT850 that needs the update,
a KXT861 already current, a KXT850 whose writes fail.

Check mode writes nothing; the real run updates host 1, leaves host 2 ok and fails
host 3 with kxtfw's reason, its flash as it was or backed up; the same run again
changes nothing; kxtfw_info's facts are kxtfw scan's; a restore of host 1's backup
brings its first flash back, and a second restore writes nothing. Refused input is
said plainly.

Usage: fleet_test.py KXTFW SOURCE_DIR"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

kxtfw, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
here = os.path.join(source, "tests", "ansible")
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


for tool in ("ansible-playbook", "ansible-doc"):
    if shutil.which(tool) is None:
        sys.exit("FAIL: %s is not installed (Debian's ansible-core: scripts/setup.sh installs it)" % tool)

work = tempfile.mkdtemp(prefix="kxtfw-fleet-")
os.chdir(work)
# The collection as Debian's ansible finds an installed one, but from the tree.
collections = os.path.join(work, "collections")
os.makedirs(os.path.join(collections, "ansible_collections", "kavrix"))
os.symlink(os.path.join(source, "ansible"), os.path.join(collections, "ansible_collections", "kavrix", "kxtfw"))
environment = dict(os.environ,
                   HOME=work,
                   PATH=os.path.dirname(kxtfw) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                   XDG_STATE_HOME=os.path.join(work, "xdg"),
                   ANSIBLE_COLLECTIONS_PATH=collections,
                   ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(work, "tmp-remote"),
                   ANSIBLE_NOCOLOR="1",
                   ANSIBLE_RETRY_FILES_ENABLED="0",
                   ANSIBLE_FORKS="3",
                   ANSIBLE_PIPELINING="1")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write_json(path, value):
    with open(path, "w") as file:
        json.dump(value, file)


def run_kxtfw(host, *words):
    """kxtfw on a host's emulated enclosure, as the modules run it."""
    firmware = ["--firmware-dir", host["firmware_folder"]] if "firmware_folder" in host else []
    return subprocess.run([kxtfw, "--emulate", host["scenario"], "--emulate-state", host["state_folder"],
                           "--backups-dir", host["backups_folder"], *firmware, *words],
                          env=environment, capture_output=True, text=True)


# The hosts' enclosures.
kxt850 = os.path.join(source, "examples", "kxt850.json")
kxt861 = os.path.join(work, "kxt861.json")
write_json(kxt861, {"devices": [{"id": "kxt861", "chip": "kxt861", "vendor": "Kavrix", "product": "USB3 SATA Bridge",
                                 "flash": {"part": "MXIC", "regions": [
                                     {"offset": "0x0000", "random": 861, "length": 126},
                                     {"offset": "0x007E", "text": "KX"},
                                     {"offset": "0x0080", "random": 8610, "length": "0x8F80"}]}}]})
failing = os.path.join(work, "failing-writes.json")
with open(kxt850) as file:
    failing_scenario = json.load(file)
failing_scenario["devices"][0]["faults"] = [{"command": "WriteFlashBlock", "occurrence": 1, "onwards": True}]
write_json(failing, failing_scenario)

hosts = {}
for name, scenario, device in (("host1", kxt850, "kxt850"), ("host2", kxt861, "kxt861"), ("host3", failing, "kxt850")):
    folder = os.path.join(work, name)
    hosts[name] = dict(scenario=scenario, state_folder=os.path.join(folder, "state"),
                       backups_folder=os.path.join(folder, "backups"), device="emu:" + device,
                       flash=os.path.join(folder, "state", device + ".bin"))
    os.makedirs(folder)
    os.makedirs(hosts[name]["backups_folder"], mode=0o700)
# No KXT861 image is built in: host 2's comes from a firmware folder, the configuration
# block's "KX" and then code, as the emulated KXT861 asks for it.
kxt861_image = bytearray(os.urandom(0x9000))
kxt861_image[126:128] = b"KX"
hosts["host2"]["firmware_folder"] = os.path.join(work, "host2", "firmware")
os.makedirs(os.path.join(hosts["host2"]["firmware_folder"], "KXT861"))
with open(os.path.join(hosts["host2"]["firmware_folder"], "KXT861", "FW1802.bin"), "wb") as file:
    file.write(kxt861_image)

# Host 2 is brought up to date before the fleet sees it: its state keeps the new firmware.
status = run_kxtfw(hosts["host2"], "update", "--yes").returncode
check(status == 0, "preparing host 2: kxtfw update ended with %d" % status)
status = run_kxtfw(hosts["host2"], "scan").returncode
check(status == 3, "host 2's state did not keep its update: scan ended with %d, not 3" % status)
first_flash = {}
first_backups = {}
for name, host in hosts.items():
    run_kxtfw(host, "list")
    first_flash[name] = read(host["flash"])
    first_backups[name] = sorted(os.listdir(host["backups_folder"]))

results = os.path.join(work, "results")
os.makedirs(results)
stubs = os.path.join(work, "stubs")
# A kxtfw to come that reports a busy bridge: its documents as docs/json.md lays them out,
# with an error kind this one does not have yet.
document = {"schema": 1, "messages": [], "warnings": [], "files": [], "leftOut": 0, "permissionDenied": [],
            "unexamined": [], "older": [], "current": []}
bridge_entry = {"item": 1, "name": "KXT850", "chip": "KXT850 Series", "firmware": "1.0", "path": "/dev/sg7",
                "state": "needs-update"}
busy_scan = dict(document, command="scan", status="success", exitStatus=0, error=None, finding="needs-update",
                 message="", devices=[bridge_entry], next=None)
busy_update = dict(document, command="update", status="failure", exitStatus=1,
                   error={"kind": "busy", "reason": "the device is in use", "advice": None},
                   finding="needs-update", message="", device=bridge_entry, updated=False, reattached=None,
                   messageAfterReattach=None, versionBefore="1.0", versionAfter=None, backup=None,
                   flashWritten=False)
busy_stub = ('case "$*" in --version) echo "kxtfw 9.9";; *" scan "*) echo \'%s\';; '
             '*" update "*) echo \'%s\'; exit 1;; esac\n' % (json.dumps(busy_scan), json.dumps(busy_update)))
locked = os.path.join(work, "locked.json")
write_json(locked, {"devices": [{"id": "locked", "chip": "kxt850", "rawIoDenied": True}]})
for stub, body in (("old", 'echo "kxtfw 0.1"\n'),
                   ("garbled", 'case "$1" in --version) echo "kxtfw 9.9";; *) echo "Scanning..."; '
                               'echo "kxtfw: the bus went away" >&2; exit 1;; esac\n'),
                   ("busy", busy_stub)):
    os.makedirs(os.path.join(stubs, stub))
    with open(os.path.join(stubs, stub, "kxtfw"), "w") as file:
        file.write("#!/bin/sh\n" + body)
    os.chmod(os.path.join(stubs, stub, "kxtfw"), 0o755)
os.makedirs(os.path.join(work, "empty"))

inventory = {"fleet": {"hosts": {name: {"ansible_connection": "local",
                                        "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                                        "scenario": host["scenario"], "state_folder": host["state_folder"],
                                        "backups_folder": host["backups_folder"],
                                        **({"firmware_folder": host["firmware_folder"]}
                                           if "firmware_folder" in host else {})}
                                 for name, host in hosts.items()},
                       "vars": {"results_folder": results, "stubs_folder": stubs, "locked_scenario": locked,
                                "empty_folder": os.path.join(work, "empty")}}}
write_json("inventory.json", inventory)


def playbook(name, *options, on=tuple(hosts)):
    """Runs one of the test's playbooks on the hosts `on`; gives each host's recap counts."""
    command = ["ansible-playbook", "-i", "inventory.json", os.path.join(here, name), *options]
    started = time.monotonic()
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    print("%s %s: %.1f s" % (name, " ".join(options), time.monotonic() - started), flush=True)
    recap = {}
    for host, counts in re.findall(r"^(host\d)\s*:\s*(ok=.*)$", done.stdout, re.MULTILINE):
        recap[host] = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", counts)}
    if set(recap) != set(on):
        fail("%s %s: no recap for every host:\n%s\n%s" % (name, " ".join(options), done.stdout, done.stderr))
    return recap, done


def result(run, host):
    with open(os.path.join(results, "%s-%s.json" % (run, host))) as file:
        return json.load(file)


def flashes_as_first(when):
    for name, host in hosts.items():
        check(read(host["flash"]) == first_flash[name], "%s: %s changed the flash of %s" % (when, name, host["device"]))


# Check mode: which bridges would change, nothing written. Host 3's writes fail only
# when they are tried, so it reports its bridge as one to update too.
recap, done = playbook("update.yml", "--check", "-e", "run=check")
for name, expected in (("host1", 1), ("host2", 0), ("host3", 1)):
    check(recap.get(name, {}).get("changed") == expected and recap.get(name, {}).get("failed") == 0,
          "check mode on %s: %s\n%s" % (name, recap.get(name), done.stdout))
check([b["outcome"] for b in result("check", "host1")["bridges"]] == ["would-update"],
      "check mode says of host 1: %s" % result("check", "host1"))
check([b["outcome"] for b in result("check", "host2")["bridges"]] == ["current"],
      "check mode says of host 2: %s" % result("check", "host2"))
flashes_as_first("check mode")
for name, host in hosts.items():
    check(sorted(os.listdir(host["backups_folder"])) == first_backups[name], "check mode wrote a backup on %s" % name)

# The real run.
recap, done = playbook("update.yml", "-e", "run=first")
check(recap.get("host1", {}).get("changed") == 1 and recap["host1"].get("failed") == 0,
      "host 1 was not updated: %s\n%s" % (recap.get("host1"), done.stdout))
check(recap.get("host2", {}).get("changed") == 0 and recap["host2"].get("failed") == 0,
      "host 2 was not left ok: %s\n%s" % (recap.get("host2"), done.stdout))
check(recap.get("host3", {}).get("failed") == 1, "host 3 did not fail: %s\n%s" % (recap.get("host3"), done.stdout))

updated = result("first", "host1")
[bridge] = updated["bridges"]
check(bridge["outcome"] == "updated" and bridge["path"] == "emu:kxt850", "host 1's bridge: %s" % bridge)
check(bridge["version_before"] and bridge["version_after"], "host 1's versions are not both named: %s" % bridge)
check(read(hosts["host1"]["flash"]) != first_flash["host1"], "host 1's flash is as it was after its update")
backup = bridge["backup"]
check(backup and os.path.dirname(backup["path"]) == hosts["host1"]["backups_folder"],
      "host 1's backup is not in its backups_dir: %s" % backup)
check(read(backup["path"]) == first_flash["host1"], "host 1's backup is not its flash as it was")
check(backup["sha256"] == hashlib.sha256(first_flash["host1"]).hexdigest(), "host 1's backup SHA-256 is wrong")
check(run_kxtfw(hosts["host1"], "scan").returncode == 3, "host 1's updated state is not current for kxtfw scan")

check([b["outcome"] for b in result("first", "host2")["bridges"]] == ["current"],
      "host 2 says: %s" % result("first", "host2"))

failed = result("first", "host3")
[bridge] = failed["bridges"]
# The reason is kxtfw's own: the same scenario run by hand says the same.
shutil.copytree(hosts["host3"]["state_folder"], os.path.join(work, "host3-by-hand"))
by_hand = json.loads(subprocess.run(
    [kxtfw, "--emulate", failing, "--emulate-state", os.path.join(work, "host3-by-hand"),
     "--backups-dir", hosts["host3"]["backups_folder"], "update", "--yes", "--json"],
    env=environment, capture_output=True, text=True).stdout)["error"]
check(failed.get("failed") and bridge["outcome"] == "failed", "host 3: %s" % failed)
check(bridge["error"]["kind"] == by_hand["kind"] and bridge["error"]["reason"] == by_hand["reason"],
      "host 3's error %s is not kxtfw's %s" % (bridge["error"], by_hand))
check(by_hand["reason"] in failed["msg"] and by_hand["kind"] in failed["msg"],
      "host 3's message does not carry kxtfw's reason and kind: %s" % failed["msg"])
check(failed["failed_bridges"] == ["emu:kxt850"] and failed["retryable"] is False,
      "host 3's failed bridges: %s, retryable %s" % (failed["failed_bridges"], failed["retryable"]))
kept = bridge["backup"] and read(bridge["backup"]["path"]) == first_flash["host3"]
check(read(hosts["host3"]["flash"]) == first_flash["host3"] or kept,
      "host 3's flash is neither as it was nor backed up: %s" % bridge)

# The same playbook again: nothing to change.
recap, done = playbook("update.yml", "-e", "run=again")
check(all(counts.get("changed") == 0 for counts in recap.values()), "a second run changed: %s\n%s" % (recap, done.stdout))
check(recap.get("host1", {}).get("failed") == 0 and recap.get("host2", {}).get("failed") == 0,
      "a second run failed hosts 1 or 2: %s" % recap)

# The facts are kxtfw scan's.
recap, done = playbook("info.yml")
check(all(counts.get("failed") == 0 and counts.get("changed") == 0 for counts in recap.values()),
      "kxtfw_info: %s\n%s" % (recap, done.stdout))
for name, host in hosts.items():
    with open(os.path.join(results, "info-%s.json" % name)) as file:
        facts = json.load(file)
    scan = json.loads(run_kxtfw(host, "scan", "--json").stdout)
    expected = [(d["path"], d["chip"], d["firmware"], d["state"]) for d in scan["devices"]] + \
               [(d["path"], d["chip"], d["firmware"], "current") for d in scan["current"]]
    got = [(b["path"], b["chip"], b["firmware"], b["state"]) for b in facts["bridges"]]
    check(got == expected, "%s: facts %s, scan %s" % (name, got, expected))
    check(facts["finding"] == scan["finding"], "%s: finding %s, scan %s" % (name, facts["finding"], scan["finding"]))
    check([b["needs_update"] for b in facts["bridges"]] == [name == "host3"],
          "%s: needs_update %s" % (name, facts["bridges"]))
    images = json.loads(run_kxtfw(host, "inspect", "--list-images", "--json").stdout)["images"]
    check([(i["name"], i["sha256"]) for i in facts["images"]] == [(i["name"], i["sha256"]) for i in images],
          "%s: images %s" % (name, facts["images"]))
    kept = sorted(f for f in os.listdir(host["backups_folder"]) if f.endswith(".bin"))
    listed = sorted(os.path.basename(b["file"]) for b in facts["backups"].get(host["device"], []))
    check(listed == kept, "%s: backups %s, in the folder %s" % (name, listed, kept))

# A restore of host 1's backup brings its first flash back; a second one writes nothing.
restore = ["-e", "restore_backup=" + backup["path"], "-e", "restore_device=emu:kxt850"]
recap, done = playbook("restore.yml", *restore, on=["host1"])
check(recap.get("host1", {}).get("changed") == 1 and recap["host1"].get("failed") == 0,
      "the restores: %s\n%s" % (recap.get("host1"), done.stdout))
check(read(hosts["host1"]["flash"]) == first_flash["host1"], "the restore did not bring host 1's first flash back")
restored = result("restore", "host1")
before = restored["first"]["backup_before"]
check(restored["first"]["restored"] and restored["first"]["changed"] and before
      and read(before["path"]) != first_flash["host1"]
      and before["sha256"] == hashlib.sha256(read(before["path"])).hexdigest(),
      "the restore's own backup: %s" % restored["first"])
check(restored["again"] and restored["again"]["changed"] is False and restored["again"]["backup_before"] is None,
      "a second restore: %s" % restored["again"])

# Refused input.
recap, done = playbook("bad_input.yml", on=["host1"])
with open(os.path.join(results, "bad-input.json")) as file:
    refused = json.load(file)
for case, words in (("unknown_device", ["emu:nonesuch", "emu:kxt850"]),
                    ("unknown_option", ["firmware_folder"]),
                    ("no_kxtfw", ["kxtfw is not installed"]),
                    ("old_kxtfw", ["kxtfw 0.1", "too old", "0.2 or later"]),
                    ("garbled_kxtfw", ["no JSON document", "kxtfw: the bus went away"])):
    outcome = refused[case]
    check(outcome.get("failed") and all(word in outcome.get("msg", "") for word in words),
          "%s: %s" % (case, outcome.get("msg", outcome)))
not_examined = refused["not_examined"]
check(not_examined.get("failed") and [b["outcome"] for b in not_examined.get("bridges", [])] == ["not-examined"]
      and not_examined["bridges"][0]["error"]["advice"] and not_examined["bridges"][0]["error"]["advice"] in not_examined["msg"],
      "a bridge not examined: %s" % not_examined)
busy = refused["busy"]
check(busy.get("failed") and busy.get("retryable") is True and [b["outcome"] for b in busy.get("bridges", [])] == ["busy"]
      and "the device is in use (busy)" in busy["msg"], "a busy bridge: %s" % busy)
flashes = read(hosts["host1"]["flash"])
check(flashes == first_flash["host1"], "refused input changed host 1's flash")

# The example playbook of docs/fleet.md on three fresh hosts like the first ones, its
# modules given their emulated enclosures by module_defaults, without become (no sudo
# here; the test runs as whoever runs it): facts into a CSV, the rolling update, and
# the backups fetched.
with open(os.path.join(source, "docs", "fleet.md")) as file:
    example = re.search(r"```yaml\n(- name: Inventory the bridges.*?)```", file.read(), re.DOTALL).group(1)
emulated = ('  module_defaults:\n' + ''.join(
    '    kavrix.kxtfw.%s: {emulate: "{{ scenario }}", emulate_state: "{{ state_folder }}", '
    'backups_dir: "{{ backups_folder }}", firmware_dir: "{{ firmware_folder | default(omit) }}"}\n' % module for module in ("kxtfw_info", "kxtfw_update")))
example = example.replace("hosts: enclosures", "hosts: fleet").replace("  gather_facts: false\n",
                                                                       "  gather_facts: false\n" + emulated)
docs = os.path.join(work, "docs")
os.makedirs(docs)
with open(os.path.join(docs, "fleet.yml"), "w") as file:
    file.write(example)
for name, host in hosts.items():
    shutil.rmtree(host["state_folder"])
    shutil.rmtree(host["backups_folder"])
    os.makedirs(host["backups_folder"], mode=0o700)
run_kxtfw(hosts["host2"], "update", "--yes")
scans = {name: json.loads(run_kxtfw(host, "scan", "--json").stdout) for name, host in hosts.items()}
done = subprocess.run(["ansible-playbook", "-i", "inventory.json", "-e", "ansible_become=false",
                       os.path.join(docs, "fleet.yml")], env=environment, capture_output=True, text=True)
rows = []
if check(os.path.exists(os.path.join(docs, "bridges.csv")), "the example wrote no CSV:\n%s" % done.stdout):
    with open(os.path.join(docs, "bridges.csv")) as file:
        rows = [line.rstrip("\n") for line in file if line.strip()]
expected = ["host,path,chip,firmware,state"] + [
    "%s,%s,%s,%s,%s" % (name, d["path"], d["chip"], d["firmware"], d.get("state", "current"))
    for name, scan in scans.items() for d in scan["devices"] + scan["current"]]
check(rows == expected, "the example's CSV:\n%s\nnot:\n%s" % ("\n".join(rows), "\n".join(expected)))
fetched = os.path.join(docs, "backups", "host1")
names = os.listdir(fetched) if os.path.isdir(fetched) else []
check(len(names) == 1 and read(os.path.join(fetched, names[0])) == first_flash["host1"],
      "the example fetched of host 1: %s\n%s" % (names, done.stdout))
check(re.search(r"^host3\s*:.*failed=1", done.stdout, re.MULTILINE) and done.returncode != 0,
      "the example did not fail host 3:\n%s" % done.stdout)

# The documentation ansible-doc shows.
shown = subprocess.run(["ansible-doc", "kavrix.kxtfw.kxtfw_info", "kavrix.kxtfw.kxtfw_update", "kavrix.kxtfw.kxtfw_restore"],
                       env=environment, capture_output=True, text=True)
check(shown.returncode == 0 and shown.stdout.count("RETURN VALUES") == 3 and "state" in shown.stdout,
      "ansible-doc: %s" % (shown.stderr or shown.stdout[:400]))

if failures:
    print("work folder kept: " + work, file=sys.stderr)
    sys.exit(1)
shutil.rmtree(work)
