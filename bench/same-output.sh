#!/usr/bin/env bash
# Checks that a change for speed changed no result: runs the lumpweld of the
# bench build and a reference lumpweld (for example one built from an earlier
# commit) on the synthetic scenarios and on the Freedoom data, with and without
# -c and -d, on the crafted cases (4000 inputs inserting into one flats block,
# contents in large classes of equal hashes), and on files laid out as this
# tool never writes them (the generator's layouts and broken scenarios), and
# compares standard output, exit status and the output file.
#
#   bench/same-output.sh REFERENCE_LUMPWELD [--sizes "N ..."]
#
# Builds the bench build as bench/run.sh does; works under /tmp.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMPWELD_BENCH_BUILD:-$root/build-bench}
[ $# -ge 1 ] || { echo "usage: bench/same-output.sh REFERENCE_LUMPWELD [--sizes \"N ...\"]" >&2; exit 2; }
reference=$(realpath "$1"); shift
sizes="10000 100000"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift ;;
    *) echo "bench/same-output.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

. "$root/bench/build-tools.sh"

work=$(mktemp -d /tmp/lumpweld-same.XXXXXX)
trap 'rm -rf "$work"' EXIT

differences=0
cases=0
# compare LABEL ARGS...: the same arguments, the same output path, both binaries.
compare() {
  local label=$1; shift
  local status_new=0 status_ref=0
  rm -f "$work/out.wad"
  "$tool" "$@" -o "$work/out.wad" >"$work/new.txt" || status_new=$?
  [ -f "$work/out.wad" ] && mv "$work/out.wad" "$work/new.wad" || rm -f "$work/new.wad"
  "$reference" "$@" -o "$work/out.wad" >"$work/ref.txt" || status_ref=$?
  [ -f "$work/out.wad" ] && mv "$work/out.wad" "$work/ref.wad" || rm -f "$work/ref.wad"
  cases=$((cases + 1))
  local verdict=same
  if [ $status_new != $status_ref ] || ! cmp -s "$work/new.txt" "$work/ref.txt"; then
    verdict="DIFFERENT (status $status_new vs $status_ref, or standard output)"
  elif [ -f "$work/new.wad" ] && [ ! -f "$work/ref.wad" ] || [ ! -f "$work/new.wad" ] && [ -f "$work/ref.wad" ]; then
    verdict="DIFFERENT (output file)"
  elif [ -f "$work/new.wad" ] && ! cmp -s "$work/new.wad" "$work/ref.wad"; then
    verdict="DIFFERENT (output bytes)"
  fi
  [ "$verdict" = same ] || differences=$((differences + 1))
  printf '  %-32s %s\n' "$label" "$verdict"
}

for scenario in unique duplicate collide namespaces compact inserts-marked inserts-plain contents-classes layouts; do
  for n in $sizes; do
    dir=$work/$scenario-$n
    mkdir -p "$dir"
    args=()
    while read -r f; do args+=(-i "$f"); done < <("$wadgen" "$scenario" "$n" "$dir")
    for flags in "" "-c" "-d" "-d -c"; do
      # shellcheck disable=SC2086
      compare "$scenario/$n ${flags:-(plain)}" $flags "${args[@]}"
    done
    rm -rf "$dir"
  done
done

# A file the load refuses, after one it accepts.
mkdir -p "$work/broken" "$work/good"
good=$("$wadgen" layouts 3000 "$work/good" | tail -n 1)
broken=$("$wadgen" broken 10000 "$work/broken")
compare "broken after a plain file" -i "$good" -i "$broken"
rm -rf "$work/broken" "$work/good"

doom=/usr/share/games/doom
if [ -f $doom/freedoom1.wad ] && [ -f $doom/freedoom2.wad ] && [ -f $doom/freedm.wad ]; then
  real=(-i $doom/freedoom1.wad -i $doom/freedoom2.wad -i $doom/freedm.wad)
  for flags in "" "-c" "-d" "-d -c" "-I" "-P -c"; do
    # shellcheck disable=SC2086
    compare "freedoom ${flags:-(plain)}" $flags "${real[@]}"
  done
  # The same archive twice, and in the other order: every entry a duplicate.
  compare "freedoom2 twice -c" -c -i $doom/freedoom2.wad -i $doom/freedoom2.wad
  compare "freedm, freedoom1 -c" -c -i $doom/freedm.wad -i $doom/freedoom1.wad
fi

echo "$cases cases, $differences different"
[ $differences = 0 ]
