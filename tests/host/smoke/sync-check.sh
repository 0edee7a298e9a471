#!/usr/bin/env bash
# Two computers, one library: two profiles of the real program take turns against one WebDAV
# server (rclone serve webdav on 127.0.0.1, basic authentication). A sets sync up on the 同步
# screen, imports three books, reads one to 40 % and notes a passage; B sets up the same server
# and finds the same shelf, opens the book at 40 % with the highlight drawn and deletes the note;
# A adds another; after their passes both have the new note and not the deleted one; B, with
# the book open while A reads on, is offered A's place rather than moved there
# (tests/host/smoke/sync/*.js, each run after lib.js). The pictures of each step stay in
# OUT_DIR (default: a temporary folder). Part of host_smoke.
# Usage: tests/host/smoke/sync-check.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_SYNC_IN_XVFB "$0" "$@"
WORK=$(mktemp -d)
OUT=${2:-$WORK/out}
SERVER=
cleanup() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
# no secret service here: the password goes to the 0600 file of each profile
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/dav"
rclone serve webdav "$WORK/dav" --addr "127.0.0.1:$port" --user reader --pass 'sync pass 1' \
  --config "$WORK/rclone.conf" >"$WORK/dav.log" 2>&1 & SERVER=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
printf '{"url": "http://127.0.0.1:%s/", "user": "reader", "password": "sync pass 1"}\n' "$port" >"$WORK/server.json"

mkdir -p "$WORK/steps"
for step in "$ROOT"/tests/host/smoke/sync/[ab]*.js; do
  cat "$ROOT/tests/host/smoke/sync/lib.js" "$step" >"$WORK/steps/$(basename "$step")"
done
# One computer's turn: its own profile, the given steps.
turn() {
  local who=$1; shift
  XDG_DATA_HOME="$WORK/$who/data" XDG_CACHE_HOME="$WORK/$who/cache" XDG_CONFIG_HOME="$WORK/$who/config" \
    "$BUILD/velmora-smoke" --out "$OUT" --timeout 300 --prelude "$ROOT/tests/host/smoke/prelude.js" \
    --attach server.json="$WORK/server.json" --attach 閒話選.epub="$ROOT/tests/fixtures/epub/閒話選-epub3.epub" \
    "${@/#/$WORK/steps/}"
}
turn a a10-settings.js a20-three-books.js
turn b b10-same-shelf.js b20-delete.js
turn a a30-another-note.js
turn b b30-converged.js
# B keeps the book open while A reads on: both programs at once, each on its own profile
turn b b40-offer.js b41-jump.js & B=$!
sleep 4
turn a a40-read-on.js
wait "$B"
echo "ok: two profiles share one library through the WebDAV server (pictures in $OUT)"
