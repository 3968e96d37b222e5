# Shell helpers of the benchmarks that run Tovak and nginx side by side;
# sourced, not run.
#   free_port                 a free loopback port
#   wait_for_port PORT WHAT   until http://127.0.0.1:PORT/ answers (30 s)
#   stop_tovak PID            a line on fd 3 (its standard input), then TERM
#   stop_nginx PID            QUIT, then KILL after 5 s

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 300); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/"; then return 0; fi
    sleep 0.1
  done
  echo "$2 did not answer on port $1"; exit 1
}
stop_tovak() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    echo >&3 || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill "$1" 2>/dev/null || true
  fi
}
stop_nginx() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -QUIT "$1" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
  fi
}
