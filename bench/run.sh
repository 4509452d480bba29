#!/usr/bin/env bash
# Benchmarks lumpweld on synthetic inputs of 10^4, 10^5 and 10^6 entries and on
# the Freedoom game data, against `cat` of the same inputs into a file, and
# checks the cost targets. Prints the table a row at a time, as each case is
# measured; exits 1 when a target is missed.
#
#   bench/run.sh [--quick] [--runs N] [--sizes "N ..."] [--only "NAME ..."] [--plot FILE.svg]
#
#   --quick     3 timed runs per case instead of 7
#   --runs N    N timed runs per case (the median is reported)
#   --sizes     entry counts of the synthetic cases (default 10000 100000 1000000)
#   --only      the cases to run, among: unique duplicate collide namespaces
#               compact freedoom hostile memory (default all)
#   --plot F    draw the time of each synthetic case and of cat against the
#               entry count, log-log, into the SVG file F (needs gnuplot,
#               Debian: gnuplot-nox)
#
# Builds what it needs in build-bench (Release; LUMPWELD_BENCH_BUILD overrides
# the folder) and works in a temporary folder under /tmp, removed at the end.
# Each timed run of lumpweld and of cat writes a new file (the old one is
# removed first, outside the timing); the two alternate, so that a change of
# load on the machine hits both alike. Peak memory is GNU time's %M of a
# separate, untimed run.
#
# Needs: the largest case, compact at 10^6 entries, takes about 1.2 GiB of
# memory and 3 GiB of temporary disk under /tmp (its inputs, the output and
# the copy made by cat); the run prints the figures for the sizes chosen. A
# default run takes one to two minutes.
#
# Targets: for every synthetic case, the time at 10^6 entries is at most 12
# times the time at 10^5; on the Freedoom set (freedoom1, freedoom2, freedm),
# a merge takes at most 1.0 times as long as cat, a merge with -c at most 1.1
# times, and peak memory is at most 1.1 times the input size plus 16 MiB.
# hostile: 100 000 names, and with -c 100 000 8-byte contents, built to
# collide under the fixed hashes of earlier versions cost at most 3 times
# random ones. memory: 10^6 entries of different names in two inputs take at
# most 100 bytes of peak memory per entry beyond the size of the inputs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMPWELD_BENCH_BUILD:-$root/build-bench}
runs=7
sizes="10000 100000 1000000"
only="unique duplicate collide namespaces compact freedoom hostile memory"
freedoom_dir=/usr/share/games/doom
plot=

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) runs=3 ;;
    --runs) runs=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --only) only=$2; shift ;;
    --plot) plot=$2; shift ;;
    -h|--help) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

echo "Building lumpweld and the input generator lumpweld_wadgen (Release) in $build" >&2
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
  print_row "$key"
}

print_header() {
  printf '| %-16s | %9s | %9s | %11s | %9s | %6s | %9s | %7s |\n' case entries "input MiB" "lumpweld ms" "cat ms" "x cat" "peak MiB" "/ input"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ------------------ ----------- ----------- ------------- ----------- -------- ----------- ---------
}

print_row() {
  local key=$1
  printf '| %-16s | %9s | %9.1f | %11.1f | %9.1f | %6.2f | %9.1f | %7.2f |\n' "${key%/*}" "${input_entries[$key]}" \
    "$(awk -v b="${input_bytes[$key]}" 'BEGIN { print b / 1048576 }')" \
    "$(awk -v u="${tool_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v u="${cat_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v a="${tool_us[$key]}" -v b="${cat_us[$key]}" 'BEGIN { print a / b }')" \
    "$(awk -v k="${rss_kb[$key]}" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="${rss_kb[$key]}" -v b="${input_bytes[$key]}" 'BEGIN { print k * 1024 / b }')"
}

# What the largest synthetic case needs: per entry, measured at 10^6 entries,
# the input bytes and lumpweld's peak memory. The temporary disk holds the
# inputs, the output and cat's copy at the same time.
declare -A entry_bytes=([unique]=56 [duplicate]=56 [collide]=56 [namespaces]=56 [compact]=1064)
declare -A entry_peak=([unique]=148 [duplicate]=129 [collide]=148 [namespaces]=148 [compact]=1209)
need_mem=0 need_disk=0 need_case=
for scenario in unique duplicate collide namespaces compact; do
  wants "$scenario" || continue
  for n in $sizes; do
    mem=$((n * ${entry_peak[$scenario]})) disk=$((3 * n * ${entry_bytes[$scenario]}))
    if ((mem > need_mem)); then need_mem=$mem need_disk=$disk need_case="$scenario at $n entries"; fi
  done
done
if [ -n "$need_case" ]; then
  printf 'Largest case: %s; it needs about %d MiB of memory and %d MiB of temporary disk in /tmp\n' \
    "$need_case" $((need_mem / 1048576 + 1)) $((need_disk / 1048576 + 1)) >&2
fi

echo "Machine: $(nproc) cores; load average at the start $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs timed runs per case"
echo
print_header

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

# Crafted hash collisions against random keys of the same count, and the
# memory of many entries.
measure_generated() {  # measure_generated KEY FLAGS SCENARIO COUNT
  local dir=$work/${3}-$4
  mkdir -p "$dir"
  mapfile -t files < <("$wadgen" "$3" "$4" "$dir")
  measure "$1" "$2" "${files[@]}"
  rm -rf "$dir"
}
if wants hostile; then
  measure_generated "names-crafted/100000" "" names-crafted 100000
  measure_generated "names-random/100000" "" names-random 100000
  measure_generated "contents-crafted/100000" "-c" contents-crafted 100000
  measure_generated "contents-random/100000" "-c" contents-random 100000
fi
wants memory && measure_generated "pair/1000000" "" pair 1000000

echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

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
  check "$scenario: time at 10^6 / time at 10^5" "$(awk -v a="$large" -v b="$small" 'BEGIN { print a / b }')" 12
done
if [ -n "${tool_us[freedoom]:-}" ]; then
  check "freedoom: merge / cat" "$(awk -v a="${tool_us[freedoom]}" -v b="${cat_us[freedoom]}" 'BEGIN { print a / b }')" 1.0
fi
if [ -n "${tool_us[freedoom -c]:-}" ]; then
  check "freedoom: merge -c / cat" "$(awk -v a="${tool_us[freedoom -c]}" -v b="${cat_us[freedoom -c]}" 'BEGIN { print a / b }')" 1.1
fi
for key in "freedoom" "freedoom -c"; do
  [ -n "${rss_kb[$key]:-}" ] || continue
  check "$key: peak MiB <= 1.1 x input + 16 MiB" "$(awk -v k="${rss_kb[$key]}" 'BEGIN { print k / 1024 }')" \
    "$(awk -v b="${input_bytes[$key]}" 'BEGIN { print 1.1 * b / 1048576 + 16 }')"
done

for kind in names contents; do
  crafted=${tool_us[$kind-crafted/100000]:-} random=${tool_us[$kind-random/100000]:-}
  [ -n "$crafted" ] && [ -n "$random" ] || continue
  check "$kind: crafted collisions / random" "$(awk -v a="$crafted" -v b="$random" 'BEGIN { print a / b }')" 3
done
if [ -n "${rss_kb[pair/1000000]:-}" ]; then
  check "memory: peak bytes per entry beyond the inputs" "$(awk -v k="${rss_kb[pair/1000000]}" \
    -v b="${input_bytes[pair/1000000]}" -v n="${input_entries[pair/1000000]}" 'BEGIN { print (k * 1024 - b) / n }')" 100
fi

# The scaling figure: one line per synthetic case, and one for cat of the
# inputs of the first case measured (unique, when it ran).
if [ -n "$plot" ]; then
  if ! command -v gnuplot >/dev/null; then
    echo "bench/run.sh: gnuplot is not installed, no plot (Debian: apt-get install gnuplot-nox)" >&2
  else
    data=$work/plot.dat
    : >"$data"
    series=() cat_case=
    for scenario in unique duplicate collide namespaces compact; do
      wants "$scenario" || continue
      for n in $sizes; do
        key=$scenario/$n
        [ -n "${tool_us[$key]:-}" ] && echo "${input_entries[$key]} $(awk -v u="${tool_us[$key]}" 'BEGIN { print u / 1000 }')"
      done >>"$data"
      printf '\n\n' >>"$data"
      series+=("$scenario")
      [ -n "$cat_case" ] || cat_case=$scenario
    done
    for n in $sizes; do
      key=$cat_case/$n
      [ -n "${cat_us[$key]:-}" ] && echo "${input_entries[$key]} $(awk -v u="${cat_us[$key]}" 'BEGIN { print u / 1000 }')"
    done >>"$data"
    commands=(
      "set terminal svg size 800,560 dynamic font 'sans,13' background '#ffffff'"
      "set output '$plot'"
      "set title 'lumpweld: time of one merge against the entry count (medians of $runs runs)'"
      "set logscale xy"
      "set autoscale xfix"
      "set offsets graph 0.04, graph 0.04, 0, 0"
      "set format x '10^{%T}'"
      "set xlabel 'entries in all inputs'"
      "set ylabel 'time (ms)'"
      "set grid"
      "set key top left"
    )
    # Colours that stay apart on white, in print and for most colour blindness.
    colours=('#9400d3' '#009e73' '#56b4e9' '#e69f00' '#d55e00' '#0072b2' '#cc79a7' '#7f7f00')
    line="plot"
    for i in "${!series[@]}"; do
      line+=" '$data' index $i with linespoints linewidth 2 pointtype 7 linecolor '${colours[i % ${#colours[@]}]}' title '${series[$i]}',"
    done
    line+=" '$data' index ${#series[@]} with linespoints linewidth 2 dashtype 2 pointtype 6 linecolor 'black' title 'cat ($cat_case inputs)'"
    commands+=("$line")
    if printf '%s\n' "${commands[@]}" | gnuplot; then
      echo "Plot written to $plot" >&2
    else
      echo "bench/run.sh: gnuplot failed, no plot" >&2
      failed=1
    fi
  fi
fi
exit $failed
