# The guest's sessions, sourced by its /init: each one serves a scenario device
# through kxtfw-gadget (begin SESSION SCENARIO DEVICE), or the device of a
# recording (begin_recording SESSION RECORDING), and runs kxtfw against the
# kernel's nodes (step NAME USER COMMAND...). Every node of the device is
# read-write for every user, as a udev rule granting access would make it.
# run_kernel_test.sh checks the outcome of every step. kxtfw carries stand-in
# images; the test images of /test/firmware replace them.
images="--firmware-dir /test/firmware"

# The real chip found through sysfs and SG_IO, then updated end to end; the update
# is recorded, for the host to replay.
begin update kxt850.json kxt850
step version root kxtfw $images --version
step list root kxtfw list
step update root kxtfw $images --record "$out/update.recording.json" update --yes
end

# A rollback: the backup the update made, written back through the kernel,
# brings back the flash as it was before the update.
begin rollback kxt850.json kxt850
step update root kxtfw $images update --yes
step restore root kxtfw $images restore @backup --yes
end

# A cable pulled during the block writes: the update fails with the device gone
# and names its backup; plugged in again, the flash the unplug left is read
# back, and restoring the backup brings back the flash as it was before.
begin unplug kxt850.json kxt850 --hold-status WriteFlashBlock:3
unplug_when_held &
unplugger=$!
step update root kxtfw $images update --yes
plug_in_again "$unplugger"
step dump root kxtfw dump @node -o "$out/after-unplug.bin"
step restore root kxtfw $images restore @backup --yes
end

# The transport's own answers to raw commands: a reply shorter than the host
# asked for (a stall and the residue), then more data than the host asked for (a
# phase error, after which usb-storage resets the device).
begin transport kxt850.json kxt850
step short root sg_raw -r 64 @node 12 00 00 00 40 00 00 00 00 00 00 00
step phase root sg_raw -r 2 @node 1a 00 3f 00 c0 00
step after root kxtfw list
end

# Stand-in images refuse the real device: the built-in ones, and those of a
# firmware folder that replace them.
begin standin kxt850.json kxt850
step update root kxtfw update --yes
step folder root kxtfw --firmware-dir /test/standin-firmware update --yes
end

# An ordinary user through the sg node: sg applies the kernel's command filter
# only to read-only opens, so the vendor commands pass without CAP_SYS_RAWIO.
begin user-sg kxt850.json kxt850
step update tester kxtfw $images update --yes
end

# An ordinary user through the disk node (no sg driver): the block layer's
# command filter refuses the vendor commands with EPERM.
unload sg
begin user-disk kxt850.json kxt850
step update tester kxtfw $images update --yes
end
reload sg

# The chip rejects the configuration-block read with CHECK CONDITION.
begin reject reject.json kxt850
step update root kxtfw $images update --yes
end

# A KXT861, updated with the folder's image for it.
begin kxt861 kxt861.json kxt861
step update root kxtfw $images update --yes
end

# A CD-ROM interface: the program leaves vendor mode when it ends.
begin cdrom kxt850-cdrom.json cd850
step scan root kxtfw scan
end

# The update's recording (session update) served as its device: the same update
# through the kernel gets the recorded answers, re-attach included, and ends as the
# recorded run did; recorded with the serials kept, for the host to compare the
# device's identity. Then a scan goes past the recording's last command, which the
# device refuses as a divergence. Last, as it gives the gadget another identity.
begin_recording served /results/update/update.recording.json
step update root kxtfw $images --record "$out/served.recording.json" --record-serials update --yes
step past root kxtfw -v scan
end
