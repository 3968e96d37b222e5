#!/usr/bin/env bash
# The search page's first pages through the in-memory accelerator over
# 1 000 000 items, next to `plocate -c` over the same paths, in one run.
#
#   bench/search_accelerator_bench.sh [ITEMS] [DATABASE]
#
# DATABASE: where search_bench keeps its database (default /tmp/bench1m, built
# there when missing). Tovak: search_bench's accelerator/build, page/* (every
# order, both directions, each mask: RunSearch as the page calls it, with a
# new query each time: the match pass, the count and the 50 rows read) and
# page100/* (page 100 of one word, same), in-process wall-clock times (the
# server's work for a page, without the HTML). plocate: the same paths
# (search_bench --write-paths) in a locate database built with
# plocate-build -p; `plocate -c -i -d DB WORD` timed as a whole process
# (start to exit, wall clock; one warm-up, then the median of 5), for the
# one-word mask "report". The masks include the filter words size:, modified:
# and ext: (each page must stay within 50 ms over 1 000 000 items).
# Prints every case, then per mask the range over the 14 order/direction
# pairs and the one-word pages against plocate's median. trimmed/* are the
# page/* cases for a person who may not open some private shares (Docs and
# Data of every second station, Users of every third).
# Needs: plocate (scripts/setup-deps --bench), python3, cmake.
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

# One line per case: name|wall ms|main-thread CPU ms|counters.
build/linux/search_bench --items="$items" --database="$database" \
  --benchmark_filter='^(accelerator|page|page100|trimmed)/' --benchmark_format=console 2>/dev/null |
  grep -E '^(accelerator|page|trimmed)' |
  awk '{ if (!match($0, / +[0-9.]+ ms +[0-9.]+ ms +[0-9]+/)) next
         name = substr($0, 1, RSTART - 1); sub(/\/iterations:[0-9]+\/real_time/, "", name)
         split(substr($0, RSTART, RLENGTH), t, / +/)
         printf "%s|%s|%s|%s\n", name, t[2], t[4], substr($0, RSTART + RLENGTH) }' > "$work/tovak.txt"
echo "load average after Tovak: $(cut -d' ' -f1-3 /proc/loadavg)"

count=$(plocate -c -i -d "$work/locate.db" report)
# Whole-process wall times of plocate: one warm-up, then five runs.
plocate_ms=$(python3 - "$work/locate.db" <<'PY'
import statistics, subprocess, sys, time
command = ["plocate", "-c", "-i", "-d", sys.argv[1], "report"]
times = []
for run in range(6):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    if run > 0:
        times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.1f}")
PY
)
echo "plocate -c -i report: $count paths, median wall of 5: $plocate_ms ms"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

echo "case | wall ms | main-thread CPU ms | counters"
cat "$work/tovak.txt"
echo
echo "per mask over the 14 order/direction pairs: wall ms min - max (CPU ms min - max)"
awk -F'|' -v plocate="$plocate_ms" '
  $1 ~ /^page\// { n = split($1, part, "/"); mask = part[4] }
  $1 ~ /^trimmed\// { n = split($1, part, "/"); mask = "trimmed: " part[4] }
  $1 ~ /^page100\// { mask = "page 100 of one word (ascending, 7 orders)" }
  $1 ~ /^(page|trimmed)/ {
    if (!(mask in lo) || $2 + 0 < lo[mask]) lo[mask] = $2 + 0; if ($2 + 0 > hi[mask]) hi[mask] = $2 + 0
    if (!(mask in clo) || $3 + 0 < clo[mask]) clo[mask] = $3 + 0; if ($3 + 0 > chi[mask]) chi[mask] = $3 + 0
    if (!(mask in seen)) { seen[mask] = 1; order[++m] = mask } }
  END { for (i = 1; i <= m; ++i) { k = order[i]
          printf "%-44s %7.1f - %7.1f   (%5.1f - %5.1f)\n", k, lo[k], hi[k], clo[k], chi[k] }
        if (plocate > 0) printf "one word against plocate -c: %.2f - %.2f of its time\n",
          lo["one word"] / plocate, hi["one word"] / plocate }' "$work/tovak.txt"
