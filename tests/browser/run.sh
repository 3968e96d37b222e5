#!/usr/bin/env bash
# Runs the browser tests: installs playwright-core into tests/browser/node_modules
# (git-ignored) from package-lock.json when it is missing or stale, then runs
# every *.test.js here with node's test runner against the service program
# given as the first argument (default build/linux/tovak).
#   tests/browser/run.sh [SERVICE_PROGRAM] [node --test options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/linux/tovak}
shift || true
# Resolved before the cd below: the argument is relative to the caller's folder.
export TOVAK_BIN=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
cd "$here"
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
export TOVAK_DB_BIN=${TOVAK_DB_BIN:-$(dirname "$TOVAK_BIN")/tovak-db}
exec node --test --test-concurrency=1 "$@" "$here"
