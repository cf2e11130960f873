# A whole rebuild on a card that UDisks mounted for a user, inside the
# real-kernel test guest (sourced by tests/kernel/guest-cases.sh's
# case_script, whose helpers it uses; started by bench/desktop-rebuild-bench).
# fenrow-cli rebuild as the user, then the standard tools doing the same work
# as the same user on the same card: curl for the three downloads, bsdtar for
# the extraction, UDisks' format (udisksctl has no command for it: its D-Bus
# call, as a file manager makes it) and udisksctl mount, cp -r, sync, the
# page cache dropped, diff -r, rm -r of the staged files. Best of
# fenrow_runs runs each. Writes rebuild.txt ("key: value" lines) and
# rebuild.status.
runs=${fenrow_runs:-1}
mirror=http://127.0.0.1:8765/ftp
secure=https://127.0.0.1:8765/ftp
staging=/run/tmp/tools-staging
card_insert "${fenrow_card_mb:-300}" && card_prepare && card_mount_as_user || exit 1
mirror_up || exit 1

now() {
  date +%s.%N
}

# The seconds from $1 to $2.
between() {
  awk -v from="$1" -v to="$2" 'BEGIN { printf "%.2f", to - from }'
}

card_now() {
  echo "$(findmnt -n -o TARGET -S "$card_volume" | head -n 1)/"
}

# Ours: each line the program prints stamped as it comes; the stage lines
# (a task's name, the flush's wait) give where the time goes (each task's
# time holds the flow's half-second pause before the next).
ours_run() {
  rm -rf /home/tester/.cache/fenrow
  began=$(now)
  {
    as_user env SSL_CERT_FILE=/run/mirror/ca.pem fenrow-cli rebuild --yes --drive "$(card_now)" 2>&1
    echo "exit status $?"
  } | while IFS= read -r line; do echo "$(now) $line"; done >"$out/ours.out"
  ended=$(now)
  tail -n 1 "$out/ours.out" | grep -q ' exit status 0$' || { cat "$out/ours.out"; return 1; }
  ours_s=$(between "$began" "$ended")
  ours_stages=$(awk -v ended="$ended" '
    function close_stage(at) { if (stage != "") { printf "%s%s %.2f s", sep, stage, at - since; sep = ", " } }
    { text = substr($0, index($0, " ") + 1) }
    text ~ /^(SD卡確認中|檔案下載中|解壓縮中|格式化中|檔案複製中|檔案檢查中|更新結束)$/ ||
    text ~ /^資料寫入SD卡中/ {
      close_stage($1)
      stage = text ~ /^資料寫入SD卡中/ ? "the flush" : text
      since = $1
    }
    END { close_stage(ended) }' "$out/ours.out")
}

tools_run() {
  as_user rm -rf "$staging" && as_user mkdir -p "$staging/SCDB" || return 1
  t0=$(now)
  as_user curl -sf -o "$staging/SCDB/TW_ULDB.bin" "$mirror/SCDB/TW_ULDB.bin" &&
    as_user curl -sf --cacert /run/mirror/ca.pem -o "$staging/SCDB/TW_ULDB_NV.bin" \
      "$secure/SCDB/TW_ULDB_NV.bin" &&
    as_user curl -sf -o "$staging/RO_RES.rar" "$mirror/Ro_RES/RO_RES.rar" || return 1
  t1=$(now)
  as_user bsdtar -xf "$staging/RO_RES.rar" -C "$staging" && as_user rm "$staging/RO_RES.rar" || return 1
  t2=$(now)
  as_user udisksctl unmount -b "$card_volume" --no-user-interaction >/dev/null &&
    as_user gdbus call --system --dest org.freedesktop.UDisks2 \
      --object-path "/org/freedesktop/UDisks2/block_devices/$(basename "$card_volume")" \
      --method org.freedesktop.UDisks2.Block.Format vfat "{'auth.no_user_interaction': <true>}" >/dev/null &&
    card_mount_as_user >/dev/null || return 1
  t3=$(now)
  as_user cp -r "$staging/SCDB" "$staging/UpdateDB.exe" "$staging/RO_RES" "$card_root" || return 1
  t4=$(now)
  as_user sync
  t5=$(now)
  echo 3 >/proc/sys/vm/drop_caches
  for name in SCDB UpdateDB.exe RO_RES; do
    as_user diff -r -q "$staging/$name" "$card_root$name" || return 1
  done
  t6=$(now)
  as_user rm -r "$staging"
  t7=$(now)
  tools_s=$(between "$t0" "$t7")
  tools_steps="curl $(between "$t0" "$t1") s, bsdtar $(between "$t1" "$t2") s, format + mount $(between "$t2" "$t3") s,\
 cp -r $(between "$t3" "$t4") s, sync $(between "$t4" "$t5") s, drop + diff -r $(between "$t5" "$t6") s,\
 rm -r $(between "$t6" "$t7") s"
}

# Keeps the run with the fewest seconds of each side.
best_ours= best_tools=
status=0
for _ in $(seq "$runs"); do
  if ours_run; then
    if [ -z "$best_ours" ] || awk -v a="$ours_s" -v b="$best_ours" 'BEGIN { exit !(a < b) }'; then
      best_ours=$ours_s best_ours_stages=$ours_stages
    fi
  else
    status=1
  fi
  if tools_run; then
    if [ -z "$best_tools" ] || awk -v a="$tools_s" -v b="$best_tools" 'BEGIN { exit !(a < b) }'; then
      best_tools=$tools_s best_tools_steps=$tools_steps
    fi
  else
    status=1
  fi
done
{
  echo "sample mirror: $(find "$(card_now)RO_RES" -type f | wc -l) resource files; card ${fenrow_card_mb:-300} MB, mounted by UDisks for the user: $(findmnt -n -o FSTYPE,OPTIONS -S "$card_volume")"
  echo "ours_s: ${best_ours:-0}"
  echo "baseline_s: ${best_tools:-0}"
  [ -n "$best_ours" ] && [ -n "$best_tools" ] && echo "ratio: $(awk -v a="$best_ours" -v b="$best_tools" 'BEGIN { printf "%.3f", a / b }') (target <= 0.5)"
  echo "ours by stage: ${best_ours_stages:-}"
  echo "tools by step: ${best_tools_steps:-}"
} >"$out/rebuild.txt"
echo "$status" >"$out/rebuild.status"
