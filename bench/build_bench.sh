#!/usr/bin/env bash
# Building the database of 1 000 000 items next to plocate-build over the same
# paths, in one run.
#
#   bench/build_bench.sh [ITEMS] [RUNS]
#
# The items are search_bench's synthetic network (default 1 000 000 items).
# Tovak: AddItem of every item and CommitRebuild at index cache 0, as timed by
# search_bench (the items are generated beforehand). plocate-build: the
# network's full paths, one a line, written once into a file (page cache
# warm), built into a fresh locate database with `plocate-build -p`; the whole
# process is timed. The two alternate RUNS times (default 3); medians.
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

work=$(mktemp -d /tmp/tovak-build-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
build/linux/search_bench --items="$items" --write-paths="$work/paths.txt"
cat "$work/paths.txt" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
echo "paths: $(wc -l < "$work/paths.txt") lines, $(stat -c %s "$work/paths.txt") bytes"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$work/tovak.ms"
: > "$work/plocate.ms"
for run in $(seq "$runs"); do
  build/linux/search_bench --items="$items" --benchmark_filter='^build/cache_mb:0$' \
      --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /^"build\/cache_mb:0/ { print $3 }' >> "$work/tovak.ms"
  rm -f "$work/locate.db"
  start=$(date +%s%N)
  "$plocate_build" -p "$work/paths.txt" "$work/locate.db"
  echo $(( ($(date +%s%N) - start) / 1000000 )) >> "$work/plocate.ms"
  echo "run $run: tovak $(tail -n1 "$work/tovak.ms") ms, plocate-build $(tail -n1 "$work/plocate.ms") ms"
done
tovak_ms=$(median < "$work/tovak.ms")
plocate_ms=$(median < "$work/plocate.ms")
printf 'tovak build + commit (median of %d): %.0f ms\n' "$runs" "$tovak_ms"
printf 'plocate-build -p (median of %d):      %s ms\n' "$runs" "$plocate_ms"
awk -v t="$tovak_ms" -v p="$plocate_ms" 'BEGIN { printf "ratio tovak / plocate-build: %.2f\n", t / p }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
