#!/usr/bin/env bash
# Runs every fuzz target for SECONDS on a fresh work copy of the seed corpus.
#
#   tests/fuzz/run.sh SECONDS [BUILD_DIR]
#
# Build the targets first (clang with libFuzzer, e.g. Debian's clang and
# libclang-rt-14-dev):
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DLUMPWELD_FUZZ=ON -DLUMPWELD_BUILD_TESTS=OFF
#   cmake --build build-fuzz -j8 --target lumpweld_fuzz_reader lumpweld_fuzz_large_reader lumpweld_fuzz_pipeline
#
# BUILD_DIR defaults to build-fuzz. FUZZ_JOBS=N runs N worker processes per
# target (libFuzzer's -fork mode), one by default. The seeds come from
# make_corpus.py; the inputs of faults found before, kept in
# tests/fuzz/regressions/<target>, are added to them. An input that makes a
# target fail is kept in BUILD_DIR/fuzz-artifacts. The status is 0 when no
# target failed. Each target prints a progress line at least every 10 s.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
seconds=$1
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${2:-$here/../../build-fuzz}" && pwd)
jobs=${FUZZ_JOBS:-1}
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

# The work folder is in shared memory where there is some: the targets save a
# file for every input there.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
work=$(mktemp -d "$base/lumpweld-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scratch"
python3 "$here/make_corpus.py" "$work/seeds"

failed=0
for target in reader large_reader pipeline; do
  binary=$build/tests/fuzz/lumpweld_fuzz_$target
  if [ ! -x "$binary" ]; then
    echo "missing $binary: build the fuzz targets first (see $0)" >&2
    exit 2
  fi
  corpus=$work/corpus/$target
  mkdir -p "$corpus"
  cp "$work/seeds/$target"/* "$corpus"/
  if [ -d "$here/regressions/$target" ]; then
    cp "$here/regressions/$target"/* "$corpus"/ 2>/dev/null || true
  fi
  seeds=$(find "$corpus" -type f | wc -l)
  bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')

  mode=()
  if [ "$jobs" -gt 1 ]; then mode=(-fork="$jobs"); fi
  log=$work/$target.log
  status=0
  start=$(date +%s)
  echo "$target: fuzzing for $seconds s from $seeds seed files"
  TMPDIR=$work/scratch "$binary" "${mode[@]}" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$corpus" >"$log" 2>&1 &
  pid=$!
  # A progress line at least every 10 s: libFuzzer's own last status line.
  last=$start
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    now=$(date +%s)
    if ((now - last >= 10)); then
      last=$now
      progress=$(grep -Eo '^#[0-9]+.*' "$log" | tail -n 1 | sed -E 's/^#([0-9]+)[[:space:]]+[A-Z]+[[:space:]]+(.*rss: [0-9]+Mb).*/\1 executions, \2/')
      echo "$target: $((now - start)) of $seconds s, ${progress:-starting}"
    fi
  done
  wait "$pid" || status=$?
  elapsed=$(( $(date +%s) - start ))

  # The execution count: the final statistics of a single process, or the
  # last progress line of the fork mode.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ -z "$runs" ]; then
    runs=$(grep -Eo '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  fi
  echo "$target: ${runs:-?} executions in ${elapsed} s, seed corpus $seeds files ($bytes bytes), status $status"
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 60 "$log"
    echo "the failing input is in $artifacts" >&2
  fi
done
exit "$failed"
