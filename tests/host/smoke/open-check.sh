#!/usr/bin/env bash
# The program as the desktop starts it, under Xvfb with a session bus of its own:
#  1. `velmora 閒話 集.epub` (the smoke driver, started as the program is) opens the book at its
#     first page (steps in tests/host/smoke/open/, pictures in BUILD/smoke/open/);
#  2. a second `velmora 閒話選 #2.fb2` while it runs opens that book in the same window and ends
#     within a second;
#  3. `xdg-open 草枕.epub`, with the program installed into a prefix whose desktop entry is the
#     default for EPUB (XDG_DATA_DIRS pointing there), reaches the running program;
#  4. with the program running, a start on the same profile from another session bus is refused
#     with a message (the profile lock), and a start without files only raises the window;
#  5. `velmora 閒話 集.epub 不存在.epub`: the book already on the shelf opens where it was left,
#     the missing file gets the notice of a failed import;
#  6. the window's size and position are kept for the next start.
# Part of host_smoke. Usage: tests/host/smoke/open-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_OPEN_IN_XVFB "$0" "$BUILD"
if [ -z "${VELMORA_OPEN_IN_BUS:-}" ]; then
  export VELMORA_OPEN_IN_BUS=1
  exec dbus-run-session -- "$0" "$BUILD"
fi
WORK=$(mktemp -d)
P=
cleanup() {
  if [ -n "$P" ]; then kill "$P" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$WORK/log" ] && cat "$WORK/log" >&2; exit 1; }
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$XDG_CONFIG_HOME"

# Books under names with Chinese, spaces and '#'.
BOOKS="$WORK/書 #1"
mkdir -p "$BOOKS"
cp "$ROOT/tests/fixtures/epub/閒話集.epub" "$BOOKS/閒話 集.epub"
cp "$ROOT/tests/fixtures/docs/閒話選.fb2" "$BOOKS/閒話選 #2.fb2"
cp "$ROOT/tests/fixtures/epub/kusamakura-japanese-vertical-writing.epub" "$BOOKS/草枕.epub"

# The program installed into a prefix, its entry the default for EPUB.
PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null 2>&1 || fail "cmake --install"
export PATH="$PREFIX/bin:$PATH" XDG_DATA_DIRS="$PREFIX/share:/usr/local/share:/usr/share"
printf '[Default Applications]\napplication/epub+zip=net.korvanex.velmora.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"
[ "$(xdg-mime query default application/epub+zip)" = net.korvanex.velmora.desktop ] \
  || fail "the installed entry is not the default for EPUB: $(xdg-mime query default application/epub+zip)"

OUT="$BUILD/smoke/open"
mkdir -p "$OUT"
rm -f "$OUT"/*.png
(cd "$BOOKS" && exec "$BUILD/velmora-smoke" --out "$OUT" --timeout 300 --prelude "$ROOT/tests/host/smoke/prelude.js" \
  "$ROOT"/tests/host/smoke/open/*.js -- "閒話 集.epub") > "$WORK/log" 2>&1 & P=$!
wait_step() { # NAME: until the driver reports the step passed
  for _ in $(seq 1 600); do
    grep -q "^step $1: ok" "$WORK/log" && return 0
    grep -q "^step $1: FAILED" "$WORK/log" && fail "step $1"
    kill -0 "$P" 2>/dev/null || fail "the program ended before step $1"
    sleep 0.1
  done
  fail "step $1 did not pass"
}
ms() { date +%s%3N; }

wait_step 10-first-book
echo "ok: velmora 閒話 集.epub opened the book at its first page"
wait_step 15-turn
t0=$(ms)
(cd "$BOOKS" && "$BUILD/velmora" "閒話選 #2.fb2") || fail "the second start ended with $?"
t1=$(ms)
[ $((t1 - t0)) -lt 1000 ] || fail "the second start took $((t1 - t0)) ms to hand its file over"
[ "$(xdotool search --onlyvisible --name '^硯舟閣$' | wc -l)" -eq 1 ] || fail "a second window"
wait_step 20-later-start
echo "ok: a second start handed its book to the window in $((t1 - t0)) ms and ended"
xdg-open "$BOOKS/草枕.epub" || fail "xdg-open ended with $?"
wait_step 30-xdg-open
echo "ok: xdg-open reached the running program through the installed entry"
# 4. Another session bus cannot hand over: the profile lock refuses the start with a message.
set +e
msg=$(env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$BUILD/velmora" 2>&1); rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a start from another session on the same profile ended with $rc: $msg"
case "$msg" in *"正由另一個開著的硯舟閣使用"*) ;; *) fail "unexpected message: $msg" ;; esac
echo "ok: a start on the same profile outside the session is refused: ${msg##*: }"
"$BUILD/velmora" || fail "a start without files ended with $?"
[ "$(xdotool search --onlyvisible --name '^硯舟閣$' | wc -l)" -eq 1 ] || fail "a start without files made a window"
echo "ok: a start without files raised the running window"
"$BUILD/velmora" "$BOOKS/閒話 集.epub" "$BOOKS/不存在.epub" || fail "the third start ended with $?"
wait_step 40-again-and-missing
echo "ok: a book already on the shelf opened where it was left; a missing file got its notice"

wait "$P" || fail "the driver ended with $?"
P=

# 6. The window's size and position between runs.
"$BUILD/velmora" & P=$!
win=
for _ in $(seq 1 200); do
  win=$(xdotool search --onlyvisible --name '^硯舟閣$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window"
xdotool windowsize "$win" 1000 700 windowmove "$win" 150 90
sleep 1.5
kill -TERM "$P"; wait "$P" || fail "the program ended with $? on SIGTERM"
P=
state="$XDG_CONFIG_HOME/net.korvanex.velmora/window.ini"
grep -qx 'width=1000' "$state" && grep -qx 'height=700' "$state" || fail "the kept state: $(cat "$state")"
"$BUILD/velmora" & P=$!
for _ in $(seq 1 200); do
  win=$(xdotool search --onlyvisible --name '^硯舟閣$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
geom=$(xwininfo -id "$win")
w=$(awk '/^  Width:/ {print $2}' <<<"$geom"); h=$(awk '/^  Height:/ {print $2}' <<<"$geom")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geom"); y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geom")
[ "$w" = 1000 ] && [ "$h" = 700 ] || fail "the window came back ${w}x${h}, not 1000x700"
[ "$x" = 150 ] && [ "$y" = 90 ] || fail "the window came back at ${x},${y}, not 150,90"
kill -TERM "$P"; wait "$P" || true
P=
echo "ok: the window came back at 1000x700 at 150,90"
