"""kxtfw --record and --replay on an emulated KXT850: a recorded update replays to the
same end; a reply changed where the program checks it, or another command, makes
the replay diverge and names the request.

    record_replay_test.py KXTFW SOURCE_DIR
"""
import json
import pathlib
import subprocess
import sys
import signal
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import recording_bytes  # noqa: E402

DIVERGED = "kxtfw: replay diverged at request "
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def kxtfw(*arguments):
    return subprocess.run([KXTFW, *arguments], capture_output=True, text=True, timeout=120)


def changed_copy(recording, folder, change):
    document = json.loads(recording.read_text())
    change(document["requests"])
    copy = folder / "changed.json"
    copy.write_text(json.dumps(document))
    return copy


def flip_first_check_read(requests):
    """One byte of the first flash read after the first write: the read that proves it."""
    first_write = next(i for i, r in enumerate(requests) if r.get("name") == "WriteFlashBlock")
    check_read = next(r for r in requests[first_write:] if r.get("name") == "ReadFlashBlock")
    data = bytearray(recording_bytes.decode(check_read["dataIn"]))
    data[100] ^= 0xFF
    check_read["dataIn"] = recording_bytes.encode(bytes(data))


def interrupted_recording(folder):
    """Ctrl-C outside flash work (a read that hangs, paced by the wall clock) still
    leaves the recording, ending with the signal."""
    scenario = folder / "hang.json"
    scenario.write_text('{"devices": [{"id": "bridge", "chip": "kxt850", "faults": '
                        '[{"kind": "hang", "command": "ReadFlashBlock", "occurrence": 1}]}]}')
    recording = folder / "interrupted.json"
    run = subprocess.Popen([KXTFW, "-v", "--emulate", str(scenario), "--real-time", "--record",
                            str(recording), "dump", "-o", str(folder / "flash.bin")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # -v logs each request as it ends: once one has, the run is under way, and the
    # hang that follows lasts the read's timeout, many seconds. However slow the
    # machine, the signal comes while the run waits on the device.
    seen = []
    for line in run.stderr:
        seen.append(line)
        if ": request " in line:
            break
    run.send_signal(signal.SIGINT)
    _, rest = run.communicate(timeout=60)
    stderr = "".join(seen) + rest
    check(run.returncode == -signal.SIGINT, f"interrupted dump ended with {run.returncode}: {stderr}")
    ending = json.loads(recording.read_text())["ending"] if recording.exists() else None
    check(ending == {"exitStatus": 130, "standardOutput": "", "signal": "SIGINT"},
          f"the interrupted run's recording ends with {ending}")


def main():
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        recording = folder / "update.json"
        recorded = kxtfw("--emulate", str(SOURCE / "examples/kxt850.json"), "--record",
                         str(recording), "update", "--yes")
        check(recorded.returncode == 0, f"the recorded update ended with {recorded.returncode}")
        check(f"kxtfw: wrote the recording to {recording}" in recorded.stderr,
              "the recorded run names its recording")
        mode = recording.stat().st_mode & 0o7777
        check(mode == 0o600, f"the recording, which holds the settings byte for byte, is {mode:o}")
        document = json.loads(recording.read_text())
        check(document["command"] == ["update", "--yes"], f"recorded command {document['command']}")
        check(document["ending"]["exitStatus"] == recorded.returncode, "recorded exit status")
        check(document["ending"]["standardOutput"] == recorded.stdout, "recorded standard output")
        names = {r.get("name") for r in document["requests"]}
        check({"Inquiry", "WriteFlashBlock", "ReadFlashBlock"} <= names, f"recorded commands {names}")

        replayed = kxtfw("--replay", str(recording), "update", "--yes")
        check(replayed.returncode == recorded.returncode,
              f"replay ended with {replayed.returncode}, the recorded run with {recorded.returncode}")
        check(replayed.stdout == recorded.stdout,
              f"replay printed\n{replayed.stdout}\nthe recorded run\n{recorded.stdout}")
        check(DIVERGED not in replayed.stderr, f"the faithful replay diverged: {replayed.stderr}")

        scan = kxtfw("--replay", str(recording), "scan")
        check(scan.returncode == 1, f"scan on an update's recording ended with {scan.returncode}")
        check(DIVERGED in scan.stderr, f"scan on an update's recording: {scan.stderr}")

        changed = changed_copy(recording, folder, flip_first_check_read)
        broken = kxtfw("--replay", str(changed), "update", "--yes")
        check(broken.returncode != 0, "a changed check read still ended in success")
        check(DIVERGED in broken.stderr or "ReadFlashBlock" in broken.stderr,
              f"a changed check read: {broken.stderr}")

        interrupted_recording(folder)

        refused = kxtfw("--replay", str(recording), "--emulate",
                        str(SOURCE / "examples/kxt850.json"), "scan")
        check(refused.returncode == 2, f"--replay with --emulate ended with {refused.returncode}")

        (folder / "damaged.json").write_text('{"kxtfwRecording": 1, "program": 5}')
        damaged = kxtfw("--replay", str(folder / "damaged.json"), "scan")
        check(damaged.returncode == 2 and "damaged.json" in damaged.stderr,
              f"a damaged recording: {damaged.returncode} {damaged.stderr}")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    KXTFW, SOURCE = sys.argv[1], pathlib.Path(sys.argv[2])
    sys.exit(main())
