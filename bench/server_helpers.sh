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
# write_nginx_conf DIR PORT ROOT WORKERS CONNECTIONS [HTTP_LINES]: a
# configuration of its own in DIR/nginx.conf (logs and temporary folders
# below DIR), serving ROOT on 127.0.0.1:PORT; HTTP_LINES go into its http
# block. Start it with: nginx -p DIR -e DIR/logs/error.log -c DIR/nginx.conf
write_nginx_conf() {
  local dir=$1 port=$2 root=$3 workers=$4 connections=$5 http_lines=${6:-}
  mkdir -p "$dir/logs" "$dir/temp"
  cat > "$dir/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  $http_lines
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
}
# The end of a side-by-side run: stops $tovak_pid and $nginx_pid, removes
# $work. Set as: trap stop_side_by_side EXIT
tovak_pid=""
nginx_pid=""
stop_side_by_side() {
  stop_tovak "$tovak_pid"
  stop_nginx "$nginx_pid"
  rm -rf "$work"
}
