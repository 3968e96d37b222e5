#!/usr/bin/env bash
# Searches per second under load: N clients that keep a search in flight each
# (the JSON search API: 48 words, pages 0 to 9, six sort orders), next to N
# concurrent `plocate -c -i` workers over the same paths, in one run; Tovak
# once on all cores and once on two (taskset).
#
#   bench/search_load_bench.sh [ITEMS] [DATABASE] [SECONDS] [CLIENTS]
#
# STATIONS=N in the environment adds N station sections to Tovak.ini.
# Defaults: 1 000 000 items of search_bench's synthetic network, the database
# in /tmp/tovak-bench-<ITEMS> (built once by `search_bench --build-only`),
# 10 seconds per measurement, 50 clients. Every answer is checked: a Tovak
# answer counts only when it is 200 and its count is the count the idle
# service gave for that word before the load; a plocate run counts only when
# it prints the count plocate gave idle. The load client is bench/http_load.cpp
# (on other cores than the server's when the server is pinned).
# Needs: build/linux/tovak, build/linux/http_load, build/linux/search_bench
# (cmake --build --preset linux --target tovak http_load search_bench),
# plocate, curl, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
items=${1:-1000000}
database=${2:-/tmp/tovak-bench-$items}
seconds=${3:-10}
clients=${4:-50}
tovak_binary=${TOVAK_BINARY:-$root/build/linux/tovak}
load_binary=${HTTP_LOAD_BINARY:-$root/build/linux/http_load}
bench_binary=${SEARCH_BENCH_BINARY:-$root/build/linux/search_bench}
plocate_build=$(command -v plocate-build || echo /usr/sbin/plocate-build)
for tool in curl python3 plocate taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup-deps --bench)"; exit 2; }
done
for binary in "$tovak_binary" "$load_binary" "$bench_binary" "$plocate_build"; do
  [ -x "$binary" ] || { echo "$binary is missing"; exit 2; }
done
if [ ! -f "$database/station.dat" ]; then
  echo "building $items items into $database ..."
  "$bench_binary" --items="$items" --database="$database" --build-only
fi

work=$(mktemp -d /tmp/tovak-search-load.XXXXXX)
tovak_pid=""
cleanup() {
  if [ -n "$tovak_pid" ] && kill -0 "$tovak_pid" 2>/dev/null; then
    echo >&3 || true
    for _ in $(seq 100); do kill -0 "$tovak_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$tovak_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bench_binary" --items="$items" --write-paths="$work/paths.txt"
"$plocate_build" -p "$work/paths.txt" "$work/locate.db"
rm -f "$work/paths.txt"

words=(report budget invoice letter notes minutes contract offer draft final backup setup
       readme photo img_ dsc scan holiday summer winter party wedding birthday song track
       album live video movie clip trailer manual guide handbook spec design plan project
       presentation meeting agenda schedule timesheet payroll salary tax customer supplier)

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$tovak_binary" "$work/tovak"
printf '[GENERAL]\r\nuser=\r\npassword=\r\nserverport=%d\r\npathDB=%s/\r\n' "$port" "$database" > "$work/Tovak.ini"
# STATIONS=N adds N station sections, as an office's Tovak.ini holds them:
# every search then asks which of their shares are private.
for i in $(seq 1 "${STATIONS:-0}"); do
  printf '[PC%d]\r\nname=PC%d\r\ndirs=all\r\nprivate_shares=Payroll\r\naccount_shares=Accounts\r\n' "$i" "$i"
done >> "$work/Tovak.ini"
mkfifo "$work/stdin"
(cd "$work" && TOVAK_MACHINE_KEY="$work/machine.key" exec ./tovak -debug < stdin > console.txt 2>&1) &
tovak_pid=$!
exec 3> "$work/stdin"
for _ in $(seq 600); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc), items: $items, clients: $clients"
# The idle counts, and the request lines: each word with pages 0 to 9 in six
# orders, in a fixed shuffled order.
: > "$work/expected.txt"
for word in "${words[@]}"; do
  count=$(curl -s "http://127.0.0.1:$port/api/search?q=$word&per_page=1" | sed -n 's/^{"count":\([0-9]*\),.*/\1/p')
  [ -n "$count" ] || { echo "no count for $word"; exit 1; }
  locate_count=$(plocate -c -i -d "$work/locate.db" "$word")
  printf '%s %s %s\n' "$word" "$count" "$locate_count" >> "$work/expected.txt"
done
python3 - "$work/expected.txt" "$work/requests.txt" <<'PY'
import random, sys
lines = []
for line in open(sys.argv[1]):
    word, count, _ = line.split()
    for page in range(10):
        for sort, desc in (("name", 0), ("name", 1), ("size", 0), ("size", 1), ("modified", 0), ("modified", 1)):
            lines.append(f'/api/search?q={word}&sort={sort}&desc={desc}&page={page}\t{{"count":{count},')
random.Random(21).shuffle(lines)
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
PY

tovak_run() {  # tovak_run LABEL [CLIENT_CPUS]
  local label=$1 out
  if [ -n "${2:-}" ]; then
    out=$(taskset -c "$2" "$load_binary" --port="$port" --connections="$clients" --threads=2 \
      --seconds="$seconds" --warmup=2 --requests="$work/requests.txt" || true)
  else
    out=$("$load_binary" --port="$port" --connections="$clients" --threads=2 \
      --seconds="$seconds" --warmup=2 --requests="$work/requests.txt" || true)
  fi
  echo "Tovak, $label: $(grep -E '^right ' <<<"$out"); $(grep right_per_second <<<"$out"); $(grep right_ms <<<"$out"); $(tail -1 <<<"$out")"
}

plocate_run() {
  python3 - "$work/locate.db" "$work/expected.txt" "$clients" "$seconds" <<'PY'
import subprocess, sys, threading, time
db, expected, clients, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
words = [(line.split()[0], line.split()[2]) for line in open(expected)]
right = [0] * clients
wrong = [0] * clients
latencies = [[] for _ in range(clients)]
end = time.monotonic() + seconds
def worker(n):
    i = n
    while time.monotonic() < end:
        word, count = words[i % len(words)]
        i += 7
        start = time.monotonic()
        out = subprocess.run(["plocate", "-c", "-i", "-d", db, word], capture_output=True, text=True).stdout.strip()
        if time.monotonic() > end:
            break
        latencies[n].append(time.monotonic() - start)
        if out == count:
            right[n] += 1
        else:
            wrong[n] += 1
threads = [threading.Thread(target=worker, args=(n,)) for n in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
all_latencies = sorted(x for l in latencies for x in l)
p = lambda q: all_latencies[min(len(all_latencies) - 1, int(q * len(all_latencies)))] * 1000 if all_latencies else 0
print(f"plocate: right {sum(right)} wrong {sum(wrong)}; right_per_second {sum(right) / seconds:.1f}; p50 {p(0.5):.1f} ms p99 {p(0.99):.1f} ms")
PY
}

cores=$(nproc)
tovak_run "all $cores cores"
peer=$(plocate_run)
echo "$peer (all $cores cores)"
taskset -a -cp 0,1 "$tovak_pid" >/dev/null
tovak_run "2 cores (taskset 0,1; client on 2-5)" 2-5
taskset -a -cp "0-$((cores - 1))" "$tovak_pid" >/dev/null
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
