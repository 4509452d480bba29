#!/usr/bin/env bash
# Benchmarks lumpweld and checks its cost targets: synthetic inputs of 10^4,
# 10^5 and 10^6 entries, the Freedoom game data against cat and against a
# floor program, inputs crafted against the merge and against compaction, and
# the memory of 10^6 entries, with small lumps and with 1.5 GB of them, and
# 200 texture packs whose directories join one another's. Prints
# the table a row at a time, as each case is measured, then the targets; exits
# 1 when a target is missed. bench/README.md tells each case and target.
#
#   bench/run.sh [--quick] [--runs N] [--sizes "N ..."] [--only "NAME ..."] [--plot FILE.svg]
#
#   --quick     3 timed runs per case instead of 7
#   --runs N    N timed runs per case (the median is reported)
#   --sizes     entry counts of the synthetic cases (default 10000 100000 1000000)
#   --only      the cases to run, among: unique duplicate collide namespaces
#               compact freedoom replace hostile inserts classes memory big
#               textures (default all)
#   --plot F    draw the time of each synthetic case, of cat, and of the two
#               crafted cases and their references against the entry count,
#               log-log, into the SVG file F (needs gnuplot, Debian:
#               gnuplot-nox)
#
# Builds what it needs in build-bench (Release; LUMPWELD_BENCH_BUILD overrides
# the folder) and works in a temporary folder under /tmp, removed at the end.
# Each timed run of lumpweld, of cat and of the floor writes a new file (the
# old one is removed first, outside the timing); they take turns, so that a
# change of load on the machine hits all alike. A case whose first run takes
# more than 1 s is timed 3 times, more than 3 s once; the Freedoom cases,
# which take tens of milliseconds, three times as often as the others. Peak
# memory is GNU time's %M of a separate, untimed run.
#
# Needs: the largest cases, big (10^6 entries, 1.5 GB of lump data) and
# compact at 10^6 entries, take up to about 4.5 GiB of temporary disk under
# /tmp (inputs, output and cat's copy), and each case at most the memory
# target of the memory cases, 100 bytes per entry and 16 MiB; the run prints
# the figures for the cases chosen before it starts and stops when /tmp lacks
# the room. A default run takes about a minute and a half.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMPWELD_BENCH_BUILD:-$root/build-bench}
runs=7
sizes="10000 100000 1000000"
only="unique duplicate collide namespaces compact freedoom replace hostile inserts classes memory big textures"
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

# The entries of all the files given: the counts in their headers.
entry_count() {
  perl -e 'my $t = 0; for (@ARGV) { open(my $f, "<", $_) or die; read($f, my $h, 12) == 12 or die;
    $t += unpack("V", substr($h, 4, 4)) } print $t' "$@"
}

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

rows=()
declare -A tool_us cat_us rss_kb input_bytes input_entries case_runs

# Per-case timed runs: a case whose untimed first run takes more than 3 s is
# timed once, more than 1 s three times.
runs_for() {  # runs_for MICROSECONDS
  if (($1 > 3000000)); then echo 1; elif (($1 > 1000000)) && ((runs > 3)); then echo 3; else echo "$runs"; fi
}

# The three commands timed in turn; each writes a new file.
run_tool() { rm -f "$out"; "$tool" $cur_flags "${cur_args[@]}" -o "$out" >/dev/null; }
run_cat() { rm -f "$copy"; cat "${cur_files[@]}" >"$copy"; }
run_floor() { rm -f "$floor_out"; "$floor" copy "$cur_plan" "$floor_out"; }
timed() {  # timed COMMAND: prints the microseconds it took; the old file goes first, untimed
  case $1 in run_tool) rm -f "$out" ;; run_cat) rm -f "$copy" ;; run_floor) rm -f "$floor_out" ;; esac
  local t0; t0=$(now_us); "$1"; echo $(($(now_us) - t0))
}

out=$work/out.wad copy=$work/cat.out floor_out=$work/floor.wad

# measure KEY FLAGS FILE...: times lumpweld FLAGS -i FILE ... -o out and cat
# FILE ... > file in turn, and records the medians and the peak memory. With
# with_floor=1 it also makes the floor's copy plan from lumpweld's output
# (untimed), checks that the floor writes the same bytes, and times the floor
# in the same turns, as the row "KEY floor".
with_floor=0
measure() {
  local key=$1 flags=$2; shift 2
  local f
  cur_files=("$@") cur_args=() cur_flags=$flags
  for f in "${cur_files[@]}"; do cur_args+=(-i "$f"); done
  # Untimed first run: warms the page cache, checks the run, takes %M.
  rm -f "$out"
  local t0 warm
  t0=$(now_us)
  if ! /usr/bin/time -f %M -o "$work/rss" "$tool" $flags "${cur_args[@]}" -o "$out" >"$work/log"; then
    echo "bench/run.sh: lumpweld failed on $key:" >&2; cat "$work/log" >&2; exit 1
  fi
  warm=$(($(now_us) - t0))
  rss_kb[$key]=$(tail -n 1 "$work/rss")
  run_cat
  local commands=(run_tool run_cat)
  if [ $with_floor = 1 ]; then
    cur_plan=$work/${key// /_}.plan
    "$floor" plan "$out" "$cur_plan" "${cur_files[@]}" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    rm -f "$floor_out"
    /usr/bin/time -f %M -o "$work/rss" "$floor" copy "$cur_plan" "$floor_out"
    rss_kb[$key floor]=$(tail -n 1 "$work/rss")
    if ! cmp -s "$out" "$floor_out"; then
      echo "bench/run.sh: the floor's output differs from lumpweld's on $key" >&2; exit 1
    fi
    commands+=(run_floor)
  fi
  local n r i c
  n=$(runs_for "$warm")
  # The Freedoom cases take tens of milliseconds and their floor ratios sit
  # near their targets: three times the runs.
  [ $with_floor = 0 ] || n=$((3 * n))
  declare -A took=()
  for ((r = 0; r < n; r++)); do
    # Each run starts with the next command, so that a change of load on the
    # machine hits all alike.
    for ((i = 0; i < ${#commands[@]}; i++)); do
      c=${commands[(r + i) % ${#commands[@]}]}
      took[$c]+="$(timed "$c") "
    done
  done
  rm -f "$out" "$copy" "$floor_out"
  tool_us[$key]=$(printf '%s\n' ${took[run_tool]} | median)
  cat_us[$key]=$(printf '%s\n' ${took[run_cat]} | median)
  case_runs[$key]=$n
  input_bytes[$key]=$(cat "${cur_files[@]}" | wc -c)
  local count
  count=$(entry_count "${cur_files[@]}")
  input_entries[$key]=$count
  rows+=("$key")
  print_row "$key"
  if [ $with_floor = 1 ]; then
    local k="$key floor"
    tool_us[$k]=$(printf '%s\n' ${took[run_floor]} | median)
    cat_us[$k]=${cat_us[$key]} input_bytes[$k]=${input_bytes[$key]} input_entries[$k]=$count case_runs[$k]=$n
    rows+=("$k")
    print_row "$k"
  fi
}

print_header() {
  printf '| %-18s | %9s | %9s | %11s | %9s | %6s | %9s | %7s | %4s |\n' case entries "input MiB" "time ms" "cat ms" "x cat" "peak MiB" "/ input" runs
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------------- ----------- ----------- ------------- ----------- -------- ----------- --------- ------
}

print_row() {
  local key=$1
  printf '| %-18s | %9s | %9.1f | %11.1f | %9.1f | %6.2f | %9.1f | %7.2f | %4s |\n' "${key%/*}" "${input_entries[$key]}" \
    "$(awk -v b="${input_bytes[$key]}" 'BEGIN { print b / 1048576 }')" \
    "$(awk -v u="${tool_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v u="${cat_us[$key]}" 'BEGIN { print u / 1000 }')" \
    "$(awk -v a="${tool_us[$key]}" -v b="${cat_us[$key]}" 'BEGIN { print a / b }')" \
    "$(awk -v k="${rss_kb[$key]}" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="${rss_kb[$key]}" -v b="${input_bytes[$key]}" 'BEGIN { print k * 1024 / b }')" \
    "${case_runs[$key]}"
}

# What the cases need: the input bytes per entry at 10^6 entries, and at most
# the memory target of the memory cases. The temporary disk holds the inputs,
# the output and cat's copy at the same time.
declare -A entry_bytes=([unique]=56 [duplicate]=56 [collide]=56 [namespaces]=56 [compact]=1064)
peak_for() { echo $((100 * $1 + (16 << 20))); }  # peak_for ENTRIES
big_entries=1000000 big_bytes=1520000000
insert_entries=1000000 insert_inputs=4000
texture_records=400000 # 200 packs of 2000
classes_entries=177147 # 3^11 lumps of 1 KiB
need_mem=0 need_disk=0 need_case=
consider() {  # consider CASE MEMORY DISK
  if (($2 > need_mem)); then need_mem=$2 need_case=$1; fi
  if (($3 > need_disk)); then need_disk=$3; fi
}
for scenario in unique duplicate collide namespaces compact; do
  wants "$scenario" || continue
  for n in $sizes; do
    consider "$scenario at $n entries" "$(peak_for "$n")" $((3 * n * ${entry_bytes[$scenario]}))
  done
done
wants big && consider "big (1.5 GB of lump data)" "$(peak_for $big_entries)" $((3 * big_bytes))
wants classes && consider "classes" "$(peak_for $classes_entries)" $((3 * classes_entries * 1040))
if [ -n "$need_case" ]; then
  avail=$(($(df -P -k /tmp | awk 'NR == 2 { print $4 }') * 1024))
  printf 'Needs: up to about %d MiB of memory (%s) and %d MiB of temporary disk in /tmp, which has %d MiB free\n' \
    $((need_mem / 1048576 + 1)) "$need_case" $((need_disk / 1048576 + 1)) $((avail / 1048576)) >&2
  if ((avail < need_disk + (256 << 20))); then
    echo "bench/run.sh: /tmp lacks the room; choose fewer cases with --only or smaller --sizes" >&2
    exit 1
  fi
fi

echo "Machine: $(nproc) cores; load average at the start $(cut -d' ' -f1-3 /proc/loadavg); medians of up to $runs timed runs per case"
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
    with_floor=1
    measure "freedoom" "" "${real_files[@]}"
    measure "freedoom -c" "-c" "${real_files[@]}"
    with_floor=0
  else
    echo "  freedoom: skipped, $freedoom_dir lacks freedoom1.wad, freedoom2.wad or freedm.wad (apt-get install freedoom freedm)" >&2
  fi
fi

# Generated inputs of one size: crafted cases against references of the same
# shape, and the memory of many entries.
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
if wants inserts; then
  # 4001 inputs: two arguments each, which must fit in ARG_MAX with the
  # environment.
  dir=$work/inserts
  mkdir -p "$dir"
  mapfile -t files < <("$wadgen" inserts-marked $insert_entries "$dir")
  arg_bytes=$(printf '%s\n' "$tool" "${files[@]}" "$out" | awk '{ b += length($0) + 1 + 8 + 3 + 8 } END { print b }')
  arg_bytes=$((arg_bytes + $(env | wc -c) + 8 * $(env | wc -l)))
  if ((arg_bytes > $(getconf ARG_MAX))); then
    echo "  inserts: skipped, the command line of $((${#files[@]} * 2)) arguments takes $arg_bytes bytes, more than ARG_MAX $(getconf ARG_MAX)" >&2
  else
    echo "  inserts: $((${#files[@]} * 2 + 3)) arguments, $((arg_bytes / 1024)) KiB of ARG_MAX's $(($(getconf ARG_MAX) / 1024)) KiB; descriptors allowed: $(ulimit -n)" >&2
    measure "inserts-marked" "" "${files[@]}"
    rm -rf "$dir"
    mkdir -p "$dir"
    mapfile -t files < <("$wadgen" inserts-plain $insert_entries "$dir")
    measure "inserts-plain" "" "${files[@]}"
  fi
  rm -rf "$dir"
fi
hash_verdict=
if wants classes; then
  # Its status says whether they collide; its lines say it too.
  "$hashcheck" $classes_entries >"$work/hashcheck" || true
  hash_verdict=$(sed 's/^/  /' "$work/hashcheck")
  measure_generated "classes-crafted" "-c" contents-classes $classes_entries
  measure_generated "classes-random" "-c" contents-classes-random $classes_entries
fi
wants memory && measure_generated "pair/1000000" "" pair 1000000
wants big && measure_generated "big/1000000" "" big $big_entries
# 200 texture packs of 2000 records each: the merge, and then (untimed) the
# check that its output defines every texture of every pack.
texture_verdict= texture_ok=1
if wants textures; then
  dir=$work/texture-packs
  mkdir -p "$dir"
  mapfile -t files < <("$wadgen" texture-packs $texture_records "$dir")
  measure "texture-packs" "" "${files[@]}"
  cur_args=()
  for f in "${files[@]}"; do cur_args+=(-i "$f"); done
  "$tool" "${cur_args[@]}" -o "$out" >/dev/null
  texture_verdict=$("$texturecheck" "$out" "${files[@]}") || texture_ok=0
  rm -rf "$dir" "$out"
fi

# Replacing an output against writing a new one, on the Freedoom merge. The
# fsync that a replacement owes (the new file must be on the disk before the
# old one goes) is timed inside the same run, by a preloaded library.
replace_new= replace_old= replace_sync=
if wants replace && [ $have_real = 1 ]; then
  cur_args=()
  for f in "${real_files[@]}"; do cur_args+=(-i "$f"); done
  spent=$work/fsync.us held=$work/held.wad
  # time_save LIST: one save to $out, preloaded; appends the microseconds it
  # took and those of its fsync calls to LIST and LIST_sync.
  time_save() {
    rm -f "$spent"
    sync
    local t0
    t0=$(now_us)
    LD_PRELOAD=$fsynctime LUMPWELD_FSYNC_TIME=$spent "$tool" "${cur_args[@]}" -o "$out" >/dev/null
    eval "$1+=($(($(now_us) - t0)))"
    eval "$1_sync+=($(cat "$spent" 2>/dev/null || echo 0))"
  }
  # Each save starts with no dirty data of an earlier one waiting for the
  # disk (sync, untimed). A second name holds the old output while it is
  # replaced: the file system frees its blocks when its last name goes,
  # whoever replaces it, and that falls outside the timing, as the removal
  # before a new-file run does.
  replace_run() { ln -f "$out" "$held"; time_save olds; rm -f "$held"; }
  new_run() { rm -f "$out"; time_save news; }
  news=() olds=() news_sync=() olds_sync=()
  "$tool" "${cur_args[@]}" -o "$out" >/dev/null
  for ((r = 0; r < 3 * runs; r++)); do
    if ((r % 2 == 0)); then new_run; replace_run; else replace_run; new_run; fi
  done
  rm -f "$out"
  replace_new=$(printf '%s\n' "${news[@]}" | median)
  replace_old=$(printf '%s\n' "${olds[@]}" | median)
  replace_sync=$(printf '%s\n' "${olds_sync[@]}" | median)
  new_sync=$(printf '%s\n' "${news_sync[@]}" | median)
  # The replace case less its own fsync, run by run.
  net=()
  for i in "${!olds[@]}"; do net+=($((olds[i] - olds_sync[i]))); done
  replace_net=$(printf '%s\n' "${net[@]}" | median)
  ms() { awk -v u="$1" 'BEGIN { print u / 1000 }'; }
  echo
  echo "Replacing the output of the Freedoom merge (medians of $((3 * runs)) runs):"
  echo
  printf '| %-11s | %-14s | %-10s | %-14s | %-18s | %-23s |\n' "new file ms" "its fsync ms" "replace ms" "its fsync ms" "replace - fsync ms" "(replace - fsync) / new"
  printf '|%s|%s|%s|%s|%s|%s|\n' ------------- ---------------- ------------ ---------------- -------------------- -------------------------
  printf '| %11.1f | %14.1f | %10.1f | %14.1f | %18.1f | %23.2f |\n' "$(ms "$replace_new")" "$(ms "$new_sync")" \
    "$(ms "$replace_old")" "$(ms "$replace_sync")" "$(ms "$replace_net")" \
    "$(awk -v a="$replace_net" -v b="$replace_new" 'BEGIN { print a / b }')"
fi

echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$hash_verdict" ]; then
  echo "classes: the crafted lumps under the program's content hash:"
  echo "$hash_verdict"
fi
[ -z "$texture_verdict" ] || echo "$texture_verdict"

# Targets.
failed=0
check() {  # check TEXT VALUE LIMIT
  local verdict=ok
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' || { verdict=MISSED; failed=1; }
  printf '  %-52s %9.2f <= %-9.2f %s\n' "$1" "$2" "$3" "$verdict"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
mib() { awk -v k="$1" 'BEGIN { print k / 1024 }'; }
echo
echo "Targets:"
for scenario in unique duplicate collide namespaces compact; do
  small=${tool_us[$scenario/100000]:-} large=${tool_us[$scenario/1000000]:-}
  [ -n "$small" ] && [ -n "$large" ] || continue
  check "$scenario: time at 10^6 / time at 10^5" "$(ratio "$large" "$small")" 12
done
if [ -n "${tool_us[freedoom]:-}" ]; then
  check "freedoom: merge / cat" "$(ratio "${tool_us[freedoom]}" "${cat_us[freedoom]}")" 1.0
  check "freedoom: merge -c / cat" "$(ratio "${tool_us[freedoom -c]}" "${cat_us[freedoom -c]}")" 1.0
  check "freedoom: merge / floor" "$(ratio "${tool_us[freedoom]}" "${tool_us[freedoom floor]}")" 1.10
  check "freedoom: merge -c / floor" "$(ratio "${tool_us[freedoom -c]}" "${tool_us[freedoom -c floor]}")" 1.25
  check "freedoom: peak MiB" "$(mib "${rss_kb[freedoom]}")" 16
  check "freedoom -c: peak MiB" "$(mib "${rss_kb[freedoom -c]}")" 16
fi
if [ -n "$replace_new" ]; then
  check "replace: (replace - its fsync) / new file" "$(ratio "$replace_net" "$replace_new")" 1.05
  # A new output on a local disk owes no flush: nothing else replaces it.
  check "replace: the new file's own fsync ms" "$(ms "$new_sync")" 0
fi
for kind in names contents; do
  crafted=${tool_us[$kind-crafted/100000]:-} random=${tool_us[$kind-random/100000]:-}
  [ -n "$crafted" ] && [ -n "$random" ] || continue
  check "$kind: crafted collisions / random" "$(ratio "$crafted" "$random")" 3
done
if [ -n "${tool_us[inserts-plain]:-}" ]; then
  check "inserts: 4000 inputs into one flats block / unmarked" "$(ratio "${tool_us[inserts-marked]}" "${tool_us[inserts-plain]}")" 3
fi
if [ -n "${tool_us[classes-random]:-}" ]; then
  check "classes: -c crafted contents / random" "$(ratio "${tool_us[classes-crafted]}" "${tool_us[classes-random]}")" 1.3
fi
if [ -n "${tool_us[texture-packs]:-}" ]; then
  check "textures: 200 packs merged / cat" "$(ratio "${tool_us[texture-packs]}" "${cat_us[texture-packs]}")" 2
  if [ $texture_ok = 1 ]; then
    printf '  %-52s %9s    %-9s %s\n' "textures: every texture of every pack defined" yes "" ok
  else
    printf '  %-52s %9s    %-9s %s\n' "textures: every texture of every pack defined" no "" MISSED
    failed=1
  fi
fi
for key in pair/1000000 big/1000000; do
  [ -n "${rss_kb[$key]:-}" ] || continue
  check "${key%/*}: peak MiB <= 100 B x entries + 16 MiB" "$(mib "${rss_kb[$key]}")" \
    "$(awk -v n="${input_entries[$key]}" 'BEGIN { print (100 * n) / 1048576 + 16 }')"
done

# The scaling figure: one line per synthetic case, one for cat of the inputs
# of the first case measured (unique, when it ran), and a point for each
# crafted case and its reference.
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
    if [ -n "$cat_case" ]; then
      for n in $sizes; do
        key=$cat_case/$n
        [ -n "${cat_us[$key]:-}" ] && echo "${input_entries[$key]} $(awk -v u="${cat_us[$key]}" 'BEGIN { print u / 1000 }')"
      done >>"$data"
      printf '\n\n' >>"$data"
    fi
    points=()
    declare -A point_title=([inserts-marked]="namespace inserts: 4000 inputs into one flats block"
      [inserts-plain]="the same 4000 inputs, unmarked" [classes-crafted]="-c, contents crafted to collide"
      [classes-random]="-c, random contents of the same shape")
    for key in inserts-marked inserts-plain classes-crafted classes-random; do
      [ -n "${tool_us[$key]:-}" ] || continue
      echo "${input_entries[$key]} $(awk -v u="${tool_us[$key]}" 'BEGIN { print u / 1000 }')" >>"$data"
      printf '\n\n' >>"$data"
      points+=("$key")
    done
    commands=(
      "set terminal svg size 900,720 dynamic font 'sans,13' background '#ffffff'"
      "set output '$plot'"
      "set title 'lumpweld: time of one merge against the entry count (medians)'"
      "set logscale xy"
      "set autoscale xfix"
      "set offsets graph 0.04, graph 0.04, 0, 0"
      "set format x '10^{%T}'"
      "set xlabel 'entries in all inputs'"
      "set ylabel 'time (ms)'"
      "set grid"
      "set key below"
    )
    # Colours that stay apart on white, in print and for most colour blindness.
    colours=('#9400d3' '#009e73' '#56b4e9' '#e69f00' '#d55e00' '#0072b2' '#cc79a7' '#7f7f00')
    line="plot" index=0
    for i in "${!series[@]}"; do
      line+=" '$data' index $index with linespoints linewidth 2 pointtype 7 linecolor '${colours[i % ${#colours[@]}]}' title '${series[$i]}',"
      index=$((index + 1))
    done
    if [ -n "$cat_case" ]; then
      line+=" '$data' index $index with linespoints linewidth 2 dashtype 2 pointtype 6 linecolor 'black' title 'cat ($cat_case inputs)',"
      index=$((index + 1))
    fi
    # Crafted cases filled, their references open, in one colour per pair.
    for key in "${points[@]}"; do
      case $key in
        inserts-marked) style="pointtype 9 pointsize 2 linecolor '#cc79a7'" ;;
        inserts-plain) style="pointtype 8 pointsize 2 linecolor '#cc79a7'" ;;
        classes-crafted) style="pointtype 5 pointsize 2 linecolor '#0072b2'" ;;
        *) style="pointtype 4 pointsize 2 linecolor '#0072b2'" ;;
      esac
      line+=" '$data' index $index with points $style title '${point_title[$key]}',"
      index=$((index + 1))
    done
    commands+=("${line%,}")
    if [ "$index" -gt 0 ] && printf '%s\n' "${commands[@]}" | gnuplot; then
      echo "Plot written to $plot" >&2
    else
      echo "bench/run.sh: gnuplot failed or had nothing to draw, no plot" >&2
      failed=1
    fi
  fi
fi
exit $failed
