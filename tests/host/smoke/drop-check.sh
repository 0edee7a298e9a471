#!/usr/bin/env bash
# Drags two files and a folder from a separate program (velmora-drag-source) onto the desktop
# window under Xvfb and checks, in the page, that they arrive as a standard drop event carrying
# the files, the folder's files included (tests/host/smoke/drop/file-drop.js). Part of host_smoke.
# Usage: tests/host/smoke/drop-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_DROP_IN_XVFB "$0" "$BUILD"
WORK=$(mktemp -d)
P= D=
cleanup() {
  for p in $P $D; do kill "$p" 2>/dev/null || true; done
  remove_work "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/files"
printf '第一回\n正文。\n' > "$WORK/files/浮生六記.txt"
printf '# 題\n' > "$WORK/files/note.md"
mkdir -p "$WORK/files/卷二"
printf '章\n' > "$WORK/files/卷二/第二章.txt"
XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" "$BUILD/velmora-smoke" --out "$WORK/out" \
  --prelude "$ROOT/tests/host/smoke/prelude.js" "$ROOT/tests/host/smoke/drop/file-drop.js" & P=$!
"$BUILD/velmora-drag-source" 1500 100 "$WORK/files/浮生六記.txt" "$WORK/files/note.md" "$WORK/files/卷二" & D=$!
sleep 2
# Drag until the page has taken a drop (the step ends the driver) or time runs out.
for _ in $(seq 1 20); do
  kill -0 "$P" 2>/dev/null || break
  xdotool mousemove 1600 160 sleep 0.2 mousedown 1 sleep 0.2 mousemove 1580 170 sleep 0.2 \
    mousemove 1400 250 sleep 0.3 mousemove 1200 300 sleep 0.3
  for x in 1100 1000 900 800 700 640; do xdotool mousemove "$x" 400 sleep 0.2; done
  sleep 0.5
  xdotool mouseup 1
  sleep 2
done
status=0
wait "$P" || status=$?
P=
exit $status
