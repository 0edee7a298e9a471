#!/usr/bin/env bash
# Kills the program and its helper processes (SIGKILL) at several points of a 100-book drop and restarts it on the same
# profile each time: every book it then lists must have its file and open, and the books that
# were on the shelf before must be untouched (tests/host/smoke/kill/*.js). Then kills it in the
# middle of redeeming purchases: each sample's notes must be on exactly one of the sample and the
# bought book (tests/host/smoke/kill-redeem/*.js). Part of host_smoke.
# Usage: tests/host/smoke/kill-import-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_KILL_IN_XVFB "$0" "$BUILD"
WORK=$(mktemp -d)
P=
cleanup() {
  if [ -n "$P" ]; then kill -KILL "$P" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
STEPS="$ROOT/tests/host/smoke/kill"
smoke() { "$BUILD/velmora-smoke" --out "$WORK/out" --timeout 600 --prelude "$ROOT/tests/host/smoke/prelude.js" "$@"; }
# Seconds into the drop at which the program is killed.
for point in 0.5 1.5 3 5 8; do
  smoke "$STEPS/10-seed.js" "$STEPS/20-drop-many.js" > "$WORK/log" 2>&1 & P=$!
  for _ in $(seq 1 600); do
    grep -qs '^step 10-seed: ok' "$WORK/log" && break
    kill -0 "$P" 2>/dev/null || { cat "$WORK/log"; echo "FAIL: the program ended before the drop" >&2; exit 1; }
    sleep 0.1
  done
  sleep "$point"
  kill_all "$P"; P=
  out=$(smoke "$STEPS/30-every-book-opens.js" 2>&1) || { echo "$out"; echo "FAIL: after a kill ${point} s into the drop" >&2; exit 1; }
  echo "killed ${point} s into the drop: $(grep -o '"books":[0-9]*' <<<"$out")"
done

# Seconds into a redemption (storing the purchase, reading both books, the one transaction) at
# which the program is killed.
STEPS="$ROOT/tests/host/smoke/kill-redeem"
for point in 0 0.1 0.3 0.6 1.2; do
  smoke "$STEPS/10-sample.js" "$STEPS/20-redeem.js" > "$WORK/log" 2>&1 & P=$!
  for _ in $(seq 1 600); do
    grep -qs '^step 10-sample: ok' "$WORK/log" && break
    kill -0 "$P" 2>/dev/null || { cat "$WORK/log"; echo "FAIL: the program ended before the redemption" >&2; exit 1; }
    sleep 0.1
  done
  sleep "$point"
  kill_all "$P"; P=
  out=$(smoke "$STEPS/30-notes-once.js" 2>&1) || { echo "$out"; echo "FAIL: after a kill ${point} s into a redemption" >&2; exit 1; }
  echo "killed ${point} s into a redemption: $(grep -o '"states":"[^"]*"' <<<"$out")"
done
