#!/usr/bin/env bash
# "Open" of a large file: the download speed and the peak memory of the
# service while it streams a sparse file of SIZE_GIB GiB from a folder
# network share to curl, next to nginx serving the same file in the same run.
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
# same file (sendfile on, its default for static files). Peak memory: VmHWM
# of the Tovak process and of the largest nginx process, before and after.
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
peak_kib() {  # peak_kib PID...: the largest VmHWM among them
  local most=0 value
  for pid in "$@"; do
    value=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "${value:-0}" -gt "$most" ] && most=$value
  done
  echo "$most"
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
mkdir -p "$work/tovak/db"
printf 'ACCOUNTING\t\\books\tbig.bin\t133000000000000000\t133000000000000000\t133000000000000000\t%s\t133000000000000000\n' \
  "$size" | "$db_binary" build "$work/tovak/db" >/dev/null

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
[ -n "$id" ] || { echo "the sign-in or the search failed"; exit 1; }
# The first and last bytes through a range, to be sure the route answers.
[ "$(curl -s -b "$jar" -H 'Range: bytes=-16' "$base/open?item=$id" | wc -c)" = 16 ] || { echo "Open does not answer"; exit 1; }

# nginx with a configuration of its own, serving the same file.
nginx_port=$(free_port)
write_nginx_conf "$work/nginx" "$nginx_port" "$share" 1 64
"$nginx_binary" -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for_port "$nginx_port" "nginx"
nginx_pids() { echo "$nginx_pid"; pgrep -P "$nginx_pid" || true; }

# The file is read once before the rounds: the first read of a sparse
# file's holes fills the page cache with zero pages (seconds for GiBs), which
# would fall on whichever server reads first.
cat "$share/big.bin" > /dev/null
tovak_before=$(peak_kib "$tovak_pid")
nginx_before=$(peak_kib $(nginx_pids))
: > "$work/tovak.times"
: > "$work/nginx.times"
for round in $(seq "$rounds"); do
  curl -s -o /dev/null -b "$jar" -w '%{size_download} %{time_total}\n' "$base/open?item=$id" >> "$work/tovak.times"
  curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "http://127.0.0.1:$nginx_port/big.bin" >> "$work/nginx.times"
done
for who in tovak nginx; do
  awk -v size="$size" -v who="$who" '$1 != size { print who " sent " $1 " of " size " bytes"; exit 1 }' "$work/$who.times"
done
tovak_seconds=$(awk '{print $2}' "$work/tovak.times" | median)
nginx_seconds=$(awk '{print $2}' "$work/nginx.times" | median)
tovak_after=$(peak_kib "$tovak_pid")
nginx_after=$(peak_kib $(nginx_pids))
mib_per_s() { python3 -c "print(f'{$size / 1048576 / $1:.0f}')"; }
echo "file: $size bytes (sparse), rounds: $rounds"
echo "rounds (seconds): tovak $(awk '{printf "%s ", $2}' "$work/tovak.times")/ nginx $(awk '{printf "%s ", $2}' "$work/nginx.times")"
echo "tovak /open: median $tovak_seconds s ($(mib_per_s "$tovak_seconds") MiB/s); peak memory $tovak_before -> $tovak_after KiB"
echo "nginx:       median $nginx_seconds s ($(mib_per_s "$nginx_seconds") MiB/s); peak memory $nginx_before -> $nginx_after KiB"
python3 -c "print(f'time ratio tovak/nginx: {$tovak_seconds / $nginx_seconds:.2f}')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
