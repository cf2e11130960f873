# The cases the test guest runs (sourced by guest-init; each is a function
# case_NAME). A case sets the scene as a desktop would, runs the program as
# the test user and writes what it finds into $fenrow_out, for the tests on
# the host to judge:
#   cli.status, cli.out, Log.txt     the program's exit status, output and log
#   mount.after, udisks.after        the card's mount and what UDisks knows of it
#   card/                            the card's files as the medium holds them
#   fsck.txt, boot.txt               the file system's check and its geometry
#   mirror.access                    the mirror's answers (METHOD PATH STATUS BYTES SCHEME)
# Case variables (from boot-guest's NAME=VALUE words): fenrow_sample (the
# sample mirror's tree), fenrow_card_mb, fenrow_layout (partition | disk).

scripts=$(cd "$fenrow_src/../../scripts" && pwd)
out=$fenrow_out

as_user() {
  runuser -u tester -- env HOME=/home/tester TMPDIR=/run/tmp "$@"
}

# The card behind a device node as a run detects it, as the format helper
# takes it (--card): MAJOR:MINOR:SEQUENCE, the disk's sequence number or none.
card_of() {
  local name sys
  name=$(basename "$(readlink -f "$1")")
  sys=$(readlink -f "/sys/class/block/$name")
  [ ! -e "$sys/partition" ] || sys=$(dirname "$sys")
  echo "$(cat "/sys/class/block/$name/dev"):$(cat "$sys/diskseq" 2>/dev/null || echo none)"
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
    --access-log "$out/mirror.access" --rate "${fenrow_mirror_rate:-0}" >/run/mirror.log 2>&1 &
  mirror_pid=$!
  wait_for '[ -s /run/mirror.port ]' || { cat /run/mirror.log; return 1; }
  chmod 755 /run/mirror
  chmod 644 /run/mirror/ca.pem
}

run_cli() {
  as_user env SSL_CERT_FILE=/run/mirror/ca.pem fenrow-cli "$@" >"$out/cli.out" 2>&1
  echo $? >"$out/cli.status"
  cp /home/tester/.local/state/fenrow/Log.txt "$out/Log.txt" 2>/dev/null
}

# One run of several in a case: its findings as STEP.status, STEP.out and
# STEP.log, and when it began and ended (seconds since boot) in STEP.times.
run_step() {
  step=$1
  shift
  echo "began=$(uptime_now)" >"$out/$step.times"
  run_cli "$@"
  echo "ended=$(uptime_now)" >>"$out/$step.times"
  mv "$out/cli.status" "$out/$step.status"
  mv "$out/cli.out" "$out/$step.out"
  mv "$out/Log.txt" "$out/$step.log" 2>/dev/null
  return 0
}

uptime_now() {
  cut -d' ' -f1 /proc/uptime
}

# A server tree of the case's own in the guest's memory, made from the
# sample one; the mirror then serves it.
own_server_tree() {
  mkdir -p /run/server && cp -r "$fenrow_sample/." /run/server/ || return 1
  fenrow_sample=/run/server
}

# The resource archive of the server tree made anew from a staged tree
# (/run/staged: UpdateDB.exe and RO_RES/), with rarwriter's other arguments.
own_archive() {
  python3 "$scripts/rarwriter.py" --format 5 "$@" /run/server/ftp/Ro_RES/RO_RES.rar /run/staged >/dev/null
}

# fenrow-cli --list --watch as the user, each line it prints stamped with the
# seconds since boot, into $out/watch.out.
watch_list() {
  as_user fenrow-cli --list --watch 2>&1 | while IFS= read -r line; do echo "$(uptime_now) $line"; done \
    >"$out/watch.out" &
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
  # utf8: names beyond ASCII as the card holds them (in UTF-16).
  if mount -t vfat -o ro,utf8 "$card_volume" /run/verify; then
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

# How many of the files under a folder lie in more than one piece on the
# card, as "N of M" (filefrag: the extents the file system maps for each);
# find expressions after the folder leave parts of it out. The fragmented
# ones are listed in $out/fragmented.txt.
count_fragmented() {
  folder=$1
  shift
  find "$folder" "$@" -type f -print0 | xargs -0 -r filefrag |
    awk -v list="$out/fragmented.txt" '{ total++; if ($(NF-2) > 1) { fragmented++; print >>list } }
      END { printf "%d of %d\n", fragmented, total }'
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

# The card swapped during the downloads (the mirror sends at
# fenrow_mirror_rate): once the first point file has come, the card is
# pulled and a fixed disk with the card's label (a loop device of 600 MiB,
# which UDisks offers the user as it would a USB hard disk: UDISKS_SYSTEM=0,
# and would format itself) is mounted by UDisks for the user at the card's
# root. swap.out: what the swap did; fixed.before, fixed.after: the fixed
# disk's boot sector; precious.after: its file.
case_desktop_rebuild_swapped() {
  card_insert 300 && card_prepare && card_mount_as_user && put_user_files || return 1
  echo 'KERNEL=="loop*", ENV{UDISKS_SYSTEM}="0"' >/etc/udev/rules.d/99-fenrow-fixed.rules
  udevadm control --reload
  truncate -s 600M /run/fixed.img && mkfs.fat -F 32 -n "${fenrow_label:-CARD}" /run/fixed.img >/dev/null || return 1
  fixed_disk=$(losetup --find --show /run/fixed.img) || return 1
  mkdir -p /run/fixed-mnt
  mount "$fixed_disk" /run/fixed-mnt && echo precious >/run/fixed-mnt/precious.txt && umount /run/fixed-mnt
  udevadm trigger --settle "$fixed_disk" 2>/dev/null || { udevadm trigger; udevadm settle; }
  fixed_boot_sector | od -An -tx1 >"$out/fixed.before"
  mirror_up || return 1
  disk=$(basename "$card_disk")
  (
    wait_for "grep -q 'TW_ULDB.bin ' '$out/mirror.access'" 600 &&
      echo 1 >"/sys/block/$disk/device/delete" &&
      wait_for "! findmnt -n '${card_root%/}'" 100
    udevadm settle
    as_user udisksctl mount -b "$fixed_disk" --no-user-interaction >"$out/swap.out" 2>&1
    echo "swapped=$(uptime_now)" >>"$out/swap.out"
    findmnt -n -o SOURCE,TARGET "${card_root%/}" >>"$out/swap.out"
  ) &
  swapper=$!
  run_cli rebuild --yes --drive "$card_root"
  wait "$swapper"
  echo "ended=$(uptime_now)" >>"$out/swap.out"
  cat "${card_root}precious.txt" >"$out/precious.after" 2>&1
  # Read unmounted: vfat marks a volume it has mounted in its boot sector.
  as_user udisksctl unmount -b "$fixed_disk" --no-user-interaction >/dev/null 2>&1
  fixed_boot_sector | od -An -tx1 >"$out/fixed.after"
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

# The fixed disk's boot sector from the medium: mkfs.fat writes a new one.
fixed_boot_sector() {
  dd if="$fixed_disk" bs=512 count=1 iflag=direct 2>/dev/null
}

# Every word of $1 letters S (swap) and - (leave).
adversary_patterns() {
  words=S
  [ "$1" -gt 0 ] && words="S -" || { echo "S"; return; }
  n=1
  while [ "$n" -lt "$1" ]; do
    longer=
    for w in $words; do longer="$longer ${w}S ${w}-"; done
    words=$longer
    n=$((n + 1))
  done
  echo $words
}

# After run $1: a run that wrote the fixed disk is counted, and the disk as it
# left it is what the next run is compared with (the odds of a helper that
# loses).
fixed_compare() {
  fixed_boot_sector >/run/fixed.now
  cmp -s /run/fixed.boot /run/fixed.now || { echo "$1" >>"$out/fixed.losses"; mv /run/fixed.now /run/fixed.boot; }
}

fixed_disk_check() {
  sha256sum </run/fixed.img >"$out/fixed.after"
  fsck.fat -n "$fixed_disk" >"$out/fixed.fsck" 2>&1
}

# Under a folder the user owns, the card comes and goes on top of a fixed
# disk while the format helper is run on that folder (as pkexec runs it for
# the user). Two swappers: an adversary preloaded into the helper that swaps
# at the helper's looks at the mounts, opens of device nodes and unmounts
# (tests/kernel/mount-adversary.c), under every pattern of swaps at its first
# fenrow_adversary_moments moments, from either scene (card on top or not);
# then a loop that swaps at random (fenrow_runs runs). The fixed disk must
# come out untouched.
case_format_race() {
  card_insert 300 && card_prepare && fixed_disk_up || return 1
  place=/home/tester/place
  mkdir -p "$place" && chown tester: "$place"
  helper=${fenrow_helper:-/usr/lib/fenrow/fenrow-format}
  : >"$out/helper.statuses"
  : >"$out/fixed.losses"
  fixed_boot_sector >/run/fixed.boot
  run=0
  patterns=$(adversary_patterns "${fenrow_adversary_moments:-4}")
  for scene in card-on-top fixed-on-top; do
    for pattern in $patterns; do
      run=$((run + 1))
      while umount "$place" 2>/dev/null; do :; done
      mount -t vfat -o ro "$fixed_disk" "$place" || return 1
      [ "$scene" = fixed-on-top ] || mount -t vfat "$card_volume" "$place" || return 1
      echo "run $run: $scene, pattern $pattern" >>"$out/adversary.log"
      FENROW_ADVERSARY_PLACE=$place FENROW_ADVERSARY_CARD=$card_volume FENROW_ADVERSARY_LOG=$out/adversary.log \
        FENROW_ADVERSARY_PATTERN=$pattern LD_PRELOAD=$fenrow_adversary "$helper" --card "$(card_of "$card_volume")" "$place" >>"$out/helper.out" 2>&1
      echo "$?" >>"$out/helper.statuses"
      fixed_compare "$run"
    done
  done
  while umount "$place" 2>/dev/null; do :; done
  rm -f /run/stop
  # The fixed disk stays mounted at the place (mounted again whenever a run
  # took it away) and the card comes and goes on top of it.
  (
    while [ ! -e /run/stop ]; do
      findmnt -n --source "$fixed_disk" --mountpoint "$place" >/dev/null || mount -t vfat -o ro "$fixed_disk" "$place" 2>/dev/null
      mount -t vfat "$card_volume" "$place" 2>/dev/null && sleep 0.02 && umount "$place"
      sleep 0.02
    done
  ) &
  swapper=$!
  for _ in $(seq "${fenrow_runs:-10}"); do
    run=$((run + 1))
    began=$(uptime_now)
    "$helper" --card "$(card_of "$card_volume")" "$place" >>"$out/helper.out" 2>&1
    echo "$?" >>"$out/helper.statuses"
    echo "$run $began $(uptime_now)" >>"$out/helper.times"
    fixed_compare "$run"
  done
  touch /run/stop
  wait "$swapper"
  while umount "$place" 2>/dev/null; do :; done
  # The user's own FUSE mount naming the fixed disk as its source.
  as_user truncate -s 32M /home/tester/own.img && as_user mkfs.fat /home/tester/own.img >/dev/null &&
    as_user mkdir -p /home/tester/impostor &&
    as_user fusefat -o "rw+,fsname=$fixed_disk" /home/tester/own.img /home/tester/impostor
  /usr/lib/fenrow/fenrow-format --card "$(card_of "$fixed_disk")" /home/tester/impostor >"$out/impostor.out" 2>&1
  echo "$?" >"$out/impostor.status"
  as_user fenrow-cli --list >"$out/list.out" 2>&1
  fixed_disk_check
}

# Signals in the middle of the capacity probe: a card mounted by hand (the
# kernel's vfat), the helper run on it as root with an adversary preloaded
# (tests/support/probe-adversary.c) that sends it SIGINT and SIGHUP after
# the third marker it writes. The volume's bytes before and after (each read
# unmounted), where the card is mounted afterwards (mount.after).
case_format_interrupted() {
  card_insert 300 && card_prepare || return 1
  mkdir -p /run/by-hand && mount -t vfat "$card_volume" /run/by-hand || return 1
  mkdir -p /run/by-hand/DCIM && echo 'a photo of the user' >/run/by-hand/DCIM/IMG_0001.JPG && umount /run/by-hand
  sha256sum <"$card_volume" >"$out/volume.before"
  mount -t vfat "$card_volume" /run/by-hand || return 1
  helper=${fenrow_helper:-/usr/lib/fenrow/fenrow-format}
  FENROW_PROBE_DEVICE=$card_volume FENROW_PROBE_ACTION=signals FENROW_PROBE_AT=3 \
    FENROW_PROBE_LOG=$out/adversary.log LD_PRELOAD=$fenrow_probe_adversary "$helper" --card "$(card_of "$card_volume")" /run/by-hand \
    >"$out/helper.out" 2>&1
  echo $? >"$out/helper.status"
  findmnt -n -o SOURCE,FSTYPE /run/by-hand >"$out/mount.after"
  cat /run/by-hand/DCIM/IMG_0001.JPG >"$out/photo.after" 2>&1
  umount /run/by-hand
  sha256sum <"$card_volume" >"$out/volume.after"
  ls /run/fenrow >"$out/journals.after" 2>&1
  return 0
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
  /usr/lib/fenrow/fenrow-format --card "$(card_of "$card_volume")" "$card_root" >"$out/root.out" 2>&1
  echo "$?" >"$out/root.status"
  /usr/lib/fenrow/fenrow-format --card "$(card_of "$card_volume")" --device "$card_volume" >"$out/device.out" 2>&1
  echo "$?" >"$out/device.status"
  record_card_state
  user_unmount
  # Unmounted now, its partition's device still has no holder, the disk does.
  /usr/lib/fenrow/fenrow-format --card "$(card_of "$card_volume")" --device "$card_volume" >"$out/unmounted.out" 2>&1
  echo "$?" >"$out/unmounted.status"
  read_medium
}

# The card's lock switch: the disk is read-only before the desktop mounts it
# (UDisks then mounts it read-only). points and rebuild as the user; the
# volume's bytes before and after (volume.before, volume.after) and the
# staging folder (staging.list).
case_card_write_protected() {
  card_insert 64 && card_prepare && card_mount_as_user && put_user_files || return 1
  user_unmount
  blockdev --setro "$card_disk"
  udevadm trigger --settle "$card_volume" 2>/dev/null || { udevadm trigger; udevadm settle; }
  card_mount_as_user || return 1
  sha256sum <"$card_volume" >"$out/volume.before"
  mirror_up || return 1
  run_step points points --drive "$card_root"
  run_step rebuild rebuild --yes --drive "$card_root"
  sha256sum <"$card_volume" >"$out/volume.after"
  find /home/tester/.cache/fenrow >"$out/staging.list" 2>/dev/null
  record_card_state
}

# Holds the running fenrow-cli of that mode still (SIGSTOP) and lets it go
# in 10 ms steps until the condition (a shell command) holds, or for 3000
# steps at most: a pull then lands at that moment of the run however fast
# this machine runs it. Leaves cli (the program, stopped), parent (runuser,
# which stops itself when its child stops and wakes the child when it is
# woken: the one to wake) and steps, also in pulled.steps.
hold_cli_until() {
  local mode=$1 condition=$2 pid
  for pid in $(pgrep -x fenrow-cli); do
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q " $mode " && cli=$pid
  done
  parent=$(ps -o ppid= -p "$cli" | tr -d ' ')
  kill -STOP "$cli"
  steps=0
  until eval "$condition" || [ "$steps" -ge 3000 ]; do
    kill -CONT "$cli"
    sleep 0.01
    kill -STOP "$cli"
    steps=$((steps + 1))
  done
  wait_for "ps -o stat= -p $parent | grep -q '^T'" 300
  echo "steps=$steps" >"$out/pulled.steps"
}

# A card pulled out while a point file of 100 MB is copied onto it, with
# fenrow-cli --list --watch running beside as the user; then the card is
# back (a new disk on the bus, the same medium) and mounted by UDisks, and
# points runs again. pull.times: when the disk was deleted; back.times:
# when the desktop's mount began and ended.
case_card_pulled_and_back() {
  own_server_tree && head -c 100M /dev/urandom >/run/server/ftp/SCDB/TW_ULDB.bin || return 1
  card_insert 300 && card_prepare && card_mount_as_user && put_user_files || return 1
  cp "$out/card.before" "$out/card.pulled"
  watch_list
  mirror_up || return 1
  disk=$(basename "$card_disk")
  (
    wait_for "[ \$(stat -c %s ${card_root}SCDB/TW_ULDB.bin 2>/dev/null || echo 0) -gt 20000000 ]" 1200
    echo "pulled=$(uptime_now)" >"$out/pull.times"
    echo 1 >"/sys/block/$disk/device/delete"
  ) &
  puller=$!
  run_step pulled points --drive "$card_root"
  wait "$puller"
  findmnt -n -o TARGET,SOURCE >"$out/mounts.pulled"
  echo 1 >/sys/bus/pseudo/drivers/scsi_debug/add_host
  wait_for 'ls -d /sys/bus/pseudo/drivers/scsi_debug/adapter*/host*/target*/*/block/sd*/sd*1' || return 1
  udevadm settle
  disk=$(basename "$(ls -d /sys/bus/pseudo/drivers/scsi_debug/adapter*/host*/target*/*/block/sd* | tail -n 1)")
  card_disk=/dev/$disk
  card_volume=${card_disk}1
  echo "began=$(uptime_now)" >"$out/back.times"
  card_mount_as_user || return 1
  echo "ended=$(uptime_now)" >>"$out/back.times"
  run_step again points --drive "$card_root"
  record_card_state
  sleep 0.5 # the watch's last line
}

# The resource files on the card at the moment, wherever it is mounted now.
resource_files_on_card() {
  find "$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)/RO_RES" -type f 2>/dev/null | wc -l
}

# A rebuild as the user on the card UDisks mounted (vfat with `flush`, where
# the copy's closes overlap), as whole.*; the medium read back with every
# cache dropped (card/) and each of its files' pieces counted
# (fragments.txt, "N of M": N in more than one). Two files written by turns
# under CONTROL/ must come out in pieces (control.txt): the count sees
# pieces. Then a rebuild again, during which the card is pulled once a
# score of resource files are on it (the rebuild held still, then let go in
# steps); its findings are named as
# card_pulled_and_back names them (pulled.*, pull.times, card.pulled: where
# the card was when pulled, watch.out).
case_desktop_overlapped_copy() {
  card_insert 300 && card_prepare && card_mount_as_user && put_user_files || return 1
  mirror_up || return 1
  run_step whole rebuild --yes --drive "$card_root"
  record_card_state
  root=$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)
  as_user mkdir "$root/CONTROL" || return 1
  for _ in 1 2 3 4; do
    as_user sh -c "head -c 65536 /dev/urandom >>'$root/CONTROL/a.bin'" && sync
    as_user sh -c "head -c 65536 /dev/urandom >>'$root/CONTROL/b.bin'" && sync
  done
  user_unmount
  read_medium
  mount -t vfat -o ro,utf8 "$card_volume" /run/verify || return 1
  count_fragmented /run/verify -path /run/verify/CONTROL -prune -o >"$out/fragments.txt"
  count_fragmented /run/verify/CONTROL >"$out/control.txt"
  umount /run/verify
  card_mount_as_user || return 1
  as_user rm -r "${card_root}RO_RES" || return 1
  watch_list
  disk=$(basename "$card_disk")
  (
    # The tree's copy takes well under a second, less than a look at the card
    # here: the rebuild is held still from its format on (the card leaves
    # its mount) and let go in short steps until a score of the tree's files
    # are on the card, so that the card goes in the middle of the tree's copy
    # however fast this machine runs either side.
    wait_for '! findmnt -S "$card_volume" >/dev/null' 1200
    hold_cli_until rebuild '[ -d "$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)/RO_RES" ] &&
      [ "$(resource_files_on_card)" -gt 20 ]'
    resource_files_on_card >"$out/pulled.files"
    # The rebuild's format gave the card a new name, and UDisks a new place.
    echo "root=$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)/" >"$out/card.pulled"
    echo "pulled=$(uptime_now)" >"$out/pull.times"
    echo 1 >"/sys/block/$disk/device/delete"
    kill -CONT "$parent"
  ) &
  puller=$!
  run_step pulled rebuild --yes --drive "$card_root"
  wait "$puller"
  sleep 0.5 # the watch's last line
}

# A card pulled while the check reads the copy of a point file of 64 MB
# back: the run is held still from its copy on and let go in short steps
# until its log says that the check has noted the card and begun; then the
# card's disk is deleted as the run goes on, so that the check's reads meet
# the kernel taking the disk away. The disk answers each command a jiffy
# late for the whole run, so that the check's reads take seconds, far
# longer than the kernel takes to delete the disk, however fast this
# machine runs either. Findings as card_pulled_and_back names them
# (pulled.*, card.pulled); pull.times: when the delete began (pulled) and
# when the kernel was done with it (gone); pulled.steps: the steps taken.
case_card_pulled_in_check() {
  own_server_tree && head -c 64M /dev/urandom >/run/server/ftp/SCDB/TW_ULDB.bin || return 1
  card_insert 300 && card_prepare && card_mount_as_user && put_user_files || return 1
  cp "$out/card.before" "$out/card.pulled"
  mirror_up || return 1
  disk=$(basename "$card_disk")
  log=/home/tester/.local/state/fenrow/Log.txt
  echo 1 >/sys/bus/pseudo/drivers/scsi_debug/delay || return 1
  (
    wait_for "grep -q 'Copying File!' '$log'" 1200
    hold_cli_until points "grep -q 'DropDeviceCache' '$log'"
    echo "pulled=$(uptime_now)" >"$out/pull.times"
    (
      echo 1 >"/sys/block/$disk/device/delete"
      echo "gone=$(uptime_now)" >>"$out/pull.times"
    ) &
    kill -CONT "$parent"
    wait
  ) &
  puller=$!
  run_step pulled points --drive "$card_root"
  wait "$puller"
}

# A card whose reads fail (a medium error on every sector past the user's
# files: the check reads what the copy wrote from there), then one whose
# reads and writes all fail (scsi_debug's protection-error injection on every
# command: the 6.1 driver injects medium errors on reads only). points each
# time; the kernel's own account in STEP.dmesg.
case_card_medium_errors() {
  card_insert 300 && card_prepare && card_mount_as_user && put_user_files || return 1
  mirror_up || return 1
  driver=/sys/bus/pseudo/drivers/scsi_debug
  parameters=/sys/module/scsi_debug/parameters
  # The first sector past the file system's tables and its first clusters.
  reserved=$(od -An -j14 -N2 -tu2 "$card_volume" | tr -d ' ')
  fats=$(od -An -j16 -N1 -tu1 "$card_volume" | tr -d ' ')
  fat_sectors=$(od -An -j36 -N4 -tu4 "$card_volume" | tr -d ' ')
  cluster=$(od -An -j13 -N1 -tu1 "$card_volume" | tr -d ' ')
  first=$(($(cat "/sys/class/block/$(basename "$card_volume")/start") + reserved + fats * fat_sectors + 16 * cluster))
  echo "$first" >"$parameters/medium_error_start"
  echo $(($(cat "/sys/block/$(basename "$card_disk")/size") - first)) >"$parameters/medium_error_count"
  dmesg -c >/dev/null
  echo 2 >"$driver/opts"
  run_step reads points --drive "$card_root"
  echo 0 >"$driver/opts"
  dmesg -c >"$out/reads.dmesg"
  # The first run's copy goes, so that the second one writes anew; what the
  # file system needs to find room for it stays in the kernel's caches, so
  # that the first failures are the copy's own.
  as_user rm -r "${card_root}SCDB" && sync || return 1
  echo 1 >"$driver/every_nth"
  echo 32 >"$driver/opts"
  run_step writes points --drive "$card_root"
  echo 0 >"$driver/opts"
  echo 0 >"$driver/every_nth"
  dmesg -c >"$out/writes.dmesg"
}

# A counterfeit card: it claims 64 GiB, then 1 GiB, and stores 64 MiB (what
# is written past that wraps onto its first blocks). As claiming 64 GiB the
# helper formats it (mkfs.fat's clusters are not the table's there): its
# probe finds the card out before anything is formatted (probe.*, the card
# read back in card/), also when the helper unmounts it itself (byhand.*).
# As claiming 1 GiB UDisks formats it; a rebuild of a
# 72 MiB resource file then copies past the real size (wrapped.*).
case_card_counterfeit() {
  own_server_tree || return 1
  card_insert 64 virtual_gb=64 && card_prepare && card_mount_as_user && put_user_files || return 1
  mirror_up || return 1
  run_step probe rebuild --yes --drive "$card_root"
  record_card_state
  user_unmount
  read_medium
  # Mounted by hand (no UDisks), the helper unmounts it itself: the probe's
  # refusal must leave it mounted again as it was (byhand.*).
  mkdir -p /run/by-hand && mount -t vfat "$card_volume" /run/by-hand || return 1
  /usr/lib/fenrow/fenrow-format --card "$(card_of "$card_volume")" /run/by-hand >"$out/byhand.out" 2>&1
  echo $? >"$out/byhand.status"
  { findmnt -n -o SOURCE /run/by-hand; cat /run/by-hand/DCIM/IMG_0001.JPG; } >"$out/byhand.after" 2>&1
  umount /run/by-hand
  mkdir -p /run/staged/RO_RES/map && head -c 72M /dev/urandom >/run/staged/RO_RES/map/roads.dat &&
    head -c 98306 /dev/urandom >/run/staged/UpdateDB.exe && own_archive || return 1
  echo 1 >/sys/bus/pseudo/drivers/scsi_debug/virtual_gb
  echo 1 >"/sys/block/$(basename "$card_disk")/device/rescan"
  udevadm settle
  echo "disk_mb=$(($(cat "/sys/block/$(basename "$card_disk")/size") / 2048))" >"$out/wrapped.disk"
  card_prepare && card_mount_as_user && put_user_files || return 1
  run_step wrapped rebuild --yes --drive "$card_root"
}

# A resource archive whose entries and hard and symbolic links have names
# beyond ASCII (an emoji, mathematical letters), a rebuild as the user in the
# C locale on the card UDisks mounted (vfat, utf8); the card read back.
case_card_names_beyond_ascii() {
  own_server_tree || return 1
  mkdir -p "/run/staged/RO_RES/voice/😀" && printf 'a voice' >"/run/staged/RO_RES/voice/😀/𝐀𝐁𝐂.wav" &&
    printf 'MZ' >/run/staged/UpdateDB.exe || return 1
  own_archive --hardlink "RO_RES/voice/🔗𝕏.wav=RO_RES/voice/😀/𝐀𝐁𝐂.wav" \
    --symlink "RO_RES/voice/↪𝓈.wav=😀/𝐀𝐁𝐂.wav" || return 1
  card_insert 300 && card_prepare && card_mount_as_user || return 1
  mirror_up || return 1
  # fenrow-cli keeps the C locale whatever the user's; here the user's is too.
  export LC_ALL=C
  as_user locale >"$out/locale.txt" 2>&1
  run_cli rebuild --yes --drive "$card_root"
  record_card_state
  user_unmount
  read_medium
}

# The card taken out and put in again: the disk goes (after its unmount), a
# new one comes on a new host of the driver with the same medium (its
# store is shared between hosts) and a new disk sequence number.
card_replug() {
  disk=$(basename "$card_disk")
  echo 1 >"/sys/block/$disk/device/delete"
  wait_for "[ ! -e /sys/block/$disk ]" || return 1
  echo 1 >/sys/bus/pseudo/drivers/scsi_debug/add_host
  # The kernel may give the new disk the old one's name.
  wait_for "ls /sys/block | grep -q '^sd'" || return 1
  udevadm settle
  card_disk=/dev/$(ls /sys/block | grep '^sd' | head -n 1)
  card_volume=${card_disk}1
  [ "${fenrow_layout:-partition}" = partition ] || card_volume=$card_disk
  wait_for "[ -b $card_volume ]" || return 1
  udevadm settle
}

# Waits until the agent has said a line that matches $1 (grep -E) for the
# $2-th time (default 1), up to $3 tenths of a second (default 1200).
agent_said() {
  wait_for "[ \$(grep -c -E '$1' /run/agent.err) -ge ${2:-1} ]" "${3:-1200}"
}

# The session agent as the user of a desktop session: a session bus with a
# notification server that presses the buttons the case names (the stand-in
# of tests/support), the agent started on it (started as the desktop's
# autostart does, by its entry's Exec line). notices.log: every call the
# server got; agent.err: what the agent said.
agent_up() {
  echo "{\"press\": {$1}}" >/run/notices.json
  chmod 644 /run/notices.json
  : >/run/notices.log && chown tester: /run/notices.log
  : >/run/agent.err && chown tester: /run/agent.err
  as_user /usr/bin/python3 "$fenrow_src/../support/notifications-stand-in.py" /run/notices.json /run/notices.log \
    >/run/notices.address 2>/run/notices.err &
  wait_for '[ -s /run/notices.address ]' || { cat /run/notices.err; return 1; }
  exec_line=$(sed -n 's/^Exec=//p' /etc/xdg/autostart/org.fenrow.Fenrow.Agent.desktop)
  as_user env DBUS_SESSION_BUS_ADDRESS="$(head -n 1 /run/notices.address)" SSL_CERT_FILE=/run/mirror/ca.pem \
    $exec_line 2>>/run/agent.err &
  agent_said 'watching the removable volumes' || return 1
}

# The card's point data read from the medium (every cache dropped), into
# $out/$1/.
read_points_from_medium() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
  mkdir -p /run/verify "$out/$1"
  mount -t vfat -o ro,utf8 "$card_volume" /run/verify && cp -r /run/verify/SCDB "$out/$1/" && umount /run/verify
}

# The session agent on a desktop: a card with old point data is offered
# (one notice with the buttons), the stand-in presses Update, the card's
# point data become the server's (offer/); the same insertion mounted again
# is not offered again; the card put in again, now current: nothing; the
# server down: nothing; a card without the detector's layout: nothing. Each
# step's moment in agent.steps.
case_desktop_agent() {
  agent_insertions
  status=$?
  cp /run/agent.err /run/notices.log "$out/" 2>/dev/null
  cp /home/tester/.local/state/fenrow/Log.txt "$out/Log.txt" 2>/dev/null
  return "$status"
}

agent_insertions() {
  card_insert "${fenrow_card_mb:-300}" && card_prepare && card_mount_as_user || return 1
  mirror_up || return 1
  # A card of the detector's, current but for its point data.
  run_step rebuild rebuild --yes --drive "$card_root"
  card_root=$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)/
  as_user sh -c "printf 'old point data' >'${card_root}SCDB/TW_ULDB.bin'" || return 1
  user_unmount
  agent_up '"update": 300' || return 1

  echo "old=$(uptime_now)" >"$out/agent.steps"
  card_mount_as_user || return 1
  agent_said 'updated .*: result' || return 1
  user_unmount
  read_points_from_medium offer

  echo "again=$(uptime_now)" >>"$out/agent.steps"
  card_mount_as_user || return 1
  agent_said 'ignored .* \(this insertion was met before\)' || return 1
  user_unmount

  echo "current=$(uptime_now)" >>"$out/agent.steps"
  card_replug && card_mount_as_user || return 1
  agent_said 'checked .*: result' 2 || return 1
  user_unmount

  echo "server_down=$(uptime_now)" >>"$out/agent.steps"
  kill "$mirror_pid" && wait "$mirror_pid" 2>/dev/null
  card_replug && card_mount_as_user || return 1
  agent_said 'checked .*: result' 3 || return 1
  user_unmount

  echo "no_layout=$(uptime_now)" >>"$out/agent.steps"
  mkfs.fat -F 32 -n CAMERA "$card_volume" >/dev/null || return 1
  card_replug && card_mount_as_user && put_user_files || return 1
  agent_said 'ignored .* \(not a detector' || return 1
  echo "ended=$(uptime_now)" >>"$out/agent.steps"
}
