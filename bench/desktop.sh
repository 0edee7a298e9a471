#!/usr/bin/env bash
# The desktop program against a bare WebKitGTK window (MiniBrowser), alternately in one Xvfb:
# cold start to first paint with the program's steps on the way, and resident memory of all
# processes with a novel open (bench/desktop/compare.mjs says how).
# Usage: bench/desktop.sh [RUNS=5] [BOOK]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_BENCH_IN_XVFB "$0" "$@"
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/velmora-bench-bus"
exec node "$ROOT/bench/desktop/compare.mjs" "$BUILD" "${1:-5}" ${2:+"$2"}
