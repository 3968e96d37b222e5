#!/usr/bin/env bash
# A database written by the Linux build must be read identically by the
# Windows build (under wine), and the other way round.
#
#   tests/e2e/db_cross_target.sh LINUX_TOVAK_DB WINDOWS_TOVAK_DB_EXE
#
# Builds the same items on each side (and a second database that copies a
# station from the first), compares the files byte for byte, then walks every
# order in both directions (and a few masks and station filters) with both
# programs over both databases and compares the outputs. Uses $WINEPREFIX when
# set, else a fresh prefix of its own. Exit 0 when everything is identical.
# A walk that cannot open the database prints the system's error code
# ("tovak-db: system error code N") beside the message, whose text stands for
# several codes ("Invalid argument" for any the C runtime does not name).
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_TOVAK_DB WINDOWS_TOVAK_DB_EXE" >&2
  exit 2
fi
linux_tool=$(realpath "$1")
windows_tool=$(realpath "$2")
work=$(mktemp -d /tmp/tovak-db-cross.XXXXXX)
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$work/wine
  export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all
cleanup() {
  if [ -n "$own_prefix" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "$own_prefix" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w  # let the new prefix settle and end once before the runs
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# tool SIDE ARGS...: runs the Linux or the Windows program; paths given as
# "@/path" are handed to the Windows program in its own form.
tool() {
  local side=$1; shift
  local args=() a
  for a in "$@"; do
    if [ "$side" = windows ] && [ "${a:0:1}" = "@" ]; then
      # Drive Z: is the root of the Unix tree in every prefix. (Not winepath:
      # it is a wine program of its own, which now and then fails to start
      # and prints its error where the path should be.)
      local unix_path=${a:1}
      args+=("Z:${unix_path//\//\\}")
    else
      args+=("${a#@}")
    fi
  done
  if [ "$side" = windows ]; then
    wine "$windows_tool" "${args[@]}"
  else
    "$linux_tool" "${args[@]}"
  fi
}

# The items: stations out of name order, folder items, equal names, negative
# sizes, names outside ASCII and names of the longest length.
python3 - "$work/items.tsv" <<'PYTHON'
import sys
stations = ["ZETA", "ALPHA", "beta", "\u00c4RGER", "PC-07"]
lines = []
for s, station in enumerate(stations, 1):
    scan = 133000000000000000 + (s * 7919 % 5) * 1000000
    for f in range(30):
        folder = "\\share\\dir%d\\sub%d" % (f % 7, f)
        lines.append([station, folder, ".", 130000000000000000 + f, 130000000000000001 + f, 130000000000000002 + f, 0, scan])
        for i in range(12):
            n = (s * 31 + f * 17 + i * 13) % 97
            name = ["same.txt", "r\u00e9sum\u00e9 %d.doc" % n, "file%d.dat" % n, "file%d.dat" % n][i % 4]
            if f == 3 and i == 5:
                name = "L" * 240 + ".txt"
            created = 129000000000000000 + n * 1000003
            lines.append([station, folder, name, created, created + 5, created + n * 77, n * 1009 - 20000, scan])
with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as out:
    for line in lines:
        out.write("\t".join(str(x) for x in line) + "\n")
PYTHON
printf 'NEWPC\t\\docs\t.\t1\t2\t3\t0\t134000000000000000\nNEWPC\t\\docs\ta.txt\t4\t5\t6\t7\t134000000000000000\n#copy ALPHA\n#copy PC-07\n' > "$work/items2.tsv"

for side in linux windows; do
  tool $side build "@$work/$side" --input "@$work/items.tsv" >/dev/null || fail "$side build"
  cp -r "$work/$side" "$work/$side-2"
  tool $side build "@$work/$side-2" --input "@$work/items2.tsv" >/dev/null || fail "$side build with #copy"
done

for db in "" -2; do
  for file in station.dat file.dat istation.ind iscantime.ind ifolder.ind ifile.ind isize.ind icreatetime.ind iwritetime.ind; do
    cmp -s "$work/linux$db/$file" "$work/windows$db/$file" || fail "$file$db differs between the builds"
  done
done

# Each walk is its arguments separated by "|".
walks=()
for index in 0 1 2 3 4 5 6; do
  walks+=("--index|$index" "--index|$index|--desc")
done
walks+=("--index|0|--station|ALPHA" "--index|1|--desc|--station|PC-07" "--index|3|--mask|same|--files"
        "--index|2|--mask|sub1|--folders" "--index|4|--mask|.dat;.doc ~file1" "--index|5|--mask|\\\\pc|--count")

n=0
for db in linux windows linux-2 windows-2; do
  for walk in "${walks[@]}"; do
    n=$((n + 1))
    IFS='|' read -r -a args <<< "$walk"
    tool linux walk "@$work/$db" "${args[@]}" --output "@$work/l$n.out" || fail "linux walk of $db: $walk"
    tool windows walk "@$work/$db" "${args[@]}" --output "@$work/w$n.out" || fail "windows walk of $db: $walk"
    cmp -s "$work/l$n.out" "$work/w$n.out" || fail "walk of $db differs between the builds: $walk"
    [ -s "$work/l$n.out" ] || fail "walk of $db gave nothing: $walk"
  done
  tool linux check "@$work/$db" >/dev/null || fail "linux check of $db"
  tool windows check "@$work/$db" >/dev/null || fail "windows check of $db"
done
# The walks of the Linux and the Windows database agree too.
cmp -s "$work/l1.out" "$work/l$((${#walks[@]} + 1)).out" || fail "the two databases walk differently"

echo "database cross-target: $n walks on each side, $failures failures"
[ $failures -eq 0 ]
