#!/usr/bin/env bash
# Builds the archive fuzzer with clang and runs it for SECONDS (default 60)
# from a seed corpus of generated RAR 4 and RAR 5 archives.
#   fuzz/run-unrar-fuzzer.sh [SECONDS]        (BUILD_DIR defaults to build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DFENROW_BUILD_APP=OFF \
  -DFENROW_BUILD_TESTS=OFF -DFENROW_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build_dir" --target unrar_fuzzer

corpus="$build_dir/unrar-corpus"
if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus"
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/RO_RES/SUB"
  echo program > "$tree/UpdateDB.exe"
  head -c 3000 /dev/urandom > "$tree/RO_RES/SUB/data.bin"
  for format in 4 5; do
    python3 scripts/rarwriter.py --format "$format" "$corpus/tree$format.rar" "$tree" >/dev/null
    python3 scripts/rarwriter.py --format "$format" --entry ../x=y --symlink l=/etc \
      "$corpus/unsafe$format.rar" >/dev/null
    python3 scripts/rarwriter.py --format "$format" --volume-size 2048 "$tree/set$format.rar" "$tree" >/dev/null
    cat "$tree"/set"$format"* > "$corpus/joined$format.rar"
  done
  python3 scripts/rarwriter.py --format 4 --encrypted "$corpus/encrypted4.rar" "$tree" >/dev/null
fi
"$build_dir/fuzz/unrar_fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$corpus"
