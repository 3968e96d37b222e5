#!/usr/bin/env bash
# A Tovak scan of a folder network side by side with updatedb.plocate over the
# same folder tree, both with a warm cache, in one run.
#
#   bench/scan_bench.sh [FILES] [WORK]
#
# FILES: size of the demo network (default 200000); WORK: where the network,
# the program folder and the locate database live (default
# /tmp/tovak-scan-bench; the network is made once and reused). Each side runs
# once to warm the cache, then three times, the two alternating; the medians
# are compared.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
work=${2:-/tmp/tovak-scan-bench}
scripts/setup-deps --bench

cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target scan_bench >/dev/null

net=$work/net-$files
program=$work/program-$files
mkdir -p "$program"
scripts/make-demo-network "$net" --files "$files" --ini "$program"
# The demo leaves the account of ACCOUNTING for the administrator to enter
# (updatedb reads that station too): enter the one of its .tovak-account mark.
python3 - "$net" "$program" <<'PYTHON'
import os, sys
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from e2e_support import set_keys
net, program = sys.argv[1:3]
with open(os.path.join(net, "OFFICE", "ACCOUNTING", ".tovak-account")) as mark:
    user, password = mark.read().split("\n")[:2]
set_keys(program, "ACCOUNTING", user=user, password=password)
PYTHON
# Tovak skips the switched-off station: so does updatedb.
skip=$net/OFFICE/LAPTOP-07

median() { sort -n | sed -n 2p; }

echo "warming up"
build/linux/scan_bench --program="$program" >/dev/null
updatedb.plocate -U "$net" -o "$work/locate.db" --prunepaths "$skip" --prunenames "" --prunefs "" \
  --prune-bind-mounts no -l no

# The two sides alternate, three runs each, so that a change of the machine's
# load falls on both.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
: > "$work/tovak.ms"
: > "$work/locate.ms"
for run in 1 2 3; do
  build/linux/scan_bench --program="$program" --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 == "\"scan/iterations:1/real_time\"" {print $3}' >> "$work/tovak.ms"
  rm -f "$work/locate.db"  # a full walk each time, not an update
  start=$(date +%s%N)
  updatedb.plocate -U "$net" -o "$work/locate.db" --prunepaths "$skip" --prunenames "" --prunefs "" \
    --prune-bind-mounts no -l no
  echo $(( ($(date +%s%N) - start) / 1000000 )) >> "$work/locate.ms"
  echo "run $run: tovak $(tail -n1 "$work/tovak.ms") ms, updatedb.plocate $(tail -n1 "$work/locate.ms") ms"
done
tovak_ms=$(median < "$work/tovak.ms")
locate_ms=$(median < "$work/locate.ms")
items=$(sed -n 's/^totalnumberofscaneditems=\([0-9]*\).*/\1/p' "$program/Tovak.ini" | head -n1)
entries=$(plocate -d "$work/locate.db" --count "$net" 2>/dev/null || echo "?")

printf 'items stored by the scan:   %s\n' "$items"
printf 'entries in the locate db:   %s\n' "$entries"
printf 'tovak scan (median of 3):   %.0f ms\n' "$tovak_ms"
printf 'updatedb.plocate (median):  %s ms\n' "$locate_ms"
awk -v t="$tovak_ms" -v u="$locate_ms" 'BEGIN { printf "ratio tovak / updatedb:     %.2f\n", t / u }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
