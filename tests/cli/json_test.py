#!/usr/bin/env python3
"""kxtfw --json on emulated devices: standard output is one JSON document that the
schema in docs/ accepts, its exit status is the process's, and its fields say what
happened; --progress=json writes only progress lines that the schema accepts, and an
update's phase lines add up to the whole run only when it succeeded.

Usage: json_test.py KXTFW SOURCE_DIR"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

kxtfw, source = sys.argv[1], sys.argv[2]
schema = json.load(open(os.path.join(source, "docs", "kxtfw.schema.json")))
jsonschema.Draft202012Validator.check_schema(schema)
documents = jsonschema.Draft202012Validator(schema)
progress_lines = jsonschema.Draft202012Validator({**schema["$defs"]["progressLine"], "$defs": schema["$defs"]})
example = os.path.join(source, "examples", "kxt850.json")
mixed = os.path.join(source, "tests", "cli", "mixed.json")
older = os.path.join(source, "tests", "cli", "older.json")
image = os.path.join(source, "resources", "firmware", "KXT850", "FW6701.bin")

work = tempfile.mkdtemp()
os.chdir(work)
# Backups taken before each write go here, never into the real home folder.
os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
backup_folder = os.path.join(work, "state", "kxtfw", "backups")
scenarios = {
    "none.json": {"devices": []},
    "current.json": {"devices": [{"id": "kxt850", "chip": "kxt850",
                                  "flash": {"regions": [{"offset": "0", "file": image}]}}]},
    "failing.json": {"devices": [{"id": "kxt850", "chip": "kxt850",
                                  "flash": {"regions": [{"offset": "0xC0FE", "text": "KX"}]},
                                  "faults": [{"command": "WriteFlashBlock", "occurrence": 0}]}]},
    "locked.json": {"devices": [{"id": "locked", "chip": "kxt850", "rawIoDenied": True}]},
    # One bridge to update beside one that already runs the new firmware.
    "both.json": {"devices": [{"id": "blank", "chip": "kxt850"},
                              {"id": "kxt850", "chip": "kxt850",
                               "flash": {"regions": [{"offset": "0", "file": image}]}}]},
    # Identified, then refused the read that compares its flash; beside it an older bridge.
    "refused.json": {"devices": [{"id": "refused", "chip": "kxt850",
                                  "faults": [{"kind": "deny", "command": "ReadFlashBlock", "occurrence": 3}]},
                                 {"id": "older", "chip": "kx40712"}]},
}
for name, scenario in scenarios.items():
    with open(name, "w") as out:
        json.dump(scenario, out)
with open("broken.bin", "wb") as out:
    out.write(bytes(100))
# Firmware folders for --firmware-dir: one that replaces the built-in image with
# an image of its own (the built-in one with a byte outside its checksum changed;
# no STAND-IN file: vendor images), one whose image is broken.
with open(image, "rb") as source:
    image_bytes = bytearray(source.read())
image_bytes[0xBFFC] ^= 0xFF
for folder, content in (("vendor-images", image_bytes), ("broken-images", bytes(100))):
    os.makedirs(os.path.join(folder, "KXT850"))
    with open(os.path.join(folder, "KXT850", "FW6701.bin"), "wb") as out:
        out.write(content)

failures = []


def run(args, status, check, progress=None):
    """Runs kxtfw ARGS, validates its document and progress lines, then CHECK(doc) and
    PROGRESS(lines)."""
    done = subprocess.run([kxtfw] + args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    where = "kxtfw " + " ".join(args)
    try:
        doc = json.loads(done.stdout)
        documents.validate(doc)
        assert done.returncode == status, f"exit status {done.returncode}, expected {status}"
        assert doc["exitStatus"] == done.returncode, "the document's exitStatus is not the process's"
        if progress:
            lines = [json.loads(line) for line in done.stderr.splitlines()]
            assert lines, "no progress lines"
            for line in lines:
                progress_lines.validate(line)
            progress(lines)
        check(doc)
    except (AssertionError, ValueError, jsonschema.ValidationError) as problem:
        failures.append(f"{where}: {problem}\n--- stdout\n{done.stdout}--- stderr\n{done.stderr}")


def texts(doc):
    return [message["text"] for message in doc["messages"]]


def read(path):
    with open(path, "rb") as source:
        return source.read()


def saved_backup(doc):
    """The flash of the one backup a document names: a file of the backup folder, with its sidecar."""
    backups = [entry["path"] for entry in doc["files"] if entry["role"] == "backup"]
    assert len(backups) == 1, f"backups named: {doc['files']}"
    assert os.path.dirname(backups[0]) == backup_folder, backups[0]
    assert os.path.isfile(os.path.splitext(backups[0])[0] + ".json"), "no sidecar beside " + backups[0]
    return read(backups[0])


def status_ends(text):
    """The older paths' steps come as the status field's texts, ending with TEXT."""
    def check(lines):
        texts = [line["text"] for line in lines if line["event"] == "status"]
        assert texts and texts[-1] == text, texts
    return check


def update_phases(phases, succeeded):
    """An update's phase lines: the PHASES in order, the run's fraction never going back,
    many steps of it within the write, and the whole run (1.0) reached only by a success.
    The status field's texts are left to the window."""
    def check(lines):
        reported = [line for line in lines if line["event"] == "phase"]
        assert [line for line in lines if line["event"] == "status"] == [], "status texts mirrored"
        assert list(dict.fromkeys(line["phase"] for line in reported)) == phases, reported
        fractions = [line["fraction"] for line in reported]
        assert fractions == sorted(fractions), f"the run's fraction went back: {fractions}"
        if succeeded:
            written = {line["phaseFraction"] for line in reported if line["phase"] == "write"}
            assert len(written) > 5, f"the write reported no steps within it: {written}"
            assert fractions[-1] == 1.0, fractions
            assert all(line["attempt"] == 1 for line in reported), reported
        else:
            assert fractions[-1] < 1.0, fractions
            assert reported[-1]["attempt"] == 3, "the failure came after three attempts"
    return check


def check_list(doc):
    chips = {device["path"]: device for device in doc["devices"]}
    assert chips["emu:kxt850"]["class"] == 13, chips
    assert chips["emu:stick"]["class"] == 0, chips
    assert doc["permissionDenied"] == ["emu:locked", "emu:no-rawio"], doc["permissionDenied"]
    assert "Get chip information fail !" in texts(doc), doc["messages"]


def check_ready_scan(doc):
    assert doc["finding"] == "needs-update"
    assert [device["path"] for device in doc["devices"]] == ["emu:kxt850"]
    assert doc["devices"][0]["state"] == "needs-update", doc["devices"]
    assert doc["older"] == [], doc["older"]
    assert doc["devices"][0]["item"] == 1
    assert doc["next"].endswith(" update"), doc["next"]


def check_scan(finding, current):
    def check(doc):
        assert doc["finding"] == finding, doc["finding"]
        assert doc["devices"] == [] and doc["next"] is None
        assert [bridge["path"] for bridge in doc["current"]] == current, doc["current"]
    return check


def check_scan_beside_current(doc):
    """The bridge to update is listed; the one already current is named with its version."""
    assert [device["path"] for device in doc["devices"]] == ["emu:blank"], doc["devices"]
    [current] = doc["current"]
    assert current["path"] == "emu:kxt850" and current["chip"] == "KXT850 Series", current
    assert current["firmware"].startswith("Ver "), current


def check_refused_scan(doc):
    """A bridge that could not be examined is listed, but never as one that needs the update."""
    assert doc["finding"] == "not-compared", doc["finding"]
    [device] = doc["devices"]
    assert device["state"] == "not-compared" and "refused" in device["reason"], device
    assert doc["permissionDenied"] == ["emu:refused"], doc["permissionDenied"]
    assert doc["older"] == [{"path": "emu:older", "chip": "KX40712 Series"}], doc["older"]


def check_update(doc):
    assert doc["updated"] is True and doc["reattached"] is True
    assert doc["device"]["path"] == "emu:kxt850"
    assert doc["message"] == "Please wait device re-attached!"
    assert doc["messageAfterReattach"] == "The chip already updated!!"
    assert doc["versionBefore"].startswith("Ver ") and doc["versionAfter"].startswith("Ver "), doc
    assert [doc["backup"]] == [entry["path"] for entry in doc["files"] if entry["role"] == "backup"], doc
    assert "KXT850 Auto reset, Please wait device re-attached!" in texts(doc)
    flash = [entry["path"] for entry in doc["files"] if entry["role"] == "emulated flash"]
    assert flash == [os.path.join(work, "saved", "kxt850.bin")], doc["files"]
    assert os.path.getsize(flash[0]) == 65536
    # The backup holds the example's flash as it was: its old image's marker and model
    # tag, its own configuration block, and not the flash the update left.
    backup = saved_backup(doc)
    assert len(backup) == 65536 and backup != read(flash[0]), "the backup is not the flash before"
    assert backup[0xBFF0:0xBFF8] == bytes.fromhex("55AAAA5538353030") and backup[0xC0FE:0xC100] == b"KX"


def check_failed_update(doc):
    assert doc["updated"] is False and doc["error"]["kind"] == "device", doc["error"]
    assert doc["message"] == "Update    fail!!", doc["message"]
    # Every block write fails: the backup holds the scenario's flash untouched.
    expected = bytearray(b"\xff" * 65536)
    expected[0xC0FE:0xC100] = b"KX"
    assert saved_backup(doc) == expected, "the backup is not the flash before"


def check_rd_erase(before):
    def check(doc):
        assert doc["action"] == "erase" and doc["statusText"] == "Erase All success!!", doc
        assert saved_backup(doc) == read(before), "the backup is not the flash before the erase"
    return check


def check_failed_rd_erase(before):
    def check(doc):
        assert doc["statusText"] == "Not Erase correctly!" and doc["error"]["kind"] == "device", doc
        assert saved_backup(doc) == read(before), "the backup is not the flash before the erase"
    return check


def check_rom_copy(doc):
    assert os.path.getsize("rom-before.bin") == 65536
    assert [entry["path"] for entry in doc["files"]] == [os.path.join(work, "rom-before.bin")], doc["files"]


def check_unconfirmed_rd(doc):
    assert doc["error"]["kind"] == "usage" and "--yes" in doc["error"]["reason"], doc["error"]
    assert [entry for entry in doc["files"] if entry["role"] == "backup"] == [], doc["files"]


def check_locked_update(doc):
    assert doc["error"]["kind"] == "permission-denied", doc["error"]
    assert "CAP_SYS_RAWIO" in doc["error"]["advice"], doc["error"]


def check_unconfirmed(doc):
    assert doc["error"]["kind"] == "usage" and "--yes" in doc["error"]["reason"], doc["error"]
    assert doc["updated"] is False


def check_nothing_to_update(doc):
    assert doc["finding"] == "already-updated" and doc["device"] is None and doc["error"] is None
    assert doc["versionBefore"] is None and doc["backup"] is None, doc
    [current] = doc["current"]
    assert current["path"] == "emu:kxt850" and current["firmware"].startswith("Ver "), current


def check_identify(doc):
    assert doc["device"] == "emu:kxt850" and doc["name"].startswith("Kavrix"), doc
    assert doc["identity"]["firmware"] == "Ver 67.01.00", doc["identity"]


def check_sound_image(doc):
    assert doc["sound"] is True and doc["problems"] == []
    assert doc["storedChecksum"] == doc["computedChecksum"]


def check_broken_image(doc):
    assert doc["sound"] is False and doc["problems"], doc
    assert doc["size"] == 100


def check_embedded_list(doc):
    assert "KXT850/FW6701" in [entry["name"] for entry in doc["embedded"]], doc["embedded"]


def check_folder_image_in_use(doc):
    used = [entry for entry in doc["images"] if entry["name"] == "KXT850/FW6701"]
    assert used == [{"name": "KXT850/FW6701", "size": len(image_bytes),
                     "sha256": hashlib.sha256(image_bytes).hexdigest(),
                     "file": os.path.join(work, "vendor-images", "KXT850", "FW6701.bin"),
                     "standIn": False}], doc["images"]
    assert doc["folder"] == os.path.join(work, "vendor-images") and doc["refused"] == [], doc


def refused_broken_image(doc):
    """The broken folder image is named with its reason, once, among the warnings."""
    broken = os.path.join(work, "broken-images", "KXT850", "FW6701.bin")
    named = [text for text in doc["warnings"] if text.startswith(broken + ": not used: ")]
    assert len(named) == 1 and "size 100 bytes is below 49408" in named[0], doc["warnings"]


def check_broken_folder_image(doc):
    refused_broken_image(doc)
    assert [entry["file"] for entry in doc["refused"]] == [
        os.path.join(work, "broken-images", "KXT850", "FW6701.bin")], doc["refused"]
    # The folder was asked for: its refused image is not replaced by the built-in one.
    used = [entry for entry in doc["images"] if entry["name"] == "KXT850/FW6701"]
    assert used == [], doc["images"]


def check_update_refused_for_broken_image(doc):
    refused_broken_image(doc)
    broken = os.path.join(work, "broken-images", "KXT850", "FW6701.bin")
    assert doc["updated"] is False and doc["flashWritten"] is False, doc
    assert doc["error"]["kind"] == "usage", doc["error"]
    assert broken + " is not used: " in doc["error"]["reason"], doc["error"]


def check_unknown_embedded(doc):
    assert "KXT850/FW6701" in doc["error"]["reason"], doc["error"]


def check_backup(doc):
    assert doc["action"] == "backup" and doc["statusText"] == "Read flash and backup success!", doc
    assert "Default backup firmware as OldFalsh.bak!" in texts(doc)
    backups = [entry["path"] for entry in doc["files"] if entry["role"] == "backup"]
    assert backups == [os.path.join(work, "oldflash.bak")], doc["files"]
    assert os.path.getsize(backups[0]) == 65536


def check_backups(doc):
    assert doc["folder"] == os.path.join(work, "state", "kxtfw", "backups"), doc["folder"]
    assert len(doc["backups"]) >= 1, doc["backups"]
    newest = doc["backups"][0]
    assert newest["chip"] == "KXT850 Series" and newest["device"] == "emu:kxt850", newest
    assert os.path.isfile(newest["file"]) and newest["length"] == 65536, newest


def check_restore(doc):
    assert doc["restored"] is True and doc["error"] is None, doc
    assert os.path.isfile(doc["backupBefore"]), doc["backupBefore"]
    assert doc["device"]["path"] == "emu:kxt850", doc["device"]


def check_refused_restore(doc):
    assert doc["restored"] is False and doc["error"]["kind"] == "usage", doc["error"]
    assert "SHA-256" in doc["error"]["reason"], doc["error"]


def check_refused_rd(doc):
    assert doc["error"]["kind"] == "usage" and "load a firmware file" in doc["error"]["reason"]


def check_parse_error(command):
    def check(doc):
        assert doc["command"] == command, doc["command"]
        assert doc["error"]["kind"] == "usage"
    return check


run(["--emulate", mixed, "list", "--json"], 4, check_list)
run(["--emulate", example, "scan", "--json"], 0, check_ready_scan)
run(["--emulate", "none.json", "scan", "--json"], 3, check_scan("no-device", []))
run(["--emulate", "current.json", "scan", "--json"], 3, check_scan("already-updated", ["emu:kxt850"]))
run(["--emulate", "both.json", "scan", "--json"], 0, check_scan_beside_current)
run(["--emulate", "refused.json", "scan", "--json"], 4, check_refused_scan)
run(["--emulate", example, "--save-flash", "saved", "update", "--yes", "--json", "--progress=json"], 0,
    check_update, progress=update_phases(["backup", "write", "verify", "reattach"], True))
run(["--emulate", "failing.json", "update", "--yes", "--json", "--progress=json"], 1, check_failed_update,
    progress=update_phases(["backup", "write"], False))
run(["--emulate", "locked.json", "update", "--yes", "--json"], 4, check_locked_update)
run(["--emulate", example, "update", "--json"], 2, check_unconfirmed)
run(["--emulate", "current.json", "update", "--yes", "--json"], 3, check_nothing_to_update)
run(["--emulate", example, "identify", "--json"], 0, check_identify)
run(["inspect", "--embedded", "KXT850/FW6701", "--json"], 0, check_sound_image)
run(["inspect", "broken.bin", "--json"], 1, check_broken_image)
run(["inspect", "--list-embedded", "--json"], 0, check_embedded_list)
run(["inspect", "--embedded", "KXT850/FW9999", "--json"], 2, check_unknown_embedded)
run(["--firmware-dir", "vendor-images", "inspect", "--list-images", "--json"], 0,
    check_folder_image_in_use)
run(["--firmware-dir", "broken-images", "inspect", "--list-images", "--json"], 0,
    check_broken_folder_image)
run(["--firmware-dir", "broken-images", "--emulate", example, "update", "--yes", "--json"], 2,
    check_update_refused_for_broken_image)
run(["--emulate", older, "rd", "--json", "--progress=json", "backup"], 0, check_backup, progress=status_ends("Read flash and backup success!"))
run(["--emulate", older, "rd", "--json", "update"], 2, check_refused_rd)
run(["backups", "--json"], 0, check_backups)
newest = json.loads(subprocess.run([kxtfw, "backups", "--json"], capture_output=True, text=True).stdout)
newest = newest["backups"][0]["file"]
# The newest backup is of failing.json's enclosure, whose own block is not the example's.
run(["--emulate", example, "restore", newest, "--yes", "--other-device", "--json"], 0, check_restore)
with open(newest, "r+b") as spoiled:
    spoiled.write(b"\x00\x00")
run(["--emulate", example, "restore", newest, "--yes", "--json"], 2, check_refused_restore)
rom = ["--device", "emu:kx40714"]
run(["--emulate", older, "rd", "--json", "backup", *rom, "--backup-file", "rom-before.bin"], 0,
    check_rom_copy)
run(["--emulate", older, "rd", "--json", "erase", *rom], 2, check_unconfirmed_rd)
# The wrong parallel part: the erase fails, after the backup.
run(["--emulate", older, "rd", "--json", "erase", *rom, "--yes"], 1, check_failed_rd_erase("rom-before.bin"))
run(["--emulate", older, "rd", "--json", "erase", *rom, "--parallel-flash", "pmc", "--yes"], 0,
    check_rd_erase("rom-before.bin"))
run(["scan", "--bogus", "--json"], 2, check_parse_error("scan"))
run(["--json"], 2, check_parse_error(None))

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
