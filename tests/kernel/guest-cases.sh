# The cases the test guest runs (sourced by guest-init; each is a function
# case_NAME). A case sets the scene as a desktop would, runs the program as
# the test user and writes what it finds into $fenrow_out, for the tests on
# the host to judge:
#   cli.status, cli.out, Log.txt     the program's exit status, output and log
#   mount.after, udisks.after        the card's mount and what UDisks knows of it
#   card/                            the card's files as the medium holds them
#   fsck.txt, boot.txt               the file system's check and its geometry
# Case variables (from boot-guest's NAME=VALUE words): fenrow_sample (the
# sample mirror's tree), fenrow_card_mb, fenrow_layout (partition | disk).

scripts=$(cd "$fenrow_src/../../scripts" && pwd)
out=$fenrow_out

as_user() {
  runuser -u tester -- env HOME=/home/tester TMPDIR=/run/tmp "$@"
}

# A removable SCSI disk, as a card reader with a card in it shows up; extra
# module parameters may follow the size.
card_insert() {
  size_mb=$1
  shift
  # delay=0: answers at once (by default each command waits a jiffy, which
  # makes a copy of a few hundred files take half a minute).
  modprobe scsi_debug removable=1 "dev_size_mb=$size_mb" delay=0 "$@" || return 1
  wait_for 'ls /sys/bus/pseudo/drivers/scsi_debug/adapter0/host*/target*/*/block/sd*' || return 1
  udevadm settle
  card_disk=/dev/$(basename /sys/bus/pseudo/drivers/scsi_debug/adapter0/host*/target*/*/block/sd*)
}

# The card as bought: one FAT32 partition (or a file system on the whole
# disk), a label, a few files of the user's.
card_prepare() {
  if [ "${fenrow_layout:-partition}" = partition ]; then
    echo 'start=2048, type=c' | sfdisk --quiet "$card_disk" || return 1
    udevadm settle
    card_volume=${card_disk}1
  else
    card_volume=$card_disk
  fi
  mkfs.fat -F 32 -n "${fenrow_label:-CARD}" "$card_volume" >/dev/null || return 1
  udevadm trigger --settle "$card_volume" 2>/dev/null || { udevadm trigger; udevadm settle; }
}

# Mounted for the user as the desktop does when a card is inserted.
card_mount_as_user() {
  said=$(as_user udisksctl mount -b "$card_volume" --no-user-interaction) || { echo "$said"; return 1; }
  card_root=${said##* at }
  card_root=${card_root%.}/
  echo "root=$card_root" >"$out/card.before"
  echo "volume=$card_volume" >>"$out/card.before"
}

put_user_files() {
  as_user mkdir -p "${card_root}DCIM" &&
    as_user sh -c "echo 'a photo of the user' >'${card_root}DCIM/IMG_0001.JPG'"
}

# The sample mirror on the guest's own loopback, at the address built into
# the program.
mirror_up() {
  "$scripts/mirror" --root "$fenrow_sample" --port 8765 --state /run/mirror --ready-file /run/mirror.port \
    >/run/mirror.log 2>&1 &
  wait_for '[ -s /run/mirror.port ]' || { cat /run/mirror.log; return 1; }
  chmod 755 /run/mirror
  chmod 644 /run/mirror/ca.pem
}

run_cli() {
  as_user env SSL_CERT_FILE=/run/mirror/ca.pem fenrow-cli "$@" >"$out/cli.out" 2>&1
  echo $? >"$out/cli.status"
  cp /home/tester/.local/state/fenrow/Log.txt "$out/Log.txt" 2>/dev/null
}

# Where the card is now and what UDisks makes of it.
record_card_state() {
  findmnt -n -o TARGET,FSTYPE,OPTIONS -S "$card_volume" >"$out/mount.after"
  udisksctl info -b "$card_volume" >"$out/udisks.after" 2>&1
  target=$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)
  [ -n "$target" ] && stat -c '%u:%g' "$target" >"$out/owner.after"
  return 0
}

# The user takes the card out as the file manager does: unmount, then eject
# the drive, both through UDisks without a password.
user_unmount() {
  as_user udisksctl unmount -b "$card_volume" --no-user-interaction >"$out/unmount.out" 2>&1
  echo $? >"$out/unmount.status"
}

user_eject() {
  drive=$(udisksctl info -b "$card_disk" | sed -n "s/^ *Drive: *'\(.*\)'/\1/p")
  as_user gdbus call --system --dest org.freedesktop.UDisks2 --object-path "$drive" \
    --method org.freedesktop.UDisks2.Drive.Eject "{'auth.no_user_interaction': <true>}" >"$out/eject.out" 2>&1
  echo $? >"$out/eject.status"
}

# What the medium holds, read with every cache dropped, and the file
# system's geometry from its boot sector.
read_medium() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  mkdir -p /run/verify "$out/card"
  if mount -t vfat -o ro "$card_volume" /run/verify; then
    cp -r /run/verify/. "$out/card/"
    umount /run/verify
  fi
  fsck.fat -n -v "$card_volume" >"$out/fsck.txt" 2>&1
  echo "fsck_status=$?" >"$out/boot.txt"
  {
    echo "bytes_per_sector=$(od -An -j11 -N2 -tu2 "$card_volume" | tr -d ' ')"
    echo "sectors_per_cluster=$(od -An -j13 -N1 -tu1 "$card_volume" | tr -d ' ')"
    echo "fat16_sectors=$(od -An -j22 -N2 -tu2 "$card_volume" | tr -d ' ')"
    echo "type=$(dd if="$card_volume" bs=1 skip=82 count=8 2>/dev/null | tr -d ' ')"
    echo "disk_mb=$(($(cat "/sys/class/block/$(basename "$card_disk")/size") / 2048))"
  } >>"$out/boot.txt"
}

# The whole job on a card that UDisks mounted for the user.
desktop_run() {
  card_insert "${fenrow_card_mb:-300}" && card_prepare && card_mount_as_user && put_user_files || return 1
  mirror_up || return 1
  run_cli "$@" --drive "$card_root"
  record_card_state
  user_unmount
  read_medium
  user_eject
  return 0
}

case_desktop_rebuild() {
  desktop_run rebuild --yes
}

# UDisks refuses to mount the card again after its format (as when the card
# gave out or was pulled at that moment).
case_desktop_rebuild_unmountable() {
  card_insert 300 && card_prepare && card_mount_as_user && put_user_files || return 1
  mirror_up || return 1
  touch /run/refuse-mounts
  run_cli rebuild --yes --drive "$card_root"
  record_card_state
  rm /run/refuse-mounts
  read_medium
}

case_desktop_points() {
  desktop_run points
}

# A script of its own (fenrow_script=PATH) run with everything above at hand:
# for benchmarks and for trying things out in the guest.
case_script() {
  . "$fenrow_script"
}

# A fixed disk with a file of the user's: a loop device (never removable) on
# a file in the guest's memory, its image's checksum kept in $out/$1.
fixed_disk_up() {
  truncate -s 64M /run/fixed.img
  mkfs.fat -F 32 -n FIXED /run/fixed.img >/dev/null || return 1
  fixed_disk=$(losetup --find --show /run/fixed.img) || return 1
  mkdir -p /run/fixed-mnt
  mount "$fixed_disk" /run/fixed-mnt && echo precious >/run/fixed-mnt/precious.txt && umount /run/fixed-mnt
  sha256sum </run/fixed.img >"$out/fixed.before"
}

fixed_disk_check() {
  sha256sum </run/fixed.img >"$out/fixed.after"
  fsck.fat -n "$fixed_disk" >"$out/fixed.fsck" 2>&1
}

# Many mounts make each read of the mount table slow: a check-then-use gap in
# the helper widens.
crowd_mount_table() {
  mkdir -p /run/crowd
  mount -t tmpfs tmpfs /run/crowd
  for n in $(seq "${1:-300}"); do
    mkdir -p "/run/crowd/$n"
    mount --bind /run/crowd "/run/crowd/$n" 2>/dev/null || mount -t tmpfs tmpfs "/run/crowd/$n"
  done
}

# Under a folder the user owns, the card is mounted and unmounted on top of a
# fixed disk again and again, while the format helper is run on that folder
# (as pkexec runs it for the user). The fixed disk must come out untouched.
case_format_race() {
  card_insert 300 && card_prepare && fixed_disk_up || return 1
  crowd_mount_table "${fenrow_crowd:-300}"
  place=/home/tester/place
  mkdir -p "$place" && chown tester: "$place"
  rm -f /run/stop
  # The fixed disk stays mounted at the place (mounted again whenever a run
  # took it away) and the card comes and goes on top of it.
  (
    while [ ! -e /run/stop ]; do
      findmnt -n -S "$fixed_disk" "$place" >/dev/null || mount -t vfat -o ro "$fixed_disk" "$place" 2>/dev/null
      mount -t vfat "$card_volume" "$place" 2>/dev/null && sleep 0.02 && umount "$place"
      sleep 0.02
    done
  ) &
  swapper=$!
  : >"$out/helper.statuses"
  for run in $(seq "${fenrow_runs:-40}"); do
    "${fenrow_helper:-/usr/lib/fenrow/fenrow-format}" "$place" >>"$out/helper.out" 2>&1
    echo "$?" >>"$out/helper.statuses"
  done
  touch /run/stop
  wait "$swapper"
  while umount "$place" 2>/dev/null; do :; done
  # The user's own FUSE mount naming the fixed disk as its source.
  as_user truncate -s 32M /home/tester/own.img && as_user mkfs.fat /home/tester/own.img >/dev/null &&
    as_user mkdir -p /home/tester/impostor &&
    as_user fusefat -o "rw+,fsname=$fixed_disk" /home/tester/own.img /home/tester/impostor
  /usr/lib/fenrow/fenrow-format /home/tester/impostor >"$out/impostor.out" 2>&1
  echo "$?" >"$out/impostor.status"
  as_user fenrow-cli --list >"$out/list.out" 2>&1
  fixed_disk_check
}

# A card with a second partition under a device-mapper device that holds a
# system mount point (/boot here): the card's disk serves the system.
case_format_stacked() {
  card_insert 300 || return 1
  printf 'start=2048, size=307200, type=c\nstart=309248, type=83\n' | sfdisk --quiet "$card_disk" || return 1
  udevadm settle
  card_volume=${card_disk}1
  mkfs.fat -F 32 -n CARD "$card_volume" >/dev/null || return 1
  modprobe dm-mod
  size=$(blockdev --getsz "${card_disk}2")
  echo "0 $size linear ${card_disk}2 0" | dmsetup create stacked || return 1
  mkfs.fat -F 32 /dev/mapper/stacked >/dev/null && mount /dev/mapper/stacked /boot || return 1
  udevadm trigger --settle 2>/dev/null || udevadm settle
  card_mount_as_user && put_user_files || return 1
  /usr/lib/fenrow/fenrow-format "$card_root" >"$out/root.out" 2>&1
  echo "$?" >"$out/root.status"
  /usr/lib/fenrow/fenrow-format --device "$card_volume" >"$out/device.out" 2>&1
  echo "$?" >"$out/device.status"
  record_card_state
  user_unmount
  # Unmounted now, its partition's device still has no holder, the disk does.
  /usr/lib/fenrow/fenrow-format --device "$card_volume" >"$out/unmounted.out" 2>&1
  echo "$?" >"$out/unmounted.status"
  read_medium
}
