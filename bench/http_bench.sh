#!/usr/bin/env bash
# Requests per second of the HTTP server for a small document, next to nginx
# serving a file of the same bytes on the same machine in the same run.
#
#   bench/http_bench.sh [SECONDS] [CONNECTIONS] [THREADS] [ROUNDS] [CROWD]
#
# Defaults: 10 seconds per measurement, 50 keep-alive connections (the
# server's slot count), 2 client threads, 3 rounds, a crowd of 1000
# connections. Each round measures Tovak, then nginx at CONNECTIONS, then
# Tovak at CROWD; the ratios are taken round by round (a drift of the
# machine's speed moves both of a pair alike) and the medians of the rounds'
# ratios are the figures. The client is bench/http_load.cpp: only 200 answers
# that carry the image count as served (a busy 504 is counted apart, any
# other answer or a broken connection fails the run's line); its latencies
# are those of the served answers. Tovak runs as `tovak -debug` in a
# temporary program folder on a free loopback port and answers
# /img/search.gif (724 bytes, no login); the client keeps the session cookie
# of its first answer, as a browser does. nginx runs as the calling user with
# a configuration of its own in the same temporary folder and serves a copy
# of resources/search.gif. Both are stopped at the end.
# Needs: build/linux/tovak and build/linux/http_load
# (cmake --build --preset linux --target tovak http_load), nginx, curl.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-10}
connections=${2:-50}
threads=${3:-2}
rounds=${4:-3}
crowd=${5:-1000}
tovak_binary=${TOVAK_BINARY:-$root/build/linux/tovak}
nginx_binary=${NGINX_BINARY:-$(command -v nginx || echo /usr/sbin/nginx)}
load_binary=${HTTP_LOAD_BINARY:-$root/build/linux/http_load}

for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup-deps --bench)"; exit 2; }
done
[ -x "$nginx_binary" ] || { echo "nginx is needed (scripts/setup-deps --bench)"; exit 2; }
[ -x "$tovak_binary" ] || { echo "$tovak_binary is missing: cmake --build --preset linux"; exit 2; }
[ -x "$load_binary" ] || { echo "$load_binary is missing: cmake --build --preset linux --target http_load"; exit 2; }

work=$(mktemp -d /tmp/tovak-http-bench.XXXXXX)
chmod 755 "$work"  # nginx workers started by root run as another user
# shellcheck source=bench/server_helpers.sh
. "$root/bench/server_helpers.sh"
trap stop_side_by_side EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"

# Tovak in its own program folder; a line on its standard input stops it.
tovak_port=$(free_port)
mkdir "$work/tovak"
cp "$tovak_binary" "$work/tovak/tovak"
printf '[GENERAL]\r\nuser=\r\npassword=\r\nserverport=%d\r\n' "$tovak_port" > "$work/tovak/Tovak.ini"
mkfifo "$work/tovak/stdin"
(cd "$work/tovak" && TOVAK_MACHINE_KEY="$work/tovak/machine.key" exec ./tovak -debug \
  < stdin > console.txt 2>&1) &
tovak_pid=$!
exec 3> "$work/tovak/stdin"
wait_for_port "$tovak_port" "Tovak"

# nginx with a configuration of its own, serving the same bytes.
nginx_port=$(free_port)
mkdir -p "$work/nginx/html/img"
cp resources/search.gif "$work/nginx/html/img/search.gif"
chmod -R a+rX "$work/nginx/html"
write_nginx_conf "$work/nginx" "$nginx_port" "$work/nginx/html" auto 4096 \
  'types { image/gif gif; } keepalive_requests 1000000;'
"$nginx_binary" -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for_port "$nginx_port" "nginx"

tovak_url="http://127.0.0.1:$tovak_port/img/search.gif"
nginx_url="http://127.0.0.1:$nginx_port/img/search.gif"
cmp -s <(curl -s "$tovak_url") resources/search.gif || { echo "Tovak does not answer the image"; exit 1; }
cmp -s <(curl -s "$nginx_url") resources/search.gif || { echo "nginx does not answer the image"; exit 1; }
# The session cookie, as a browser holds it after the first page (images set
# none); without it every request would open a session of its own.
cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$tovak_port/" | tr -d '\r' |
  sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo "Tovak set no session cookie"; exit 1; }

printf '/img/search.gif\tGIF89a\n' > "$work/requests.txt"
# One measurement: the load client's summary for SERVER at PORT.
measure() {  # measure PORT CONNECTIONS [HEADER]
  local header=()
  [ -n "${3:-}" ] && header=(--header="$3")
  "$load_binary" --port="$1" --connections="$2" --threads="$threads" --seconds="$seconds" \
    --warmup=1 --requests="$work/requests.txt" "${header[@]}" || true
}
field() {  # field NAME [N] < summary: the Nth word after NAME
  awk -v name="$1" -v n="${2:-1}" '$1 == name { print $(n + 1) }'
}
served_p99() { awk '$1 == "right_ms" { print $5 }'; }

echo "document: /img/search.gif, $(stat -c %s resources/search.gif) bytes; keep-alive connections, only 200 answers with the image counted; $threads client threads, ${seconds}s per measurement, $rounds rounds"
ratios=()
crowd_ratios=()
for round in $(seq "$rounds"); do
  t50=$(measure "$tovak_port" "$connections" "Cookie: $cookie")
  n50=$(measure "$nginx_port" "$connections")
  t1000=$(measure "$tovak_port" "$crowd" "Cookie: $cookie")
  for summary in "$t50" "$n50" "$t1000"; do
    grep -q "every answer right or busy" <<<"$summary" || { echo "failed answers:"; echo "$summary"; }
  done
  tr=$(field right_per_second <<<"$t50"); nr=$(field right_per_second <<<"$n50")
  cr=$(field right_per_second <<<"$t1000"); cb=$(field busy_per_second <<<"$t1000")
  ratio=$(awk -v t="$tr" -v n="$nr" 'BEGIN { printf "%.2f", t / n }')
  crowd_ratio=$(awk -v c="$cr" -v b="$cb" -v t="$tr" 'BEGIN { printf "%.2f", (c + b) / t }')
  ratios+=("$ratio")
  crowd_ratios+=("$crowd_ratio")
  echo "round $round: $connections connections: Tovak $tr/s (p99 $(served_p99 <<<"$t50") ms), nginx $nr/s (p99 $(served_p99 <<<"$n50") ms), ratio $ratio;" \
       "$crowd connections: Tovak $cr served/s (p99 $(served_p99 <<<"$t1000") ms) + $cb busy/s, (served + busy) / served at $connections: $crowd_ratio (load average $(cut -d' ' -f1 /proc/loadavg))"
done
median() {  # median NAME values...
  local name=$1
  shift
  printf '%s\n' "$@" | sort -n |
    awk -v name="$name" '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%s: median %.2f of %d rounds (min %.2f, max %.2f)\n", name, m, NR, v[1], v[NR] }'
}
median "ratio Tovak/nginx at $connections connections (200 answers only)" "${ratios[@]}"
median "answers at $crowd connections / answers at $connections (Tovak)" "${crowd_ratios[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
