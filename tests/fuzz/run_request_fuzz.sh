#!/usr/bin/env bash
# Builds the request fuzzer with clang (in build/fuzz) and runs it for
# SECONDS seconds (default 30) from the seeds in tests/fuzz/corpus/request.
# Exit 0 when it found nothing.
#
#   tests/fuzz/run_request_fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
source tests/fuzz/fuzz_common.sh
build_fuzzer request_fuzz
# New inputs go to a temporary folder; the committed seeds are only read.
corpus=$(mktemp -d /tmp/tovak-request-fuzz.XXXXXX)
trap 'rm -rf "$corpus"' EXIT
# Findings are written to build/fuzz/ (crash-*, leak-*, timeout-*).
build/fuzz/request_fuzz -dict=tests/fuzz/request.dict -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$corpus" tests/fuzz/corpus/request
