#!/usr/bin/env bash
# Requests per second of the HTTP server for a small document, next to nginx
# serving a file of the same bytes on the same machine in the same run.
#
#   bench/http_bench.sh [SECONDS] [CONNECTIONS] [THREADS] [ROUNDS]
#
# Defaults: 10 seconds per measurement, 50 keep-alive connections (the
# server's slot count), 2 wrk threads, 3 rounds. Each round measures Tovak,
# then nginx; the ratio is taken round by round (a drift of the machine's
# speed moves both of a pair alike) and the median of the rounds' ratios is
# the figure. Tovak runs as `tovak -debug` in a
# temporary program folder on a free loopback port and answers
# /img/search.gif (724 bytes, no login); the client keeps the session cookie
# of its first answer, as a browser does. nginx runs as the calling user with
# a configuration of its own in the same temporary folder and serves a copy
# of resources/search.gif. Both are stopped at the end.
# Needs: build/linux/tovak (cmake --build --preset linux), wrk, nginx, curl.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-10}
connections=${2:-50}
threads=${3:-2}
rounds=${4:-3}
tovak_binary=${TOVAK_BINARY:-$root/build/linux/tovak}
nginx_binary=${NGINX_BINARY:-$(command -v nginx || echo /usr/sbin/nginx)}

for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup-deps --bench)"; exit 2; }
done
[ -x "$nginx_binary" ] || { echo "nginx is needed (scripts/setup-deps --bench)"; exit 2; }
[ -x "$tovak_binary" ] || { echo "$tovak_binary is missing: cmake --build --preset linux"; exit 2; }

work=$(mktemp -d /tmp/tovak-http-bench.XXXXXX)
chmod 755 "$work"  # nginx workers started by root run as another user
tovak_pid=""
nginx_pid=""
cleanup() {
  if [ -n "$tovak_pid" ] && kill -0 "$tovak_pid" 2>/dev/null; then
    echo >&3 || true
    for _ in $(seq 50); do kill -0 "$tovak_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$tovak_pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {  # wait_for_port PORT WHAT
  for _ in $(seq 300); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/"; then return 0; fi
    sleep 0.1
  done
  echo "$2 did not answer on port $1"; exit 1
}
requests_per_second() {  # wrk output on stdin
  awk '/^Requests\/sec:/ { print $2 }'
}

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
mkdir -p "$work/nginx/html/img" "$work/nginx/logs" "$work/nginx/temp"
cp resources/search.gif "$work/nginx/html/img/search.gif"
chmod -R a+rX "$work/nginx/html"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  types { image/gif gif; }
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
EOF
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

run_wrk() {  # run_wrk NAME URL [HEADER]
  local name=$1 url=$2 out
  shift 2
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$@" "$url")
  if grep -q -E "Non-2xx|Socket errors" <<<"$out"; then
    echo "$name: wrk reported errors:" >&2
    grep -E "Non-2xx|Socket errors" <<<"$out" >&2
  fi
  requests_per_second <<<"$out"
}

# A short warm-up of each, then the measurements.
wrk -t"$threads" -c"$connections" -d2s -H "Cookie: $cookie" "$tovak_url" >/dev/null
wrk -t"$threads" -c"$connections" -d2s "$nginx_url" >/dev/null
echo "document: /img/search.gif, $(stat -c %s resources/search.gif) bytes; wrk -t$threads -c$connections -d${seconds}s (keep-alive), $rounds rounds"
ratios=()
for round in $(seq "$rounds"); do
  tovak_rate=$(run_wrk Tovak "$tovak_url" -H "Cookie: $cookie")
  nginx_rate=$(run_wrk nginx "$nginx_url")
  ratio=$(awk -v t="$tovak_rate" -v n="$nginx_rate" 'BEGIN { printf "%.2f", t / n }')
  ratios+=("$ratio")
  echo "round $round: Tovak $tovak_rate requests/s, nginx $nginx_rate requests/s, ratio Tovak/nginx $ratio (load average $(cut -d' ' -f1 /proc/loadavg))"
done
printf '%s\n' "${ratios[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "ratio Tovak/nginx: median %.2f of %d rounds (min %.2f, max %.2f)\n", m, NR, v[1], v[NR] }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
