#!/usr/bin/env bash
# The search page's first pages through the in-memory accelerator over
# 1 000 000 items, next to `plocate -c` over the same paths, in one run.
#
#   bench/search_accelerator_bench.sh [ITEMS] [DATABASE]
#
# DATABASE: where search_bench keeps its database (default /tmp/bench1m, built
# there when missing). Tovak: search_bench's accelerator/build, page/* (every
# order, both directions, each mask: a new query's match pass, the count and
# the 50 rows read) and page100/* (page 100 of one word), in-process times.
# plocate: the same paths (search_bench --write-paths) in a locate database
# built with plocate-build -p; `plocate -c -i -d DB WORD` is timed as a whole
# process (median of 5), for the one-word mask "report".
# Needs: plocate (scripts/setup-deps --bench), cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
items=${1:-1000000}
database=${2:-/tmp/bench1m}
plocate_build=$(command -v plocate-build || echo /usr/sbin/plocate-build)
[ -x "$plocate_build" ] && command -v plocate >/dev/null ||
  { echo "plocate is needed (scripts/setup-deps --bench)"; exit 2; }
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target search_bench >/dev/null

work=$(mktemp -d /tmp/tovak-search-page-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
build/linux/search_bench --items="$items" --write-paths="$work/paths.txt"
"$plocate_build" -p "$work/paths.txt" "$work/locate.db"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"

build/linux/search_bench --items="$items" --database="$database" \
  --benchmark_filter='^(accelerator|page|page100)/' --benchmark_format=console 2>/dev/null |
  grep -E '^(accelerator|page)' | sed -E 's/\/iterations:[0-9]+\/real_time//; s/ +[0-9.]+ ms +[0-9.]+ ms +[0-9]+//'

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
count=$(plocate -c -i -d "$work/locate.db" report)
plocate_ms=$(for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  plocate -c -i -d "$work/locate.db" report >/dev/null
  echo "scale=2; ($(date +%s%N) - $start) / 1000000" | bc
done | median)
echo "plocate -c -i report: $count paths, median of 5: $plocate_ms ms"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
