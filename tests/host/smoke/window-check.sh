#!/usr/bin/env bash
# Window drag and maximise in the real window, under Xvfb with a small window manager (openbox;
# Xvfb has none, and moving or maximising a window is the manager's work):
#  - a press on the shelf's drag strip followed by pointer motion moves the window;
#  - a double press on it maximises the window, a second one restores it;
#  - a press on the reader's back button, which lies over the reader's strip, does not move it;
#    one on the reader's title does.
# The page side runs tests/host/smoke/window/*.js in velmora-smoke; this script presses with
# xdotool and signals the page with F9 when it may go on. Part of host_smoke.
# Usage: tests/host/smoke/window-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_WINDOW_IN_XVFB "$0" "$BUILD"
WORK=$(mktemp -d)
P= WM=
cleanup() {
  for p in $P $WM; do kill "$p" 2>/dev/null || true; done
  remove_work "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$WORK/out.log" ] && cat "$WORK/out.log" >&2; exit 1; }

export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
openbox --sm-disable >"$WORK/wm.log" 2>&1 & WM=$!
wm_running() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]; }
for _ in $(seq 1 300); do wm_running && break; sleep 0.1; done
wm_running || fail "the window manager did not start: $(cat "$WORK/wm.log")"

"$BUILD/velmora-smoke" --out "$WORK/out" --prelude "$ROOT/tests/host/smoke/prelude.js" --timeout 180 \
  "$ROOT"/tests/host/smoke/window/*.js >"$WORK/out.log" 2>&1 & P=$!

# result STEP: waits for the step's JSON result line and prints the JSON.
result() {
  for _ in $(seq 1 600); do
    line=$(grep -m1 "^step $1: " "$WORK/out.log" || true)
    if [ -n "$line" ]; then
      case "$line" in "step $1: ok "*) echo "${line#step $1: ok }"; return 0 ;; *) fail "$line" ;; esac
    fi
    kill -0 "$P" 2>/dev/null || fail "velmora-smoke ended before step $1"
    sleep 0.1
  done
  fail "no result from step $1"
}
# field JSON EXPR: a value from a step's JSON result.
field() { node -e "const v = JSON.parse(process.argv[1]); console.log(Math.round($2))" "$1"; }
# position: the window's inner top-left corner on the screen, "X Y".
position() { xwininfo -id "$win" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x, y }'; }
maximized() {
  local state
  state=$(xprop -id "$win" _NET_WM_STATE)
  [[ $state == *_NET_WM_STATE_MAXIMIZED_VERT* && $state == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}
signal() { xdotool windowactivate --sync "$win" 2>/dev/null || true; sleep 0.2; xdotool key F9; }
# drag X Y DX DY: presses at window point (X, Y), moves by (DX, DY) in steps, releases.
drag() {
  read -r wx wy < <(position)
  xdotool mousemove $((wx + $1)) $((wy + $2)) sleep 0.3 mousedown 1 sleep 0.4
  for i in 1 2 3 4 5 6; do xdotool mousemove_relative -- $(($3 / 6)) $(($4 / 6)) sleep 0.08; done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.6
}
# double X Y: a double press at window point (X, Y).
double() {
  read -r wx wy < <(position)
  xdotool mousemove $((wx + $1)) $((wy + $2)) sleep 0.3 click --repeat 2 --delay 90 1
  sleep 1
}

strips=$(result 1-strips)
win=$(xdotool search --onlyvisible --name '^硯舟閣$' | head -1)
[ -n "$win" ] || fail "no window"
sx=$(field "$strips" 'v.strip.x + v.strip.width / 2'); sy=$(field "$strips" 'v.strip.y + v.strip.height / 2')

# 1. Press on the shelf strip and move: the window follows.
read -r x0 y0 < <(position)
drag "$sx" "$sy" 90 60
read -r x1 y1 < <(position)
dx=$((x1 - x0)); dy=$((y1 - y0))
[ "${dx#-}" -ge 80 ] && [ "${dx#-}" -le 100 ] && [ "$dy" -ge 50 ] && [ "$dy" -le 70 ] \
  || fail "the window moved by ($dx, $dy) for a drag of (90, 60) on the shelf strip"
echo "ok: a drag on the shelf strip moved the window by ($dx, $dy)"

# 2. Double press: maximised; again: restored.
maximized && fail "the window is maximised before the double press"
double "$sx" "$sy"
for _ in $(seq 1 20); do maximized && break; sleep 0.1; done
maximized || fail "a double press on the shelf strip did not maximise the window"
echo "ok: a double press on the shelf strip maximised the window"
double "$sx" "$sy"
for _ in $(seq 1 20); do maximized || break; sleep 0.1; done
maximized && fail "a second double press did not restore the window"
echo "ok: a second double press restored it"

# 3. The reader: a press on the back button over the strip does not move the window.
signal
reader=$(result 2-reader)
bx=$(field "$reader" 'v.point.x'); by=$(field "$reader" 'v.point.y')
read -r x0 y0 < <(position)
drag "$bx" "$by" 90 60
read -r x1 y1 < <(position)
[ "$x1 $y1" = "$x0 $y0" ] || fail "a press on the back button moved the window from ($x0, $y0) to ($x1, $y1)"
echo "ok: a press on the reader's back button did not move the window"
drag "$(field "$reader" 'v.title.x')" "$(field "$reader" 'v.title.y')" -60 40
read -r x2 y2 < <(position)
[ $((x2 - x1)) -ge -70 ] && [ $((x2 - x1)) -le -50 ] && [ $((y2 - y1)) -ge 30 ] && [ $((y2 - y1)) -le 50 ] \
  || fail "a drag on the reader's title moved the window by ($((x2 - x1)), $((y2 - y1))), not (-60, 40)"
echo "ok: a drag on the reader's title moved the window"

signal
result 3-done >/dev/null
status=0
wait "$P" || status=$?
P=
[ "$status" -eq 0 ] || fail "velmora-smoke failed"
