#!/usr/bin/env bash
# A scan of an office LAN side by side with smbclient, in one run: stations
# are network namespaces, each with its own Samba server, joined to the
# scanning host by a link with a 2 ms round trip (vde_switch and wirefilter,
# 1 ms each way; this kernel has no netem). Run as root.
#
#   bench/office_lan_bench.sh [STATIONS] [WORK]
#
# STATIONS: the most stations (default 16); WORK: where the share tree, the
# servers' folders and the program folders live (default /tmp/tovak-lan-bench).
# Every station serves the same tree: /usr/share/doc and /usr/share/mime copied
# once (about 7 500 entries). Measured, each the median of three runs:
#   1. 1 station over the 2 ms link, and over loopback (inside the station);
#   2. 4 and 16 stations over the 2 ms link;
#   3. smbclient -c 'recurse; ls' of the 4 shares one after another;
#   4. /usr served read-only by one Samba on loopback without following
#      links (so that neither side meets a loop), Tovak and smbclient.
# Tovak's figures are whole scans (bench/scan_bench.cpp: RunScan, the
# database committed), with GENERAL ScanWorkers and ScanListingsPerStation at
# their defaults unless WORKERS / LISTINGS are set in the environment; with
# TOVAK_SMB_PARALLEL=0 in the environment the SMB calls are made one at a time
# (docs/scanning.md).
set -euo pipefail
cd "$(dirname "$0")/.."
max_stations=${1:-16}
work=${2:-/tmp/tovak-lan-bench}
prefix=rsb  # the namespaces, links and bridges of this bench
scripts/setup-deps --bench
[ "$(id -u)" -eq 0 ] || { echo "run as root (namespaces, smbd)"; exit 2; }

cmake --preset linux >/dev/null
cmake --build --preset linux -j4 --target scan_bench >/dev/null
bench_bin=$PWD/build/linux/scan_bench

mkdir -p "$work"
tree=$work/tree
if [ ! -d "$tree/doc" ]; then
  mkdir -p "$tree"
  cp -a /usr/share/doc /usr/share/mime "$tree/"
  # Links out of the share are refused by Samba (and would make both sides
  # list different trees): the copy holds none.
  find "$tree" -type l -delete
fi
chmod -R a+rX "$tree"
user=tovakbench
password=bench-$RANDOM$RANDOM
id -u "$user" >/dev/null 2>&1 || useradd -M "$user"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -- "$pid" 2>/dev/null || true; done
  pids=()
  # The servers and the RPC helpers they started, by their pid files.
  for dir in "$work"/st* "$work/usr"; do
    for daemon in smbd samba-dcerpcd; do
      [ -f "$dir/pid/$daemon.pid" ] && kill "$(cat "$dir/pid/$daemon.pid")" 2>/dev/null || true
    done
  done
  for i in $(seq 1 "$max_stations"); do ip netns del "$prefix-st$i" 2>/dev/null || true; done
  ip netns del "$prefix-hub" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM
cleanup

# smb.conf for a server at ADDRESS serving FOLDER as "share"; EXTRA lines go
# into the share.
write_conf() {  # dir address folder extra
  local dir=$1 address=$2 folder=$3 extra=${4:-}
  mkdir -p "$dir"/{private,lock,state,cache,pid,log,ncalrpc}
  cat > "$dir/smb.conf" <<CONF
[global]
  interfaces = $address
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  server role = standalone server
  private dir = $dir/private
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/pid
  ncalrpc dir = $dir/ncalrpc
  log file = $dir/log/log.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $folder
  read only = yes
  valid users = $user
$extra
CONF
  printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$dir/smb.conf" -a -s "$user" >/dev/null
}

# The hub: the scanning host, 10.77.0.1 on its bridge.
ip netns add "$prefix-hub"
hub() { ip netns exec "$prefix-hub" "$@"; }
hub ip link set lo up
hub ip link add br0 type bridge
hub ip addr add 10.77.0.1/24 dev br0
hub ip link set br0 up

# Station I at 10.77.0.(10+I): its veth into a bridge of its own in the hub,
# with tap A; wirefilter joins A's vde switch to tap B on br0.
for i in $(seq 1 "$max_stations"); do
  ns=$prefix-st$i
  address=10.77.0.$((10 + i))
  ip netns add "$ns"
  ip netns exec "$ns" ip link set lo up
  ip link add "${prefix}s$i" type veth peer name "${prefix}h$i"
  ip link set "${prefix}s$i" netns "$ns"
  ip link set "${prefix}h$i" netns "$prefix-hub"
  ip netns exec "$ns" ip addr add "$address/24" dev "${prefix}s$i"
  ip netns exec "$ns" ip link set "${prefix}s$i" up
  hub ip link add "bs$i" type bridge
  hub ip link set "${prefix}h$i" master "bs$i"
  hub ip tuntap add "ta$i" mode tap
  hub ip tuntap add "tb$i" mode tap
  hub ip link set "ta$i" master "bs$i"
  hub ip link set "tb$i" master br0
  for dev in "${prefix}h$i" "bs$i" "ta$i" "tb$i"; do hub ip link set "$dev" up; done
  sock=$work/vde$i
  rm -rf "$sock"
  rm -f "$work/vde$i.pid"
  hub vde_switch --daemon --hub --tap "ta$i" --sock "$sock" --pidfile "$work/vde$i.pid" </dev/null >"$work/vde$i.log" 2>&1
  for _ in $(seq 1 100); do [ -s "$work/vde$i.pid" ] && break; sleep 0.1; done
  pids+=("$(cat "$work/vde$i.pid")")
  hub setsid -f sh -c "sleep infinity | wirefilter -v $sock:tap://tb$i -d 1" </dev/null >"$work/wf$i.log" 2>&1
  dir=$work/st$i
  rm -rf "$dir"
  write_conf "$dir" "$address 127.0.0.1" "$tree"
  ip netns exec "$ns" /usr/sbin/smbd -s "$dir/smb.conf" -D
done
# The filters' process groups (setsid made each its own), to end them by id.
for i in $(seq 1 "$max_stations"); do
  group=""
  for _ in $(seq 1 100); do
    group=$(pgrep -f "^sh -c sleep infinity \| wirefilter -v $work/vde$i:" || true)
    [ -n "$group" ] && break
    sleep 0.1
  done
  [ -n "$group" ] && pids+=("-$group")
done

# Every station answers before anything is measured.
for i in $(seq 1 "$max_stations"); do
  address=10.77.0.$((10 + i))
  deadline=$((SECONDS + 60))
  until hub smbclient "//$address/share" -U "$user%$password" -c 'ls' >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "station $address does not answer"; exit 1; }
    sleep 0.5
  done
done
# The link's round trip: a TCP connect is one.
hub python3 - <<'PYTHON'
import socket, time
best = min((lambda s: (time.perf_counter() - s))(time.perf_counter()) if False else
           (lambda t0: (socket.create_connection(("10.77.0.11", 445), 5).close(), time.perf_counter() - t0)[1])(time.perf_counter())
           for _ in range(10))
print(f"round trip to a station (TCP connect, best of 10): {best * 1000:.2f} ms")
PYTHON

# A program folder scanning the first N stations (ADDRESS_BASE + I).
make_program() {  # dir count [address-for-one]
  local dir=$1 count=$2 only=${3:-}
  rm -rf "$dir"
  mkdir -p "$dir/DB Files"
  {
    echo "[GENERAL]"
    echo "network=smb"
    echo "ReEnumerateNetworkWithScanning=0"
    echo "AutoAddNewStation=0"
    [ -n "${WORKERS:-}" ] && echo "ScanWorkers=$WORKERS"
    [ -n "${LISTINGS:-}" ] && echo "ScanListingsPerStation=$LISTINGS"
    if [ -n "$only" ]; then
      printf '[%s]\ndirs=all\nuser=%s\npassword=%s\n' "$only" "$user" "$password"
    else
      for i in $(seq 1 "$count"); do
        printf '[10.77.0.%d]\ndirs=all\nuser=%s\npassword=%s\n' $((10 + i)) "$user" "$password"
      done
    fi
  } > "$dir/Tovak.ini"
}

# Milliseconds of one whole scan of PROGRAM, run in namespace NS.
tovak_ms() {  # ns program [scan_bench flag]
  ip netns exec "$1" "$bench_bin" --program="$2" ${3:-} --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 == "\"scan/iterations:1/real_time\"" {printf "%.0f\n", $3}'
}
smbclient_ms() {  # ns address...
  local ns=$1
  shift
  local start
  start=$(date +%s%N)
  for address in "$@"; do
    ip netns exec "$ns" smbclient "//$address/share" -U "$user%$password" -c 'recurse; ls' >/dev/null 2>&1 || true
  done
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
median3() { sort -n | sed -n 2p; }
items_of() { sed -n 's/^totalnumberofscaneditems=\([0-9]*\).*/\1/p' "$1/Tovak.ini" | head -n1; }

make_program "$work/p1" 1
make_program "$work/p4" 4
make_program "$work/p16" 16
make_program "$work/plo" 1 127.0.0.1
addresses4=(10.77.0.11 10.77.0.12 10.77.0.13 10.77.0.14)

echo "warming up"
tovak_ms "$prefix-hub" "$work/p1" >/dev/null
tovak_ms "$prefix-st1" "$work/plo" >/dev/null
smbclient_ms "$prefix-hub" "${addresses4[@]}" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"

declare -A runs
for run in 1 2 3; do
  runs[lo]+="$(tovak_ms "$prefix-st1" "$work/plo") "
  runs[t1]+="$(tovak_ms "$prefix-hub" "$work/p1") "
  runs[t4]+="$(tovak_ms "$prefix-hub" "$work/p4") "
  runs[s4]+="$(smbclient_ms "$prefix-hub" "${addresses4[@]}") "
  if [ "$max_stations" -ge 16 ]; then runs[t16]+="$(tovak_ms "$prefix-hub" "$work/p16") "; fi
  echo "run $run: ${runs[lo]}| ${runs[t1]}| ${runs[t4]}| ${runs[s4]}| ${runs[t16]:-}"
done
med() { tr ' ' '\n' <<<"${runs[$1]}" | sed '/^$/d' | median3; }
lo=$(med lo); t1=$(med t1); t4=$(med t4); s4=$(med s4)
t16=$([ "$max_stations" -ge 16 ] && med t16 || echo 0)

# /usr on loopback, links not followed, Tovak beside smbclient.
usr_dir=$work/usr
rm -rf "$usr_dir"
write_conf "$usr_dir" 127.0.0.2 /usr "  follow symlinks = no"
hub ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
hub /usr/sbin/smbd -s "$usr_dir/smb.conf" -D
deadline=$((SECONDS + 60))
until hub smbclient //127.0.0.2/share -U "$user%$password" -c 'ls' >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || { echo "the /usr server does not answer"; exit 1; }
  sleep 0.5
done
make_program "$work/pusr" 1 127.0.0.2
# /usr holds folders only root may list: the scan names them and ends
# "complete with errors", smbclient prints an error for each.
tovak_ms "$prefix-hub" "$work/pusr" --accept-folder-errors >/dev/null
smbclient_ms "$prefix-hub" 127.0.0.2 >/dev/null
for run in 1 2 3; do
  runs[tu]+="$(tovak_ms "$prefix-hub" "$work/pusr" --accept-folder-errors) "
  runs[su]+="$(smbclient_ms "$prefix-hub" 127.0.0.2) "
  echo "usr run $run: ${runs[tu]}| ${runs[su]}"
done
tu=$(med tu); su=$(med su)

printf '\nitems: 1 station %s, 4 stations %s, 16 stations %s, /usr %s\n' \
  "$(items_of "$work/p1")" "$(items_of "$work/p4")" "$(items_of "$work/p16")" "$(items_of "$work/pusr")"
printf '%-58s %8s %8s %6s\n' measure first second ratio
row() { awk -v n="$1" -v a="$2" -v b="$3" -v g="$4" 'BEGIN { printf "%-58s %6d ms %6d ms %6.2f (goal <= %s)\n", n, a, b, (b > 0 ? a / b : 0), g }'; }
row "4 stations / 1 station, 2 ms link" "$t4" "$t1" 1.3
row "1 station, 2 ms link / loopback" "$t1" "$lo" 3
row "4 stations: Tovak / smbclient one share after another" "$t4" "$s4" 0.5
[ "$max_stations" -ge 16 ] && row "16 stations / 1 station, 2 ms link" "$t16" "$t1" 2.5
row "/usr over Samba on loopback: Tovak / smbclient" "$tu" "$su" 1.1
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
