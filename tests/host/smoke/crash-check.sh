#!/usr/bin/env bash
# Kills the page's web process of the running program under Xvfb while a book is open, and
# checks that the window loads the start page again on its own: the shelf comes back with every
# book, and the book that was open reopens at its saved place (tests/host/smoke/crash/*.js).
# Part of host_smoke. Usage: tests/host/smoke/crash-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_CRASH_IN_XVFB "$0" "$BUILD"
WORK=$(mktemp -d)
P=
cleanup() {
  if [ -n "$P" ]; then kill "$P" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/out"
XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" "$BUILD/velmora-smoke" --out "$WORK/out" --timeout 300 \
  --prelude "$ROOT/tests/host/smoke/prelude.js" --expect-crash 20-wait-for-kill \
  "$ROOT"/tests/host/smoke/crash/*.js > "$WORK/log" 2>&1 & P=$!
# Once the books are on the shelf and one is open, kill the page's web process.
for _ in $(seq 1 600); do
  grep -q '^step 10-books-and-open-book: ok' "$WORK/log" && break
  grep -q 'FAILED\|timed out' "$WORK/log" && break
  kill -0 "$P" 2>/dev/null || break
  sleep 0.2
done
sleep 1
web=$(pgrep -P "$P" WebKitWebProces || true)
[ -n "$web" ] || { cat "$WORK/log"; echo "FAIL: no web process of the program found" >&2; exit 1; }
kill -KILL $web
status=0
wait "$P" || status=$?
P=
cat "$WORK/log"
grep -q '^page back' "$WORK/log" || { echo "FAIL: the page did not come back" >&2; exit 1; }
cp "$WORK"/out/*.png "$BUILD/smoke/" 2>/dev/null || true
exit $status
