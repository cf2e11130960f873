# The file benchmark on a card that UDisks mounted for a user, run inside the
# real-kernel test guest (sourced by tests/kernel/guest-cases.sh's case_script,
# whose helpers it uses); started by bench/desktop-card-bench.
card_insert "${fenrow_card_mb:-1024}" && card_prepare && card_mount_as_user || exit 1
# shellcheck disable=SC2086 # the arguments come comma-separated from the kernel's command line
"$fenrow_bench" --card "$card_root" --user tester --work /run/tmp $(echo "${fenrow_bench_args:-}" | tr ',' ' ') \
  >"$out/bench.txt" 2>&1
echo $? >"$out/bench.status"
# Whether each side's copies lie in one piece on the card: ours at its root,
# the baseline's under baseline/ (the extents the file system maps for each
# file; a file in more than one is fragmented).
{
  echo "fragmented files       : ours $(count_fragmented "$card_root" -path "${card_root}baseline" -prune -o), \
baseline $(count_fragmented "${card_root}baseline") (target 0)"
} >>"$out/bench.txt"
