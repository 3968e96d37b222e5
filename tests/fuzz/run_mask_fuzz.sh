#!/usr/bin/env bash
# Builds the mask fuzzer with clang (in build/fuzz) and runs it for
# SECONDS seconds (default 30). Exit 0 when it found nothing.
#
#   tests/fuzz/run_mask_fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
source tests/fuzz/fuzz_common.sh
build_fuzzer mask_fuzz
corpus=$(mktemp -d /tmp/tovak-mask-fuzz.XXXXXX)
trap 'rm -rf "$corpus"' EXIT
# A few seeds: the examples of the search language.
i=0
for seed in $'\x03Classic Music\0PC1\0\\\\music\0Classic.mp3' $'\x01.mp3, .avi\0\0\0a.avi' \
            $'\x03video ~.avi\0S\0\\\\x\0video.mp4' $'\x03"war and peace"\0\0\0War and Peace.txt' \
            $'\x01screenshot?.jpg\0\0\0screenshot1.jpg' $'\x03\\\\\\\\Station1\0STATION1\0\\\\d\0.' \
            $'\x03.mp3 ~\\\\\\\\station1 ~\\\\rock\0ST\0\\\\rock\0a.mp3' $'\x03*.*\0\0\0x'; do
  printf '%s' "$seed" > "$corpus/seed$i"
  i=$((i + 1))
done
# Findings are written to build/fuzz/ (crash-*, leak-*, timeout-*).
build/fuzz/mask_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus"
