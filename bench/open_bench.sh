#!/usr/bin/env bash
# "Open" of a large file: the download speed and the peak memory of the
# service while it streams a sparse file of SIZE_GIB GiB from a folder
# network share to curl, next to nginx serving the same file in the same run;
# and the list of a found folder of 1000 files in a station of 1 001 001
# items, next to nginx's autoindex of the same folder.
#
#   bench/open_bench.sh [SIZE_GIB] [ROUNDS]
#
# Defaults: 4 GiB, 3 rounds (each round downloads from Tovak, then from
# nginx; the figures are the medians). Tovak runs as `tovak -debug` in a
# temporary program folder on a free loopback port, on a folder network whose
# share "books" of station ACCOUNTING is private and opened by the account
# bob (its account file); the database is built with tovak-db from one line.
# curl signs in over plain HTTP (signinoverhttp=1, a test LAN), takes the
# item's id from /api/search and downloads /open?item=ID to /dev/null. nginx
# runs as the calling user with a configuration of its own and serves the
# same file (sendfile on, its default for static files). Memory: the resident
# size (VmRSS) of the Tovak process and of the largest nginx process before
# the downloads and its largest value while they run (sampled every 20 ms);
# Tovak's includes its in-memory search index of the 1 001 001 items.
# Needs: build/linux/tovak and build/linux/tovak-db
# (cmake --build --preset linux --target tovak tovak-db), nginx, curl, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size_gib=${1:-4}
rounds=${2:-3}
tovak_binary=${TOVAK_BINARY:-$root/build/linux/tovak}
db_binary=${TOVAK_DB_BINARY:-$root/build/linux/tovak-db}
nginx_binary=${NGINX_BINARY:-$(command -v nginx || echo /usr/sbin/nginx)}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup-deps --bench)"; exit 2; }
done
[ -x "$nginx_binary" ] || { echo "nginx is needed (scripts/setup-deps --bench)"; exit 2; }
[ -x "$tovak_binary" ] || { echo "$tovak_binary is missing: cmake --build --preset linux"; exit 2; }
[ -x "$db_binary" ] || { echo "$db_binary is missing: cmake --build --preset linux"; exit 2; }

work=$(mktemp -d /tmp/tovak-open-bench.XXXXXX)
chmod 755 "$work"
# shellcheck source=bench/server_helpers.sh
. "$root/bench/server_helpers.sh"
trap stop_side_by_side EXIT
rss_kib() {  # rss_kib PID...: the largest VmRSS among them
  local most=0 value
  for pid in "$@"; do
    value=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "${value:-0}" -gt "$most" ] && most=$value
  done
  echo "$most"
}
# sample_rss OUT PID...: the largest VmRSS among the PIDs every 20 ms, one
# line each into OUT, until killed.
sample_rss() {
  local out=$1
  shift
  exec python3 - "$out" "$@" <<'PY'
import sys, time
out, pids = sys.argv[1], sys.argv[2:]
def rss(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0
with open(out, "w") as f:
    while True:
        f.write(f"{max(rss(p) for p in pids)}\n")
        f.flush()
        time.sleep(0.02)
PY
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"

# The network, the file, the account and the database.
share="$work/lan/OFFICE/ACCOUNTING/books"
mkdir -p "$share"
truncate -s "${size_gib}G" "$share/big.bin"
chmod -R a+rX "$work/lan"
size=$(stat -c %s "$share/big.bin")
printf 'bob:the-builder\n' > "$work/lan/OFFICE/ACCOUNTING/.tovak-users.books"
mkdir -p "$work/tovak/db" "$share/d500"
(cd "$share/d500" && seq -f 'file%04g.txt' 0 999 | xargs touch)
# The file, and 1000 folders of 1000 files each (d500 is on the disk too).
python3 - "$size" > "$work/items.tsv" <<'PY'
import sys
t = 133000000000000000
out = sys.stdout
out.write(f"ACCOUNTING\t\\books\tbig.bin\t{t}\t{t}\t{t}\t{sys.argv[1]}\t{t}\n")
for d in range(1000):
    out.write(f"ACCOUNTING\t\\books\\d{d:03}\t.\t{t}\t{t}\t{t}\t0\t{t}\n")
    for i in range(1000):
        out.write(f"ACCOUNTING\t\\books\\d{d:03}\tfile{i:04}.txt\t{t}\t{t}\t{t}\t0\t{t}\n")
PY
"$db_binary" build "$work/tovak/db" --input "$work/items.tsv" >/dev/null

tovak_port=$(free_port)
cp "$tovak_binary" "$work/tovak/tovak"
printf '[GENERAL]\r\nuser=\r\npassword=\r\nserverport=%d\r\npathDB=%s/\r\nnetwork=folder:%s\r\nsigninoverhttp=1\r\n[ACCOUNTING]\r\ndirs=all\r\nprivate_shares=books\r\n' \
  "$tovak_port" "$work/tovak/db" "$work/lan" > "$work/tovak/Tovak.ini"
mkfifo "$work/tovak/stdin"
(cd "$work/tovak" && TOVAK_MACHINE_KEY="$work/tovak/machine.key" exec ./tovak -debug \
  < stdin > console.txt 2>&1) &
tovak_pid=$!
exec 3> "$work/tovak/stdin"
wait_for_port "$tovak_port" "Tovak"

base="http://127.0.0.1:$tovak_port"
jar="$work/cookies"
curl -s -o /dev/null -c "$jar" "$base/signin.html"
curl -s -o /dev/null -b "$jar" -c "$jar" -H "Origin: $base" --data 'account=bob&password=the-builder' \
  "$base/signin.html"
id=$(curl -s -b "$jar" "$base/api/search?q=big.bin" | python3 -c 'import json, sys; print(json.load(sys.stdin)["items"][0]["id"])')
folder_id=$(curl -s -b "$jar" "$base/api/search?q=d500&files=0" |
  python3 -c 'import json, sys; print([i["id"] for i in json.load(sys.stdin)["items"] if i["name"] == "."][0])')
[ -n "$id" ] || { echo "the sign-in or the search failed"; exit 1; }
# The first and last bytes through a range, to be sure the route answers.
[ "$(curl -s -b "$jar" -H 'Range: bytes=-16' "$base/open?item=$id" | wc -c)" = 16 ] || { echo "Open does not answer"; exit 1; }

# nginx with a configuration of its own, serving the same file.
nginx_port=$(free_port)
write_nginx_conf "$work/nginx" "$nginx_port" "$share" 1 64 'autoindex on;'
"$nginx_binary" -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for_port "$nginx_port" "nginx"
nginx_pids() { echo "$nginx_pid"; pgrep -P "$nginx_pid" || true; }

# The file is read once before the rounds: the first read of a sparse
# file's holes fills the page cache with zero pages (seconds for GiBs), which
# would fall on whichever server reads first.
cat "$share/big.bin" > /dev/null
tovak_before=$(rss_kib "$tovak_pid")
nginx_before=$(rss_kib $(nginx_pids))
: > "$work/tovak.times"
: > "$work/nginx.times"
sample_rss "$work/tovak.rss" "$tovak_pid" &
tovak_sampler=$!
sample_rss "$work/nginx.rss" $(nginx_pids) &
nginx_sampler=$!
for round in $(seq "$rounds"); do
  curl -s -o /dev/null -b "$jar" -w '%{size_download} %{time_total}\n' "$base/open?item=$id" >> "$work/tovak.times"
  curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "http://127.0.0.1:$nginx_port/big.bin" >> "$work/nginx.times"
done
kill "$tovak_sampler" "$nginx_sampler"
wait "$tovak_sampler" "$nginx_sampler" 2>/dev/null || true
tovak_during=$(sort -n "$work/tovak.rss" | tail -1)
nginx_during=$(sort -n "$work/nginx.rss" | tail -1)
for who in tovak nginx; do
  awk -v size="$size" -v who="$who" '$1 != size { print who " sent " $1 " of " size " bytes"; exit 1 }' "$work/$who.times"
done
# The folder's list, ten times each.
: > "$work/tovak.lists"
: > "$work/nginx.lists"
for _ in $(seq 10); do
  curl -s -o "$work/list.html" -b "$jar" -w '%{time_total}\n' "$base/open?item=$folder_id" >> "$work/tovak.lists"
  curl -s -o "$work/autoindex.html" -w '%{time_total}\n' "http://127.0.0.1:$nginx_port/d500/" >> "$work/nginx.lists"
done
[ "$(grep -c 'file0' "$work/list.html")" = 1000 ] || { echo "the folder's list does not hold its 1000 files"; exit 1; }
[ "$(grep -c 'file0' "$work/autoindex.html")" = 1000 ] || { echo "nginx's list does not hold the 1000 files"; exit 1; }
tovak_seconds=$(awk '{print $2}' "$work/tovak.times" | median)
nginx_seconds=$(awk '{print $2}' "$work/nginx.times" | median)
mib_per_s() { python3 -c "print(f'{$size / 1048576 / $1:.0f}')"; }
echo "file: $size bytes (sparse), rounds: $rounds"
echo "rounds (seconds): tovak $(awk '{printf "%s ", $2}' "$work/tovak.times")/ nginx $(awk '{printf "%s ", $2}' "$work/nginx.times")"
echo "tovak /open: median $tovak_seconds s ($(mib_per_s "$tovak_seconds") MiB/s); resident $tovak_before KiB before, at most $tovak_during KiB during"
echo "nginx:       median $nginx_seconds s ($(mib_per_s "$nginx_seconds") MiB/s); resident $nginx_before KiB before, at most $nginx_during KiB during"
python3 -c "print(f'time ratio tovak/nginx: {$tovak_seconds / $nginx_seconds:.2f}')"
tovak_list=$(median < "$work/tovak.lists")
nginx_list=$(median < "$work/nginx.lists")
echo "folder of 1000 files (station of 1001001 items): tovak median $tovak_list s, nginx autoindex median $nginx_list s"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
