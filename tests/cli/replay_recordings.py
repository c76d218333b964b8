"""Replays every recording of a folder with the command it recorded: each run must
end as the recorded one did, with the same exit status and standard output.

    replay_recordings.py KXTFW FOLDER [OPTION...]

The options go before --replay: what the recording does not carry, such as the
--firmware-dir whose images the recorded run wrote.
"""
import json
import pathlib
import subprocess
import sys


def replay(kxtfw, recording, options):
    document = json.loads(recording.read_text())
    ending = document.get("ending")
    if document.get("program") != "kxtfw" or ending is None or not document.get("command"):
        return f"{recording.name}: not a finished kxtfw run, so nothing to compare its replay with"
    run = subprocess.run([kxtfw, *options, "--replay", str(recording), *document["command"]],
                         capture_output=True, text=True, timeout=120)
    problems = []
    if run.returncode != ending["exitStatus"]:
        problems.append(f"exit status {run.returncode}, recorded {ending['exitStatus']}")
    if run.stdout != ending["standardOutput"]:
        problems.append(f"standard output\n{run.stdout}\nrecorded\n{ending['standardOutput']}")
    if not problems:
        return None
    return f"{recording.name}: " + "; ".join(problems) + f"\nstandard error:\n{run.stderr}"


def main():
    kxtfw, folder, options = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
    recordings = sorted(folder.glob("*.json"))
    if not recordings:
        print(f"no recordings in {folder}", file=sys.stderr)
        return 1
    failures = [failure for failure in (replay(kxtfw, r, options) for r in recordings) if failure]
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(recordings) - len(failures)} of {len(recordings)} recordings replayed as recorded")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
