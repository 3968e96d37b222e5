#!/usr/bin/env bash
# Building the database of 1 000 000 items next to plocate-build over the same
# paths, in one run.
#
#   bench/build_bench.sh [ITEMS] [RUNS]
#
# The items are search_bench's synthetic network (default 1 000 000 items).
# Tovak: AddItem of every item and CommitRebuild at index cache 0, as timed by
# search_bench (the items are generated beforehand; wall clock and the
# process's CPU time, both threads). plocate-build: the
# network's full paths, one a line, written once into a file (page cache
# warm), built into a fresh locate database with `plocate-build -p`; the whole
# process is timed (wall clock, and user + system CPU). The two alternate RUNS
# times (default 3); medians. On a busy machine the CPU ratio is the fairer.
# BENCH_TMP (default /tmp) is where both write: /dev/shm keeps the disk out of
# the figures on a machine whose disk is shared and slow.
# Peak memory: the maximum resident set of each process (/usr/bin/time); for
# Tovak also that of a process that only generates the network and writes
# its paths, since the build's process holds the generated items too.
# Needs: plocate (scripts/setup-deps --bench), cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
items=${1:-1000000}
runs=${2:-3}
command -v plocate-build >/dev/null || [ -x /usr/sbin/plocate-build ] ||
  { echo "plocate-build is needed (scripts/setup-deps --bench)"; exit 2; }
plocate_build=$(command -v plocate-build || echo /usr/sbin/plocate-build)
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target search_bench >/dev/null

tmp=${BENCH_TMP:-/tmp}
export TMPDIR=$tmp  # search_bench builds in a scratch folder there
work=$(mktemp -d "$tmp/tovak-build-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/time -f "%M" -o "$work/network.kb" build/linux/search_bench --items="$items" --write-paths="$work/paths.txt"
cat "$work/paths.txt" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
echo "paths: $(wc -l < "$work/paths.txt") lines, $(stat -c %s "$work/paths.txt") bytes"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$work/tovak.ms"
: > "$work/tovak.cpu"
: > "$work/plocate.ms"
: > "$work/plocate.cpu"
: > "$work/tovak.kb"
: > "$work/plocate.kb"
for run in $(seq "$runs"); do
  /usr/bin/time -f "%M" -o "$work/time.txt" build/linux/search_bench --items="$items" \
      --benchmark_filter='^build/cache_mb:0/' --benchmark_format=csv 2>/dev/null > "$work/tovak.csv"
  cat "$work/time.txt" >> "$work/tovak.kb"
  awk -F, 'index($1, "\"build/cache_mb:0") == 1 { print $3; print $4 > "/dev/stderr" }' "$work/tovak.csv" \
    >> "$work/tovak.ms" 2>> "$work/tovak.cpu"
  rm -f "$work/locate.db"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$plocate_build" -p "$work/paths.txt" "$work/locate.db"
  awk '{ print $4 }' "$work/time.txt" >> "$work/plocate.kb"
  awk '{ print $1 * 1000 }' "$work/time.txt" >> "$work/plocate.ms"
  awk '{ print ($2 + $3) * 1000 }' "$work/time.txt" >> "$work/plocate.cpu"
  echo "run $run: tovak $(tail -n1 "$work/tovak.ms") ms wall, $(tail -n1 "$work/tovak.cpu") ms CPU," \
    "peak $(( $(tail -n1 "$work/tovak.kb") / 1024 )) MB;" \
    "plocate-build $(tail -n1 "$work/plocate.ms") ms wall, $(tail -n1 "$work/plocate.cpu") ms CPU," \
    "peak $(( $(tail -n1 "$work/plocate.kb") / 1024 )) MB"
done
for kind in ms cpu; do
  t=$(median < "$work/tovak.$kind")
  p=$(median < "$work/plocate.$kind")
  label=$([ $kind = ms ] && echo "wall clock" || echo "CPU time")
  printf '%s, medians of %d: tovak %.0f ms, plocate-build %.0f ms, ratio %.2f\n' "$label" "$runs" "$t" "$p" \
    "$(awk -v t="$t" -v p="$p" 'BEGIN { print t / p }')"
done
t=$(median < "$work/tovak.cpu")
p=$(median < "$work/plocate.cpu")
printf 'CPU per item: tovak %.2f us, plocate-build %.2f us\n' "$(awk -v t="$t" -v n="$items" 'BEGIN { print t * 1000 / n }')" \
  "$(awk -v p="$p" -v n="$items" 'BEGIN { print p * 1000 / n }')"
printf 'peak resident memory, medians: tovak %d MB (the generated network alone %d MB), plocate-build %d MB\n' \
  "$(( $(median < "$work/tovak.kb") / 1024 ))" "$(( $(cat "$work/network.kb") / 1024 ))" \
  "$(( $(median < "$work/plocate.kb") / 1024 ))"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
