# The session agent's costs on the desktop's real parts, run inside the
# real-kernel test guest (sourced by tests/kernel/guest-cases.sh's
# case_script, whose helpers it uses); started by bench/agent-latency-bench.
# Three insertions of one card after a rebuild, each a new disk: old point
# data on an unchanged server, old point data on a changed server (its point
# file made anew), the card current on an unchanged server. For each, in
# $out/rows: the mount's end, the agent's "checking" and "checked" lines, the
# notice (0 when none) and the bytes of body the mirror sent meanwhile.
# Stamped as each line arrives, without a process started per line.
stamp_agent() {
  while IFS= read -r line; do
    read -r up _ </proc/uptime
    echo "$up $line"
  done
}

# first_after FILE PATTERN T: the stamp of the first line after T matching.
first_after() {
  awk -v p="$2" -v t="$3" '$1 > t && $0 ~ p { print $1; exit }' "$1"
}

# bytes_since N: the body bytes of the mirror's answers after its N-th
# (METHOD PATH STATUS BYTES [SCHEME]).
bytes_since() {
  awk -v n="$1" 'NR > n { b += $4 } END { print b + 0 }' "$out/mirror.access"
}

insertion() {
  name=$1
  card_replug || return 1
  answered=$(wc -l <"$out/mirror.access")
  # The agent may see the mount before udisksctl returns.
  began=$(uptime_now)
  card_mount_as_user || return 1
  mounted=$(uptime_now)
  wait_for "[ \$(grep -c 'checked ' /run/agent.stamped) -ge $2 ]" 1200 || return 1
  checking=$(first_after /run/agent.stamped 'checking ' "$began")
  checked=$(first_after /run/agent.stamped 'checked ' "$began")
  notice=0
  # $3: the how-manieth offer this insertion's is (0: none expected).
  if [ "$3" -gt 0 ]; then
    wait_for "[ \$(grep -c 'offered ' /run/agent.stamped) -ge $3 ]" 300 || return 1
    notice=$(python3 -c "
import json
at = [json.loads(l)['at'] for l in open('/run/notices.log') if '\"actions\": [\"update\"' in l]
print(at[$3 - 1])")
  fi
  echo "$name $mounted $checking $checked $notice $(bytes_since "$answered")" >>"$out/rows"
}

bench_main() {
  own_server_tree || return 1
  card_insert 300 && card_prepare && card_mount_as_user || return 1
  mirror_up || return 1
  run_step rebuild rebuild --yes --drive "$card_root"
  card_root=$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)/
  as_user sh -c "printf 'old point data' >'${card_root}SCDB/TW_ULDB.bin'" || return 1
  # Taken out before the session starts: each insertion is one the agent meets.
  user_unmount
  echo '{}' >/run/notices.json && chmod 644 /run/notices.json
  : >/run/notices.log && chown tester: /run/notices.log
  as_user /usr/bin/python3 "$fenrow_src/../support/notifications-stand-in.py" /run/notices.json /run/notices.log \
    >/run/notices.address 2>/run/notices.err &
  wait_for '[ -s /run/notices.address ]' || return 1
  as_user env DBUS_SESSION_BUS_ADDRESS="$(head -n 1 /run/notices.address)" SSL_CERT_FILE=/run/mirror/ca.pem \
    fenrow-agent 2>&1 | stamp_agent >/run/agent.stamped &
  wait_for "grep -q 'watching' /run/agent.stamped" || return 1
  : >"$out/rows"
  insertion unchanged 1 1 || return 1
  # The server's point file made anew: same length, other bytes.
  head -c "$(stat -c %s /run/server/ftp/SCDB/TW_ULDB.bin)" /dev/urandom >/run/server/ftp/SCDB/TW_ULDB.bin.new &&
    mv /run/server/ftp/SCDB/TW_ULDB.bin.new /run/server/ftp/SCDB/TW_ULDB.bin
  user_unmount
  insertion changed 2 2 || return 1
  # The card as the points update leaves it: the server's point data on it,
  # the staged copies gone (their records kept).
  user_unmount
  mkdir -p /run/fill && mount -t vfat "$card_volume" /run/fill && cp /run/server/ftp/SCDB/TW_ULDB.bin /run/fill/SCDB/ &&
    umount /run/fill || return 1
  rm -f /home/tester/.cache/fenrow/UpdateData/TW_ULDB.bin /home/tester/.cache/fenrow/UpdateData/TW_ULDB_NV.bin
  insertion current 3 0 || return 1
  cp /run/agent.stamped /run/notices.log "$out/"
}

bench_main
echo $? >"$out/bench.status"
