#!/usr/bin/env bash
# The kernel test: boots Debian's kernel under QEMU (software emulation, no
# network) with a busybox initramfs built here, where kxtfw-gadget makes an
# emulated bridge a USB device on dummy_hcd and the real kxtfw drives it through
# usb-storage, sd/sr and sg; last, kxtfw-gadget serves the update's recording as
# its device and the same update runs against it. The guest runs the sessions of
# sessions.sh; this script makes what the guest needs, computes the expected
# outcomes on the emulator, and checks every step. A guest that cannot be made or
# booted fails the test with the reason.
#
#   run_kernel_test.sh SOURCE_DIR WORK_DIR KXTFW KXTFW_GADGET
#
# KXTFW is the tests' build, which carries the stand-in images: the guest
# updates real-kernel devices with it and a folder of test images given with
# --firmware-dir, as a user with the firmware package's images would.
set -uo pipefail
source_dir=$1
work=$2
kxtfw=$3
gadget=$4
here=$source_dir/tests/kernel
guest_limit=${KXT_KERNEL_TEST_LIMIT:-480}  # seconds for the whole guest run
guest_modules=(dummy_hcd libcomposite usb_f_fs usb-storage sd_mod sr_mod sg virtio_pci virtio_blk)

cannot_run() {
  echo "kernel test: cannot run: $*" >&2
  exit 1
}
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

mkdir -p "$work" || cannot_run "cannot create $work"
work=$(cd "$work" && pwd)
# Backups taken before each write go here, never into the real home folder.
export XDG_STATE_HOME="$work/state"

# ---- what the host must have ----
for tool in qemu-system-x86_64 cpio modprobe ldd strip tar sg_raw python3 sha256sum; do
  command -v "$tool" >/dev/null || cannot_run "$tool is missing (scripts/setup.sh --tests installs it)"
done
[ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1 \
  || cannot_run "/bin/busybox is missing or not static (package busybox-static)"
version=$(for image in /boot/vmlinuz-*; do
            v=${image#/boot/vmlinuz-}
            [ -d "/lib/modules/$v" ] && echo "$v"
          done | sort -V | tail -n 1)
[ -n "$version" ] || cannot_run "no kernel in /boot with modules in /lib/modules (package linux-image-amd64)"
kernel=/boot/vmlinuz-$version
[ -r "$kernel" ] || cannot_run "$kernel is not readable by $(id -un)"

# ---- the firmware folders the guest's kxtfw is given ----
# Test images that are not stand-ins: the stand-in KXT850 image without its
# STAND-IN marker and with one byte outside its checksum changed (an unchanged
# copy is known as the stand-in it is), and a KXT861 image (the configuration block's "KX", then code)
# under the name the emulated KXT861 asks for. Beside them, the stand-in folder
# as the repository has it, which must never reach the device.
firmware=$work/firmware
standin_firmware=$work/standin-firmware
rm -rf "$firmware" "$standin_firmware" && mkdir -p "$firmware/KXT850" "$firmware/KXT861" "$standin_firmware/KXT850"
cp "$source_dir"/resources/firmware/KXT850/*.bin "$firmware/KXT850/"
for image in "$firmware"/KXT850/*.bin; do
  printf '\x5a' | dd of="$image" bs=1 seek=$((0xBFFC)) conv=notrunc status=none
done
python3 -c '
import random, sys
image = bytearray(random.Random(1802).getrandbits(8) for _ in range(0x9000))
image[126:128] = b"KX"
open(sys.argv[1], "wb").write(image)' "$firmware/KXT861/FW1802.bin" || cannot_run "cannot make the KXT861 test image"
cp "$source_dir"/resources/firmware/KXT850/*.bin "$standin_firmware/KXT850/"
cp "$source_dir"/resources/firmware/STAND-IN "$standin_firmware/"
"$kxtfw" --firmware-dir "$firmware" inspect --image KXT850/FW6701 | grep -qF "($firmware/KXT850/FW6701.bin)" ||
  cannot_run "$kxtfw does not use the test folder's KXT850 image"
"$kxtfw" inspect --image KXT850/FW6701 | grep -q '(embedded stand-in)$' ||
  cannot_run "$kxtfw is not a stand-in build (configure the tests with the default firmware directory)"
images=(--firmware-dir "$firmware")

# ---- the expected outcomes, from the same program on the emulator ----
expect=$work/expect
rm -rf "$expect" && mkdir -p "$expect"
"$kxtfw" --emulate "$here/kxt850.json" --save-flash "$expect/initial" list >/dev/null &&
"$kxtfw" --emulate "$here/kxt850-cdrom.json" --save-flash "$expect/cdrom-initial" list >/dev/null &&
"$kxtfw" "${images[@]}" --emulate "$here/kxt850.json" --save-flash "$expect/updated" \
  --trace "$expect/update.log" update --yes >"$expect/update.out" 2>&1 ||
  cannot_run "the update fails on the emulator already: $(cat "$expect/update.out")"
"$kxtfw" "${images[@]}" --emulate "$here/kxt861.json" --save-flash "$expect/kxt861-updated" \
  update --yes >"$expect/kxt861.out" 2>&1 ||
  cannot_run "the KXT861 update fails on the emulator already: $(cat "$expect/kxt861.out")"
# Which ReadFlashBlock reads the configuration block (512 bytes at 0xC000).
config_read=$(grep ' ReadFlashBlock ' "$expect/update.log" | grep -n ' 00 C0 00 FA len=512 ' |
              head -n 1 | cut -d: -f1)
[ -n "$config_read" ] || cannot_run "the update on the emulator reads no configuration block alone"

# ---- the guest's initramfs ----
stage=$work/initramfs
rm -rf "$stage" && mkdir -p "$stage"/{bin,etc,test,usr/local/bin,proc,sys,dev,tmp}
cp /bin/busybox "$stage/bin/busybox"
install -m 0755 "$here/guest_init.sh" "$stage/init"
cp "$here/sessions.sh" "$here/kxt850.json" "$here/kxt850-cdrom.json" "$here/kxt861.json" "$stage/test/"
cp -r "$firmware" "$stage/test/firmware" && cp -r "$standin_firmware" "$stage/test/standin-firmware" ||
  cannot_run "cannot copy the firmware folders"
sed "s/\"id\": \"kxt850\",/&\n      \"faults\": [{\"kind\": \"reject\", \"command\": \"ReadFlashBlock\", \"occurrence\": $config_read}],/" \
  "$here/kxt850.json" >"$stage/test/reject.json"
printf 'root:x:0:0:root:/root:/bin/sh\ntester:x:1000:1000:tester:/home/tester:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\ntester:x:1000:\n' >"$stage/etc/group"
# Without their debug information the programs load much faster into the guest.
strip -o "$stage/usr/local/bin/kxtfw" "$kxtfw" &&
strip -o "$stage/usr/local/bin/kxtfw-gadget" "$gadget" &&
cp "$(command -v sg_raw)" "$stage/usr/local/bin/sg_raw" || cannot_run "cannot copy the programs"
for program in "$kxtfw" "$gadget" "$(command -v sg_raw)"; do
  ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
done | sort -u | while read -r library; do
  cp -L --parents "$library" "$stage" || exit 1
done || cannot_run "cannot copy the programs' shared libraries"
for module in "${guest_modules[@]}"; do
  modprobe -S "$version" --show-depends "$module" || cannot_run "no module $module for $version"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' >"$stage/test/modules"
while read -r module; do
  cp --parents "$module" "$stage" || cannot_run "cannot copy $module"
done <"$stage/test/modules"
(cd "$stage" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio" ||
  cannot_run "cannot pack the initramfs"

# ---- the guest run ----
results_disk=$work/results.img
rm -f "$results_disk" && truncate -s 32M "$results_disk"
guest_start=$EPOCHREALTIME
timeout "$guest_limit" qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nic none -no-reboot \
  -display none -monitor none -serial stdio \
  -kernel "$kernel" -initrd "$work/initrd.cpio" -append "console=ttyS0 panic=-1 quiet" \
  -drive "file=$results_disk,format=raw,if=virtio" </dev/null 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "${line%$'\r'}"; done >"$work/console.log"
guest_status=${PIPESTATUS[0]}
guest_end=$EPOCHREALTIME
console_tail() { tail -n 30 "$work/console.log" | cut -d' ' -f2- >&2; }
[ "$guest_status" -ne 124 ] || { console_tail; cannot_run "the guest did not finish within $guest_limit s"; }
[ "$guest_status" -eq 0 ] || { console_tail; cannot_run "QEMU ended with status $guest_status"; }
grep -q ' KT boot ' "$work/console.log" || { console_tail; cannot_run "the guest did not boot"; }
grep ' KT fail ' "$work/console.log" | cut -d' ' -f4- | sed 's/^/guest: /' >&2
results=$work/results
rm -rf "$results" && mkdir -p "$results"
tar -xf "$results_disk" -C "$results" 2>/dev/null && [ -d "$results/update" ] ||
  { console_tail; cannot_run "the guest wrote no results"; }

# ---- the checks ----
passed=0
failed=0
check() {  # DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok    $description"
  else
    failed=$((failed + 1))
    echo "FAIL  $description"
  fi
}
file_of() { echo "$results/$1/$2"; }
status_of() { cat "$(file_of "$1" "$2.status")" 2>/dev/null || echo missing; }
output_of() { cat "$(file_of "$1" "$2.out")" "$(file_of "$1" "$2.err")" 2>/dev/null; }
succeeded() { [ "$(status_of "$1" "$2")" = 0 ]; }
failed_cleanly() { local s; s=$(status_of "$1" "$2"); [ "$s" != missing ] && [ "$s" != 0 ]; }
# grep reads all of the output: a grep -q that ends at its first match would make
# output_of fail with SIGPIPE, and the pipeline with it (pipefail).
says() { output_of "$1" "$2" | grep -E -- "$3" >/dev/null; }
back_updated() {  # SESSION STEP: the chip came back, reads as updated, and says its version
  says "$1" "$2" "^The chip is back and runs Ver [0-9.]+\.$" && ! says "$1" "$2" "does not read as updated"
}
same_file() { cmp -s "$1" "$2"; }
logged() { grep -Eq -- "$2" "$(file_of "$1" trace.log)" 2>/dev/null; }
not_logged() { [ -f "$(file_of "$1" trace.log)" ] && ! logged "$1" "$2"; }
only_logged() {  # SESSION NAMES-REGEX: every command the chip received is one of these
  [ -f "$(file_of "$1" trace.log)" ] &&
    ! awk '{ print $4 }' "$(file_of "$1" trace.log)" | grep -Evq "^($2)$"
}
last_vendor_mode_is() {
  [ "$(grep -Eo ' (Enable|Disable)VendorMode ' "$(file_of "$1" trace.log)" | tail -n 1)" = " $2 " ]
}
# The backup path the session's update named, and the command that writes it back.
names_backup() {
  local path
  path=$(sed -n 's/^kxtfw: wrote the backup to //p' "$(file_of "$1" update.err)" 2>/dev/null | tail -n 1)
  [ -n "$path" ] && output_of "$1" update | grep -F " restore $path --device /dev/" >/dev/null
}
unplugged_during() {  # SESSION STEP: the unplug came while the step ran
  local at
  at=$(cat "$(file_of "$1" unplugged.txt)" 2>/dev/null) || return 1
  awk -v s="$2" -v t="$at" '$1 == s && $2 < t && t < $3 { found = 1 } END { exit !found }' \
    "$(file_of "$1" steps.txt)"
}
gadget_ended_cleanly() { [ "$(cat "$(file_of "$1" gadget.status)" 2>/dev/null)" = 0 ]; }
writes='(WriteFlashBlock|WriteFlash|EraseFlashChip|EraseFlashSector|ProgramRom|StartRomErase)'

guest_image_line() {  # TYPE/NAME: the --version line of the test folder's image, as the guest has it
  printf '  %s, %s bytes, SHA-256 %s, /test/firmware/%s.bin' "$1" "$(stat -c %s "$firmware/$1.bin")" \
    "$(sha256sum "$firmware/$1.bin" | cut -d' ' -f1)" "$1"
}
check "--version names the folder's images by path and SHA-256" \
  bash -c 'grep -qxF "$1" "$3" && grep -qxF "$2" "$3"' _ "$(guest_image_line KXT850/FW6701)" \
  "$(guest_image_line KXT861/FW1802)" "$(file_of update version.out)"
check "list names the KXT850 from sysfs and SG_IO" \
  says update list '^ *1  /dev/sg[0-9]+ +KXT850 Series \(class 13'
check "list ends with status 0" succeeded update list
check "update ends with status 0" succeeded update update
check "update says what it updated" says update update "^Updated /dev/sg[0-9]+ \(KXT850 Series\), which ran Ver [0-9.]+: "
check "update reads the re-attached chip as updated" back_updated update update
check "the gadget's flash is the emulator's updated flash" \
  same_file "$results/update/flash/kxt850.bin" "$expect/updated/kxt850.bin"
check "the block writes and the reset reached the chip" \
  bash -c 'grep -q " WriteFlashBlock .* ok$" "$1" && grep -q " ResetChip .* ok$" "$1"' _ "$(file_of update trace.log)"
check "the gadget left the USB bus on the chip's reset and came back" \
  bash -c 'grep -A100 "removed from the emulated bus" "$1" | grep -A100 "left the USB bus" |
           grep -q "joined the USB bus"' _ "$(file_of update gadget.err)"

# The update's recording: what sysfs said of the device, and a replay on the host by
# the same build that ends as the guest's run did.
recorded_device() {
  python3 - "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
disk = next(l for l in d["listings"] if l["kind"] == "disk" and l["interfaces"])["interfaces"][0]
assert not d["emulated"] and d["ending"]["exitStatus"] == 0, d["ending"]
assert disk["driver"] == "usb-storage" and disk["usbVendor"] and disk["usbProduct"], disk
assert disk["sysfsPath"].startswith("/sys/devices/"), disk
assert any(n.startswith("/dev/sg") for n in disk["nodes"]), disk
assert disk["serial"] == "" or disk["serial"].startswith("sha256:"), disk
assert {"WriteFlashBlock", "ResetChip"} <= {r.get("name") for r in d["requests"]}
PY
}
replays_on_host() {
  rm -rf "$work/recordings" && mkdir -p "$work/recordings" && cp "$1" "$work/recordings/" &&
    python3 "$source_dir/tests/cli/replay_recordings.py" "$kxtfw" "$work/recordings" "${images[@]}"
}
check "the update's recording shows the device as sysfs lists it" \
  recorded_device "$(file_of update update.recording.json)"
check "the update's recording replays on the host to the same end" \
  replays_on_host "$(file_of update update.recording.json)"

check "the rollback's update ends with status 0" succeeded rollback update
check "the update named its backup, which holds the flash before the update" \
  same_file "$results/rollback/backup.bin" "$expect/initial/kxt850.bin"
check "restoring the update's backup ends with status 0" succeeded rollback restore
check "the restore read the backup back from the flash" says rollback restore "^The flash reads back equal to "
check "the restore waited for the reset chip to come back" says rollback restore "^The chip is back\.$"
check "the rollback brought back the flash before the update" \
  same_file "$results/rollback/flash/kxt850.bin" "$expect/initial/kxt850.bin"

check "the gadget held the status of the third block write" \
  grep -q "holding the status of WriteFlashBlock #3" "$(file_of unplug gadget.err)"
check "the guest unplugged the gadget while the update ran" unplugged_during unplug update
check "the unplugged update fails" failed_cleanly unplug update
check "the unplugged update says the device left the bus" says unplug update "The device left the bus"
check "the unplugged update names its backup and the restore command" names_backup unplug
check "the unplugged update's backup holds the flash before the update" \
  same_file "$results/unplug/backup.bin" "$expect/initial/kxt850.bin"
check "the device attached again when plugged in again" test -s "$(file_of unplug reattach.txt)"
check "the flash read after the unplug is the one the update left" \
  bash -c '[ "$(cat "$1")" = 0 ] && [ -s "$2" ] && ! cmp -s "$2" "$3"' _ \
  "$(file_of unplug dump.status)" "$(file_of unplug after-unplug.bin)" "$expect/initial/kxt850.bin"
check "restoring the backup after the unplug ends with status 0" succeeded unplug restore
check "the restore after the unplug brought back the flash before the update" \
  same_file "$results/unplug/flash/kxt850.bin" "$expect/initial/kxt850.bin"

check "a reply shorter than asked arrives whole, the rest as residue" \
  says transport short "Received 40 bytes of data"
check "the short reply is no failure" succeeded transport short
check "more data than the host asked for is a phase error the command fails with" failed_cleanly transport phase
check "usb-storage reset the device after the phase error" \
  bash -c 'grep -A100 "enabled by the host" "$1" | grep -A100 "disabled" | grep -q "enabled by the host"' \
  _ "$(file_of transport gadget.err)"
check "the device works after the reset" says transport after '^ *1  /dev/sg[0-9]+ +KXT850 Series'

check "a stand-in build refuses the real device" failed_cleanly standin update
check "the stand-in refusal says why" says standin update "stand-in"
check "a stand-in in the firmware folder is refused for the real device" failed_cleanly standin folder
check "the folder's stand-in refusal says why" says standin folder "stand-in"
check "the stand-in build wrote nothing" not_logged standin " $writes "
check "the stand-in build left the flash as it was" \
  same_file "$results/standin/flash/kxt850.bin" "$expect/initial/kxt850.bin"

check "an ordinary user updates through the read-write sg node" succeeded user-sg update
check "the sg driver let an ordinary user's vendor commands through" logged user-sg " EnableVendorMode .* ok$"
check "the ordinary user's update reads the re-attached chip as updated" \
  back_updated user-sg update
check "the ordinary user's update wrote the updated flash" \
  same_file "$results/user-sg/flash/kxt850.bin" "$expect/updated/kxt850.bin"

check "without sg the device is reached through its disk node" \
  grep -Eq ' /dev/sd[a-z]+$' "$results/user-disk/attach.txt"
check "an ordinary user's update through the disk node fails" failed_cleanly user-disk update
check "an ordinary user's update through the disk node says what to do" says user-disk update "CAP_SYS_RAWIO"
check "the block layer let no vendor command of an ordinary user through" only_logged user-disk "Inquiry|Unknown"
check "the refused update left the flash as it was" \
  same_file "$results/user-disk/flash/kxt850.bin" "$expect/initial/kxt850.bin"

check "a rejected configuration-block read fails the update" failed_cleanly reject update
check "the chip rejected the configuration-block read with CHECK CONDITION" \
  logged reject " ReadFlashBlock .* 00 C0 00 FA len=512 .*check 5/24/00$"
check "nothing was written after the rejected read" not_logged reject " $writes "
check "the rejected update left the flash as it was" \
  same_file "$results/reject/flash/kxt850.bin" "$expect/initial/kxt850.bin"

check "the KXT861 update with the folder's image ends with status 0" succeeded kxt861 update
check "the KXT861's flash is the emulator's updated flash" \
  same_file "$results/kxt861/flash/kxt861.bin" "$expect/kxt861-updated/kxt861.bin"

check "scan finds the KXT850 behind the CD-ROM interface" says cdrom scan "KXT850 Series .*/dev/sg[0-9]+"
check "the program leaves vendor mode of the CD-ROM when it ends" last_vendor_mode_is cdrom DisableVendorMode
check "the CD-ROM's flash is as it was" \
  same_file "$results/cdrom/flash/cd850.bin" "$expect/cdrom-initial/cd850.bin"

# The update's recording served by kxtfw-gadget --recording through the kernel.
# Node names are the kernel's to choose on each attach: /dev/sgN, sdX and srN are
# compared as one name.
served_like_recorded() {  # the served update's exit status and standard output are the recorded run's
  python3 - "$(file_of update update.recording.json)" "$(file_of served update.status)" \
    "$(file_of served update.out)" <<'PY'
import json, re, sys
ending = json.load(open(sys.argv[1]))["ending"]
status, output = open(sys.argv[2]).read().strip(), open(sys.argv[3]).read()
node = lambda text: re.sub(r"/dev/(sg[0-9]+|sd[a-z]+|sr[0-9]+)", "/dev/NODE", text)
if status != str(ending["exitStatus"]) or node(output) != node(ending["standardOutput"]):
    sys.exit(f"served: status {status}, output:\n{output}recorded: status {ending['exitStatus']}, "
             f"output:\n{ending['standardOutput']}")
PY
}
served_device_as_recorded() {  # the served run saw the recorded USB identity and the recorded answers
  python3 - "$(file_of update update.recording.json)" "$(file_of served served.recording.json)" <<'PY'
import json, sys
recorded, served = (json.load(open(name)) for name in sys.argv[1:])
def identity(d):
    disk = next(l for l in d["listings"] if l["kind"] == "disk" and l["interfaces"])["interfaces"][0]
    return disk["usbVendor"], disk["usbProduct"], disk["serial"]
def commands(d):
    return [(r["cdb"], r["dataOut"], r["dataIn"], r["scsiStatus"]) for r in d["requests"] if "cdb" in r]
assert identity(served) == identity(recorded), (identity(served), identity(recorded))
assert commands(served) == commands(recorded), "the served run's commands or answers differ"
PY
}
check "the update against the served recording ends as the recorded one, node names aside" \
  served_like_recorded
check "the served device had the recorded USB identity and gave the recorded answers" \
  served_device_as_recorded
check "the served update never diverged; the scan after it did, past the recording" \
  bash -c '[ "$(grep -c "replay diverged" "$1")" = 1 ] &&
           grep -q "replay diverged at request [0-9]* (EnableVendorMode): .*, past the recording.s last command" "$1"' \
  _ "$(file_of served gadget.err)"
check "the device refused the command past the recording as one it does not know" \
  says served past " EnableVendorMode out 0 bytes: CHECK CONDITION, sense 5/20/00"
check "kxtfw-gadget ended with the divergence's status 3" \
  test "$(cat "$(file_of served gadget.status)" 2>/dev/null)" = 3
check "the served device left the USB bus where the recording shows it and came back" \
  bash -c 'grep -A100 "the recording shows the device leaving the bus here" "$1" |
           grep -A100 "left the USB bus" | grep -q "joined the USB bus"' _ "$(file_of served gadget.err)"

sessions=(update rollback unplug transport standin user-sg user-disk reject kxt861 cdrom)
for session in "${sessions[@]}"; do
  check "kxtfw-gadget of session $session ended cleanly and saved its state" gadget_ended_cleanly "$session"
done
check "the kernel saw no transport error or timeout" \
  bash -c '! grep -E "FAILED Result|timing out command" "$1"' _ "$results/dmesg.txt"
check "the kernel reset the device once, after the phase error" \
  bash -c '[ "$(grep -c "reset high-speed USB device" "$1")" = 1 ]' _ "$results/dmesg.txt"

if [ "$failed" -gt 0 ]; then
  for session in "${sessions[@]}" served; do
    for file in "$results/$session"/*.out "$results/$session"/*.err; do
      [ -s "$file" ] && { echo "--- $session/${file##*/}"; tail -n 15 "$file"; }
    done
  done
fi

# ---- the guest's timings ----
uptime_at() { grep " KT $1 " "$work/console.log" | head -n 1 | awk '{ print $4 }'; }
wall_at() { grep " KT $1 " "$work/console.log" | head -n 1 | cut -d' ' -f1; }
attach() { read -r a b _ <"$results/$1/${2:-attach}.txt" && seconds "$a" "$b"; } 2>/dev/null  # SESSION [FILE]
step_time() { awk -v s="$2" '$1 == s { printf "%.1f", $3 - $2 }' "$results/$1/steps.txt"; } 2>/dev/null
gadget_time() {  # WHAT [AFTER]: the first note WHAT, after the first note AFTER
  grep -A1000 "${2:-kxtfw-gadget}" "$results/update/gadget.err" | grep -m 1 "$1" | tr -d '[]' |
    awk '{ print $1 }'
} 2>/dev/null
reset_at=$(gadget_time "removed from the emulated bus")
joined=$(gadget_time "joined the USB bus" "removed from the emulated bus")
back=$(awk -v t="${reset_at:-0}" '$1 > t && $2 != "none" { print $1; exit }' "$results/update/nodes.txt" 2>/dev/null)
{
  echo "kernel test timings (Linux $version under QEMU TCG; guest seconds):"
  echo "  boot       $(uptime_at boot) s to the guest's /init ($(seconds "$guest_start" "$(wall_at boot)") s wall from starting QEMU)"
  echo "  attach     $(attach update) s disk, $(attach cdrom) s CD-ROM (gadget start to the sg and block nodes)"
  echo "  list       $(step_time update list) s"
  echo "  update     $(step_time update update) s (kxtfw update --yes, re-attach wait included)"
  echo "  restore    $(step_time rollback restore) s (kxtfw restore --yes of the update's backup, re-attach wait included)"
  echo "  unplug     $(step_time unplug update) s the unplugged update, $(attach unplug reattach) s to attach" \
       "again, $(step_time unplug restore) s the restore"
  echo "  served     $(attach served) s to attach, $(step_time served update) s the update (kxtfw-gadget --recording" \
       "of the update's recording)"
  if [ -n "$reset_at" ] && [ -n "$joined" ] && [ -n "$back" ]; then
    echo "  re-attach  $(seconds "$reset_at" "$back") s from the chip's reset to its sg node back" \
         "(away $(seconds "$reset_at" "$joined") s, then $(seconds "$joined" "$back") s to attach)"
  else
    echo "  re-attach  not seen"
  fi
  echo "  guest run  $(seconds "$guest_start" "$guest_end") s wall"
} | tee "$work/timings.txt"
echo "kernel_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
