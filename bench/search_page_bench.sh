#!/usr/bin/env bash
# Time of the first page of a search (count and rows in one walk) through
# HTTP, for each sort column, over the synthetic network of search_bench.
#
#   bench/search_page_bench.sh [ITEMS] [DATABASE] [RUNS]
#
# Defaults: 1 000 000 items, the database in /tmp/tovak-bench-<ITEMS> (built
# once by `search_bench --build-only` and reused), 3 runs per case (the
# median is printed). Tovak runs as `tovak -debug` in a temporary program
# folder on a free loopback port with pathDB pointing at the database; each
# request posts search.html as the search form does (files and folders, all
# scanned stations, no count known) with SearchRes.ini removed and Tovak.ini
# written anew before it (no memorised count, no scan totals), so that every
# request counts in its walk.
# Needs: build/linux/tovak and build/linux/search_bench
# (cmake --build --preset linux --target tovak search_bench), curl, python3.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
items=${1:-1000000}
database=${2:-/tmp/tovak-bench-$items}
runs=${3:-3}
tovak_binary=${TOVAK_BINARY:-$root/build/linux/tovak}
bench_binary=${SEARCH_BENCH_BINARY:-$root/build/linux/search_bench}

for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed"; exit 2; }
done
[ -x "$tovak_binary" ] || { echo "$tovak_binary is missing"; exit 2; }
[ -x "$bench_binary" ] || { echo "$bench_binary is missing"; exit 2; }

if [ ! -f "$database/station.dat" ]; then
  echo "building $items items into $database ..."
  "$bench_binary" --items="$items" --database="$database" --build-only
fi

work=$(mktemp -d /tmp/tovak-search-page-bench.XXXXXX)
tovak_pid=""
cleanup() {
  if [ -n "$tovak_pid" ] && kill -0 "$tovak_pid" 2>/dev/null; then
    echo >&3 || true
    for _ in $(seq 50); do kill -0 "$tovak_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$tovak_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$tovak_binary" "$work/tovak"
settings() {  # the settings without the totals a search of everything keeps
  printf '[GENERAL]\r\nuser=\r\npassword=\r\nserverport=%d\r\npathDB=%s/\r\n' "$port" "$database" > "$work/Tovak.ini"
}
settings
mkfifo "$work/stdin"
(cd "$work" && TOVAK_MACHINE_KEY="$work/machine.key" exec ./tovak -debug < stdin > console.txt 2>&1) &
tovak_pid=$!
exec 3> "$work/stdin"
for _ in $(seq 300); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc), items: $items"
headings=(Computer Directory "File Name" Size Create Modify "Last scan")
printf '%-12s %-10s %12s %10s\n' column mask entries "ms (median)"
for mask in "" "report"; do
  for column in 0 1 2 3 4 5 6; do
    times=()
    count=""
    for _ in $(seq "$runs"); do
      rm -f "$work/SearchRes.ini"
      settings
      out=$(curl -s -o "$work/page.html" -w '%{http_code} %{time_total}' \
        --data-urlencode "mask=$mask" -d is_files=1 -d is_folders=1 -d stations=~@ \
        -d sort_column=$column -d old_sort_column=$column -d p_sort=0 -d direction=0 \
        -d page_num=0 "http://127.0.0.1:$port/search.html")
      [ "${out%% *}" = 200 ] || { echo "search.html answered ${out%% *}"; exit 1; }
      times+=("${out#* }")
      count=$(grep -o 'Search&nbsp;results:&nbsp;[0-9]*' "$work/page.html" | grep -o '[0-9]*$' || true)
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.0f", a[int((NR + 1) / 2)] * 1000 }')
    printf '%-12s %-10s %12s %10s\n' "${headings[$column]}" "${mask:-(none)}" "$count" "$median"
  done
done
