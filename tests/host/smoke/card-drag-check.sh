#!/usr/bin/env bash
# Drags a book card onto a bookcase in the sidebar with the real mouse (xdotool) under Xvfb:
# the page answers where the card and the bookcase are (card-drag/1-setup.js), the mouse drags
# one onto the other, and the page checks the book is in the bookcase (card-drag/2-dropped.js).
# Part of host_smoke.  Usage: tests/host/smoke/card-drag-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_CARD_DRAG_IN_XVFB "$0" "$BUILD"
WORK=$(mktemp -d)
P=
cleanup() {
  if [ -n "$P" ]; then kill "$P" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
mkdir -p "$BUILD/smoke"
XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" "$BUILD/velmora-smoke" --out "$BUILD/smoke" \
  --prelude "$ROOT/tests/host/smoke/prelude.js" \
  "$ROOT/tests/host/smoke/card-drag/1-setup.js" "$ROOT/tests/host/smoke/card-drag/2-dropped.js" \
  > "$WORK/log" & P=$!
line=
for _ in $(seq 1 300); do
  line=$(grep -m1 '^step 1-setup: ' "$WORK/log" || true)
  [ -n "$line" ] && break
  kill -0 "$P" 2>/dev/null || break
  sleep 0.1
done
case "$line" in "step 1-setup: ok "*) ;; *) cat "$WORK/log"; echo "FAIL: the page did not set up the drag" >&2; exit 1 ;; esac
# the answer's members come in any order: read each point by its name
point() { sed -n "s/.*\"$1\":\[\([0-9]*\),\([0-9]*\)\].*/\1 \2/p" <<<"$line"; }
read -r cx cy < <(point card)
read -r tx ty < <(point target)
[ -n "${cx:-}" ] && [ -n "${ty:-}" ] || { echo "FAIL: no positions in: $line" >&2; exit 1; }
win=$(xdotool search --onlyvisible --name '^硯舟閣$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"   # X, Y: where the page starts on screen
cx=$((cx + X)) cy=$((cy + Y)) tx=$((tx + X)) ty=$((ty + Y))
# Press on the cover, move past the drag threshold, glide to the bookcase, let go; again if the
# page has not taken the drop yet.
for _ in 1 2 3; do
  kill -0 "$P" 2>/dev/null || break
  xdotool mousemove "$cx" "$cy" sleep 0.3 mousedown 1 sleep 0.3
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((cx + (tx - cx) * i / 10)) $((cy + (ty - cy) * i / 10)) sleep 0.15
  done
  xdotool mousemove "$tx" $((ty + 1)) sleep 0.3 mousemove "$tx" "$ty" sleep 0.5 mouseup 1
  sleep 3
done
status=0
wait "$P" || status=$?
P=
cat "$WORK/log"
exit $status
