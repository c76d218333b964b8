# The guest's sessions, sourced by its /init: each one serves a scenario device
# through kxtfw-gadget (begin SESSION SCENARIO DEVICE) and runs kxtfw against the
# kernel's nodes (step NAME USER COMMAND...). Every node of the device is
# read-write for every user, as a udev rule granting access would make it.
# run_kernel_test.sh checks the outcome of every step.

# The real chip found through sysfs and SG_IO, then updated end to end.
begin update kxt850.json kxt850
step list root kxtfw list
step update root kxtfw update --yes
end

# The transport's own answers to raw commands: a reply shorter than the host
# asked for (a stall and the residue), then more data than the host asked for (a
# phase error, after which usb-storage resets the device).
begin transport kxt850.json kxt850
step short root sg_raw -r 64 @node 12 00 00 00 40 00 00 00 00 00 00 00
step phase root sg_raw -r 2 @node 1a 00 3f 00 c0 00
step after root kxtfw list
end

# A build that carries stand-in images refuses the real device.
begin standin kxt850.json kxt850
step update root kxtfw-standin update --yes
end

# An ordinary user through the sg node: sg applies the kernel's command filter
# only to read-only opens, so the vendor commands pass without CAP_SYS_RAWIO.
begin user-sg kxt850.json kxt850
step update tester kxtfw update --yes
end

# An ordinary user through the disk node (no sg driver): the block layer's
# command filter refuses the vendor commands with EPERM.
unload sg
begin user-disk kxt850.json kxt850
step update tester kxtfw update --yes
end
reload sg

# The chip rejects the configuration-block read with CHECK CONDITION.
begin reject reject.json kxt850
step update root kxtfw update --yes
end

# A CD-ROM interface: the program leaves vendor mode when it ends.
begin cdrom kxt850-cdrom.json cd850
step scan root kxtfw scan
end
