#!/usr/bin/env bash
# Benchmarks lumpweld on synthetic inputs of 10^4, 10^5 and 10^6 entries and on
# the Freedoom game data, against `cat` of the same inputs into a file, and
# checks the cost targets. Prints one table; exits 1 when a target is missed.
#
#   bench/run.sh [--quick] [--runs N] [--sizes "N ..."] [--only "NAME ..."]
#
#   --quick     3 timed runs per case instead of 7
#   --runs N    N timed runs per case (the median is reported)
#   --sizes     entry counts of the synthetic cases (default 10000 100000 1000000)
#   --only      the cases to run, among: unique duplicate collide namespaces
#               compact freedoom (default all)
#
# Builds what it needs in build-bench (Release; LUMPWELD_BENCH_BUILD overrides
# the folder) and works in a temporary folder under /tmp, removed at the end.
# Each timed run of lumpweld and of cat writes a new file (the old one is
# removed first, outside the timing); the two alternate, so that a change of
# load on the machine hits both alike. Peak memory is GNU time's %M of a
# separate, untimed run.
#
# Targets: for every synthetic case, the time at 10^6 entries is at most 15
# times the time at 10^5; on the Freedoom set (freedoom1, freedoom2, freedm),
# a merge takes at most 1.3 times as long as cat, a merge with -c at most 1.6
# times, and peak memory is at most 1.1 times the input size plus 16 MiB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMPWELD_BENCH_BUILD:-$root/build-bench}
runs=7
sizes="10000 100000 1000000"
only="unique duplicate collide namespaces compact freedoom"
freedoom_dir=/usr/share/games/doom

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) runs=3 ;;
    --runs) runs=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --only) only=$2; shift ;;
    -h|--help) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

. "$root/bench/build-tools.sh"

work=$(mktemp -d /tmp/lumpweld-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

wants() { case " $only " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

rows=()
declare -A tool_us cat_us rss_kb input_bytes input_entries

# measure KEY FLAGS FILE...: times lumpweld FLAGS -i FILE ... -o out and cat
# FILE ... > file alternately, and records the medians and the peak memory.
measure() {
  local key=$1 flags=$2; shift 2
  local files=("$@") args=() f
  for f in "${files[@]}"; do args+=(-i "$f"); done
  local out=$work/out.wad copy=$work/cat.out
  # Untimed first run: warms the page cache, checks the run, takes %M.
  rm -f "$out"
  if ! /usr/bin/time -f %M -o "$work/rss" "$tool" $flags "${args[@]}" -o "$out" >"$work/log"; then
    echo "bench/run.sh: lumpweld failed on $key:" >&2; cat "$work/log" >&2; exit 1
  fi
  rss_kb[$key]=$(tail -n 1 "$work/rss")
  cat "${files[@]}" >"$copy"
  local r t0 a=() b=()
  for ((r = 0; r < runs; r++)); do
    rm -f "$out" "$copy"
    if ((r % 2 == 0)); then
      t0=$(now_us); "$tool" $flags "${args[@]}" -o "$out" >/dev/null; a+=($(($(now_us) - t0)))
      t0=$(now_us); cat "${files[@]}" >"$copy"; b+=($(($(now_us) - t0)))
    else
      t0=$(now_us); cat "${files[@]}" >"$copy"; b+=($(($(now_us) - t0)))
      t0=$(now_us); "$tool" $flags "${args[@]}" -o "$out" >/dev/null; a+=($(($(now_us) - t0)))
    fi
  done
  rm -f "$out" "$copy"
  tool_us[$key]=$(printf '%s\n' "${a[@]}" | median)
  cat_us[$key]=$(printf '%s\n' "${b[@]}" | median)
  input_bytes[$key]=$(cat "${files[@]}" | wc -c)
  local count=0
  for f in "${files[@]}"; do count=$((count + $(od -An -tu4 -j4 -N4 "$f"))); done
  input_entries[$key]=$count
  rows+=("$key")
  printf '  %-22s %9.1f ms  (cat %.1f ms)\n' "$key" "$(awk -v u="${tool_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v u="${cat_us[$key]}" 'BEGIN { print u / 1000 }')" >&2
}

echo "lumpweld benchmarks: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $runs timed runs per case" >&2

for scenario in unique duplicate collide namespaces compact; do
  wants "$scenario" || continue
  flags=""
  [ "$scenario" = compact ] && flags=-c
  for n in $sizes; do
    dir=$work/$scenario-$n
    mkdir -p "$dir"
    mapfile -t files < <("$wadgen" "$scenario" "$n" "$dir")
    measure "$scenario/$n" "$flags" "${files[@]}"
    rm -rf "$dir"
  done
done

real_files=("$freedoom_dir/freedoom1.wad" "$freedoom_dir/freedoom2.wad" "$freedoom_dir/freedm.wad")
have_real=1
for f in "${real_files[@]}"; do [ -f "$f" ] || have_real=0; done
if wants freedoom; then
  if [ $have_real = 1 ]; then
    measure "freedoom" "" "${real_files[@]}"
    measure "freedoom -c" "-c" "${real_files[@]}"
  else
    echo "  freedoom: skipped, $freedoom_dir lacks freedoom1.wad, freedoom2.wad or freedm.wad (apt-get install freedoom freedm)" >&2
  fi
fi

echo
echo "Machine: $(nproc) cores; load average at the end $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs runs"
echo
printf '| %-12s | %9s | %9s | %11s | %9s | %6s | %9s | %7s |\n' case entries "input MiB" "lumpweld ms" "cat ms" "x cat" "peak MiB" "/ input"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------- ----------- ----------- ------------- ----------- -------- ----------- ---------
for key in "${rows[@]}"; do
  printf '| %-12s | %9s | %9.1f | %11.1f | %9.1f | %6.2f | %9.1f | %7.2f |\n' "${key%/*}" "${input_entries[$key]}" \
    "$(awk -v b="${input_bytes[$key]}" 'BEGIN { print b / 1048576 }')" \
    "$(awk -v u="${tool_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v u="${cat_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v a="${tool_us[$key]}" -v b="${cat_us[$key]}" 'BEGIN { print a / b }')" \
    "$(awk -v k="${rss_kb[$key]}" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="${rss_kb[$key]}" -v b="${input_bytes[$key]}" 'BEGIN { print k * 1024 / b }')"
done

# Targets.
failed=0
check() {  # check TEXT VALUE LIMIT
  local verdict=ok
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' || { verdict=MISSED; failed=1; }
  printf '  %-48s %8.2f <= %-8.2f %s\n' "$1" "$2" "$3" "$verdict"
}
echo
echo "Targets:"
for scenario in unique duplicate collide namespaces compact; do
  small=${tool_us[$scenario/100000]:-} large=${tool_us[$scenario/1000000]:-}
  [ -n "$small" ] && [ -n "$large" ] || continue
  check "$scenario: time at 10^6 / time at 10^5" "$(awk -v a="$large" -v b="$small" 'BEGIN { print a / b }')" 15
done
if [ -n "${tool_us[freedoom]:-}" ]; then
  check "freedoom: merge / cat" "$(awk -v a="${tool_us[freedoom]}" -v b="${cat_us[freedoom]}" 'BEGIN { print a / b }')" 1.3
fi
if [ -n "${tool_us[freedoom -c]:-}" ]; then
  check "freedoom: merge -c / cat" "$(awk -v a="${tool_us[freedoom -c]}" -v b="${cat_us[freedoom -c]}" 'BEGIN { print a / b }')" 1.6
fi
for key in "freedoom" "freedoom -c"; do
  [ -n "${rss_kb[$key]:-}" ] || continue
  check "$key: peak MiB <= 1.1 x input + 16 MiB" "$(awk -v k="${rss_kb[$key]}" 'BEGIN { print k / 1024 }')" \
    "$(awk -v b="${input_bytes[$key]}" 'BEGIN { print 1.1 * b / 1048576 + 16 }')"
done
exit $failed
