#!/bin/busybox sh
# /init of the kernel test's guest: loads the USB gadget and storage modules,
# sets up a configfs gadget with one FunctionFS function, and runs each session
# of /test/sessions.sh: kxtfw-gadget serves one scenario device, or a recording's
# device, while kxtfw runs against the kernel's nodes. Every output lands in
# /results, which is written as a tar archive to the virtio disk for the host to
# check; "KT" lines on the console tell the host how far the guest got.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/local/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /results /home/tester
chown 1000:1000 /home/tester

uptime_s() { read -r up _ </proc/uptime; echo "$up"; }
mark() { echo "KT $*"; }
finish() {
  dmesg >/results/dmesg.txt
  tar -cf /dev/vda -C /results .
  sync
  mark done "$(uptime_s)"
  poweroff -f
}

mark boot "$(uptime_s)"
while read -r module; do
  insmod "$module" 2>>/results/insmod.txt
done </test/modules
for needed in /sys/class/udc/dummy_udc.0 /sys/bus/usb/drivers/usb-storage /sys/module/sg \
              /sys/module/sr_mod /sys/module/sd_mod /sys/module/usb_f_fs; do
  [ -e "$needed" ] || { mark fail "missing $needed after loading the modules"; finish; }
done
[ -b /dev/vda ] || { mark fail "no results disk"; finish; }

mount -t configfs none /sys/kernel/config
gadget=/sys/kernel/config/usb_gadget/g1
mkdir "$gadget" "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/ffs.storage"
echo 0x1d6b >"$gadget/idVendor"
echo 0x0104 >"$gadget/idProduct"
echo Kavrix >"$gadget/strings/0x409/manufacturer"
echo "USB SATA Bridge" >"$gadget/strings/0x409/product"
echo 0001 >"$gadget/strings/0x409/serialnumber"
ln -s "$gadget/functions/ffs.storage" "$gadget/configs/c.1/"
mkdir /ffs
mount -t functionfs storage /ffs
mark ready "$(uptime_s)"

# The node kxtfw opens for the one attached device: its sg node, or its disk or
# CD-ROM node while sg is not loaded. The sg node counts once the block node is
# there too.
attached_node() {
  for block in /sys/class/block/sd* /sys/class/block/sr*; do
    [ -e "$block/device" ] || continue
    [ -e /sys/module/sg ] || { echo "/dev/${block##*/}"; return 0; }
    for sg in "$block"/device/scsi_generic/sg*; do
      [ -e "$sg" ] && { echo "/dev/${sg##*/}"; return 0; }
    done
  done
  return 1
}
wait_until() {  # TENTHS COMMAND...: polls every 0.1 s
  tries=$1
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}
no_node() { ! attached_node >/dev/null; }
# Node changes with their uptime, for the re-attach timing.
watch_nodes() {
  last=
  while :; do
    now=$(attached_node)
    [ "$now" != "$last" ] && { echo "$(uptime_s) ${now:-none}" >>"$1"; last=$now; }
    sleep 0.05
  done
}
# What a udev rule granting a group access would do (no udev runs here): every
# node of the device, also the new ones after a re-attach, read-write for all.
grant_access() {
  while :; do
    chmod 0666 /dev/sg* /dev/sd* /dev/sr* 2>/dev/null
    sleep 0.1
  done
}

module_path() { grep "/$1.ko" /test/modules; }
unload() { rmmod "$1" || mark fail "cannot unload $1"; }
reload() { insmod "$(module_path "$1")" || mark fail "cannot load $1 again"; }

# A session: kxtfw-gadget serves one scenario device while the steps run.
begin() {  # SESSION SCENARIO DEVICE [GADGET OPTION...]
  session=$1 scenario=$2 device=$3
  shift 3
  start_gadget "$session" --scenario "/test/$scenario" --device "$device" \
    --save-flash "/results/$session/flash" --trace "/results/$session/trace.log" "$@"
}

# A session whose device is the one a recording saw, served from the recording.
# The gadget's own USB identity is blanked first: the host sees the recorded one
# only if kxtfw-gadget wrote it.
begin_recording() {  # SESSION RECORDING
  echo 0xffff >"$gadget/idVendor"
  echo 0xffff >"$gadget/idProduct"
  echo none >"$gadget/strings/0x409/serialnumber"
  start_gadget "$1" --recording "$2"
}

start_gadget() {  # SESSION GADGET OPTION...: the session's gadget, once its device is attached
  session=$1
  shift
  out=/results/$session
  mkdir -p "$out"
  watch_nodes "$out/nodes.txt" &
  watcher=$!
  grant_access &
  granter=$!
  start=$(uptime_s)
  kxtfw-gadget "$@" --ffs /ffs --udc-dir "$gadget" 2>"$out/gadget.err" &
  gadget_pid=$!
  await_attach "$start" attach.txt
}

await_attach() {  # SINCE FILE: waits for the device's nodes, noting SINCE, now and the node in FILE
  attached=no
  if wait_until 300 attached_node; then
    attached=yes
    echo "$1 $(uptime_s) $(attached_node)" >"$out/$2"
    mark attached "$session" "$(attached_node)"
  else
    mark fail "$session: no device attached within 30 s"
  fi
}

# A cable pulled during a write: once kxtfw-gadget says it holds a command's
# status (--hold-status), that command is in flight, and the gadget's controller
# is unbound under it; the emulated chip does not know. Runs in the background
# while the step that writes runs.
unplug_when_held() {
  if wait_until 600 grep -q "holding the status of" "$out/gadget.err"; then
    echo "" >"$gadget/UDC"
    uptime_s >"$out/unplugged.txt"
    mark unplugged "$session"
  else
    mark fail "$session: the gadget held no status within 60 s"
  fi
}

plug_in_again() {  # UNPLUGGER: the pid of the unplug_when_held that ran
  wait "$1"
  start=$(uptime_s)
  for udc in /sys/class/udc/*; do break; done  # the first, which kxtfw-gadget bound
  echo "${udc##*/}" >"$gadget/UDC" || mark fail "$session: cannot bind the gadget again"
  await_attach "$start" reattach.txt
}

# The backup the session's update step named; a copy goes to the results for the
# host to compare with the flash before the update.
named_backup() {
  backup=$(sed -n 's/^kxtfw: wrote the backup to //p' "$out/update.err" 2>/dev/null | tail -n 1)
  if [ -n "$backup" ] && cp "$backup" "$out/backup.bin"; then
    echo "$backup"
  else
    mark fail "$session: the update named no backup" >&2
  fi
}

step() {  # NAME USER COMMAND...: one run with its output, status and times; @node is the
          # device's node, @backup the backup the session's update step named
  name=$1 user=$2
  shift 2
  [ "$attached" = yes ] || return
  node=$(attached_node)
  # shellcheck disable=SC2046 # the words of a step hold no blanks
  set -- $(for word in "$@"; do
             case $word in
               @node) echo "$node" ;;
               @backup) named_backup ;;
               *) echo "$word" ;;
             esac
           done)
  start=$(uptime_s)
  if [ "$user" = root ]; then
    "$@" >"$out/$name.out" 2>"$out/$name.err" </dev/null
  else
    # The words of a step need no quoting; su would take options among them.
    su -s /bin/sh -c "exec $*" "$user" >"$out/$name.out" 2>"$out/$name.err" </dev/null
  fi
  echo $? >"$out/$name.status"
  end=$(uptime_s)
  echo "$name $start $end" >>"$out/steps.txt"
  mark step "$session" "$name" "$start" "$end"
}

end() {
  kill -TERM "$gadget_pid"
  wait "$gadget_pid"
  echo $? >"$out/gadget.status"
  wait_until 100 no_node || mark fail "$session: the device did not leave"
  kill "$watcher" "$granter"
  mark session "$session" done
}

. /test/sessions.sh
finish
