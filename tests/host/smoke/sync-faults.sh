#!/usr/bin/env bash
# Synchronisation when things go wrong, in the real program: two profiles (A, B) of
# build/velmora-smoke take turns against rclone serve webdav on 127.0.0.1, reached through a
# proxy that misbehaves on demand (tests/host/smoke/sync-faults/proxy.py); the steps are
# tests/host/smoke/sync-faults/*.js, each run after tests/host/smoke/sync/lib.js and
# sync-faults/lib.js. After the turns that write, server-check.py reads the server's folder: no
# book document may name a file that is not whole there.
#  1. The server cut in the middle of a book's upload: the book stays whole on A, B is shown no
#     book without a file, and with the server back A's next pass finishes the upload and B
#     opens the book.
#  2. A wrong password: 測試連線 says so; the passes end in the error state, told once and kept
#     in the sidebar's line; the library is untouched.
#  3. A and B write the same book's document at once (the proxy holds both writes until both
#     came): after their next passes both have both changes.
#  4. A full server (507): the status says so, nothing on the server is lost, nothing here
#     either, and a later pass with space sends it.
#  5. A slow server: pages turn while a pass runs, and the status says the server is slow.
#  6. The program killed (with its helper processes) at several points of a pass: after the
#     next passes A, B and the server hold the same books, places and notes.
# Run by tests/host/smoke.sh (host_smoke). Usage: tests/host/smoke/sync-faults.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_SYNC_FAULTS_IN_XVFB "$0" "$@"
WORK=$(mktemp -d)
OUT=${2:-$WORK/out}
HERE="$ROOT/tests/host/smoke/sync-faults"
SERVER='' PROXY='' P=''
cleanup() {
  if [ -n "$P" ]; then kill_all "$P"; fi
  for p in $PROXY $SERVER; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  remove_work "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# no secret service here: the password goes to the 0600 file of each profile
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"


# The server, and the proxy in front of it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/dav" "$WORK/steps"
rclone serve webdav "$WORK/dav" --addr "127.0.0.1:$port" --user reader --pass 'sync pass 1' \
  --config "$WORK/rclone.conf" >"$WORK/dav.log" 2>&1 & SERVER=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
echo pass >"$WORK/mode"
python3 "$HERE/proxy.py" "$WORK/proxy.port" "$port" "$WORK/mode" 2>"$WORK/proxy.log" & PROXY=$!
for _ in $(seq 100); do [ -s "$WORK/proxy.port" ] && break; sleep 0.1; done
[ -s "$WORK/proxy.port" ] || fail "the proxy did not start"
printf '{"url": "http://127.0.0.1:%s/", "user": "reader", "password": "sync pass 1"}\n' "$(cat "$WORK/proxy.port")" >"$WORK/server.json"
FOLDER="$WORK/dav/硯舟閣"

mode() { echo "$*" >"$WORK/mode"; }
# step NAME SOURCE [FIRST LINE]: the step as the driver runs it, after the shared helpers.
step() {
  { [ -z "${3:-}" ] || printf '%s\n' "$3"; cat "$ROOT/tests/host/smoke/sync/lib.js" "$HERE/lib.js" "$HERE/$2"; } >"$WORK/steps/$1.js"
  echo "$WORK/steps/$1.js"
}
# smoke WHO STEP...: the driver on WHO's profile, in place of the shell it runs in (call it in a
# subshell).
smoke() {
  local who=$1; shift
  XDG_DATA_HOME="$WORK/$who/data" XDG_CACHE_HOME="$WORK/$who/cache" XDG_CONFIG_HOME="$WORK/$who/config" \
    exec "$BUILD/velmora-smoke" --out "$OUT" --timeout 300 --prelude "$ROOT/tests/host/smoke/prelude.js" \
    --attach server.json="$WORK/server.json" --attach 閒話選.epub="$ROOT/tests/fixtures/epub/閒話選-epub3.epub" "$@"
}
# turn WHO STEP...: one computer's turn; its output goes to $WORK/WHO.log and is shown on failure.
turn() {
  local who=$1; shift
  (smoke "$who" "$@") >"$WORK/$who.log" 2>&1 || { cat "$WORK/$who.log"; fail "$who: $(grep -m1 FAILED "$WORK/$who.log" || echo 'the driver failed')"; }
  grep "^step" "$WORK/$who.log" | cut -c1-300
}
# The result a step printed, and a JSON text with its keys in order.
result() { sed -n "s/^step $2: ok //p" "$WORK/$1.log"; }
canon() { python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin), ensure_ascii=False, sort_keys=True))'; }
check_server() { python3 "$HERE/server-check.py" "$FOLDER" || { tail -40 "$WORK/proxy.log"; fail "$1"; }; }

# 1. The server cut in the middle of an upload, and back.
mode cut
turn a "$(step a10-cut-upload a10-cut-upload.js)"
grep -q 'books/.* -> cut after' "$WORK/proxy.log" || fail "no upload was cut: $(cat "$WORK/proxy.log")"
check_server "after the cut upload" >/dev/null
mode pass
turn b "$(step b10-no-broken-book b10-no-broken-book.js)"
turn a "$(step a20-upload-finishes a20-upload-finishes.js)"
on_server=$(check_server "after the upload was finished")
grep -q '"閒話選"' <<<"$on_server" || fail "the book is not on the server: $on_server"
turn b "$(step b20-book-arrives b20-book-arrives.js)"
echo "ok ($SECONDS s): an upload cut in the middle leaves no broken book, and the next pass finishes it"

# 2. A wrong password.
turn a "$(step a30-wrong-password a30-wrong-password.js)"
echo "ok ($SECONDS s): a wrong password is named, told once, and leaves the library alone"

# 3. Two writes of one document at once.
mode hold race-
(turn a "$(step a40-race race.js "const who = 'a';")") & race_a=$!
(turn b "$(step b40-race race.js "const who = 'b';")") & race_b=$!
wait "$race_a" || fail "A in the race"
wait "$race_b" || fail "B in the race"
grep -q 'released 2 held writes together' "$WORK/proxy.log" || fail "the writes did not meet: $(grep -E 'held|released' "$WORK/proxy.log")"
echo "the writes met: $(grep -A2 'released 2 held' "$WORK/proxy.log" | grep -E ' PUT ' | cut -d' ' -f2- | tr '\n' ' ')"
mode pass
turn a "$(step a45-pass pass.js)"
turn b "$(step b45-raced raced.js "const who = 'b';")"
turn a "$(step a46-raced raced.js "const who = 'a';")"
check_server "after the race" >/dev/null
echo "ok ($SECONDS s): two devices writing one document at once both keep their changes"

# 4. A full server.
(cd "$WORK/dav" && find . -type f -exec sha256sum {} + | sort) >"$WORK/before-full"
mode full
turn a "$(step a50-full a50-full.js)"
(cd "$WORK/dav" && find . -type f -exec sha256sum {} + | sort) >"$WORK/after-full"
lost=$(comm -23 "$WORK/before-full" "$WORK/after-full")
[ -z "$lost" ] || fail "the full server lost: $lost"
mode pass
turn a "$(step a60-space-again a60-space-again.js)"
on_server=$(check_server "after the server had space again")
grep -q '"山中"' <<<"$on_server" || fail "the book added while the server was full is not on it: $on_server"
echo "ok ($SECONDS s): a full server is named, loses nothing, and gets what waited once it has space"

# 5. A slow server.
mode slow 2
turn b "$(step b70-slow b70-slow.js)"
echo "ok ($SECONDS s): pages turn while a slow pass runs, and the status says the server is slow"

# 6. Killed during passes (answers a little late, so that a pass takes a few seconds).
mode slow 0.3
rounds=0
for point in 0.2 1.2 1.8 2.6; do
  rounds=$((rounds + 1))
  name=a80-busy-$rounds
  (smoke a "$(step "$name" a80-busy.js "const round = $rounds;")" "$(step a85-until-killed a85-until-killed.js)") >"$WORK/a.log" 2>&1 & P=$!
  for _ in $(seq 1 600); do
    grep -q "^step $name: ok" "$WORK/a.log" && break
    kill -0 "$P" 2>/dev/null || { cat "$WORK/a.log"; fail "the program ended before round $rounds was set up"; }
    sleep 0.1
  done
  sleep "$point"
  kill_all "$P"; P=
  echo "killed ${point} s into a pass, after: $(grep ' -> ' "$WORK/proxy.log" | tail -1 | cut -d' ' -f2-)"
done
mode pass
turn a "$(step a90-converged a90-converged.js "const rounds = $rounds;")"
turn b "$(step b90-converged b90-converged.js "const rounds = $rounds;")"
on_b=$(result b b90-converged | canon)
turn a "$(step a95-final a95-final.js)"
on_a=$(result a a95-final | canon)
on_server=$(check_server "at the end" | canon)
[ "$on_a" = "$on_b" ] || fail "A and B differ:
A: $on_a
B: $on_b"
[ "$on_a" = "$on_server" ] || fail "A and the server differ:
A:      $on_a
server: $on_server"
echo "ok ($SECONDS s): killed at several points of a pass, the program converges with nothing lost: $on_a"
