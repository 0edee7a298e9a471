#!/usr/bin/env bash
# Smoke test of the desktop host under Xvfb, with a throw-away profile:
#  1. the program without a display ends with its fatal start-up message;
#  2. build/velmora opens one window titled 硯舟閣, 1280×820, at least 900×600, and makes its
#     profile under $XDG_DATA_HOME/net.korvanex.velmora;
#  3. build/velmora-smoke runs tests/host/smoke/steps/*.js in the real page (in name order),
#     writing build/smoke/<step>.png after each; the pictures of the mixed page (steps 58a-c)
#     are read pixel by pixel (tests/host/smoke/ink-check.mjs);
#     Addresses the page opens go to a recorder registered as the desktop's web browser in the
#     test's XDG folders; afterwards it must hold exactly the maker's-site address step 75 opens;
#  4. files and a folder dragged from another program onto the window reach the page as a drop
#     event carrying the files (tests/host/smoke/drop-check.sh);
#  5. a killed web process brings the shelf back (tests/host/smoke/crash-check.sh);
#  6. the program killed at five points of a 100-book drop leaves every listed book whole
#     (tests/host/smoke/kill-import-check.sh);
#  7. a book card dragged with the mouse onto a bookcase in the sidebar puts the book in it
#     (tests/host/smoke/card-drag-check.sh);
#  8. under a window manager, pressing on the drag strips moves and maximises the window, and the
#     buttons over them do not (tests/host/smoke/window-check.sh);
#  9. real key presses reach the page: the quick-find palette opens and closes over the shelf
#     and the reader (tests/host/smoke/key-check.sh), in the light and the dark scheme;
# 10. under a session bus of its own, books named on the command line, by a later start and
#     through xdg-open and the installed desktop entry open in the one window; the profile lock
#     and the remembered window size and position (tests/host/smoke/open-check.sh);
# 11. two profiles share one library through a WebDAV server: books, places, highlights and a
#     note deleted on one while another is added on the other (tests/host/smoke/sync-check.sh).
# 12. the same when things go wrong: a server cut in the middle of an upload, a wrong password,
#     two writes of one book at once, a full server, a slow server, the program killed during
#     passes (tests/host/smoke/sync-faults.sh).
# 13. the 書庫 screen against calibre-server on 127.0.0.1: adding, browsing, searching, paging,
#     a download read on the shelf, a password fixed, a slow download cancelled
#     (tests/host/smoke/catalog-check.sh).
# Usage: tests/host/smoke.sh [BUILD_DIR]   (wraps itself in xvfb-run when there is no display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)

# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_SMOKE_IN_XVFB "$0" "$BUILD"

WORK=$(mktemp -d)
PID=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
export XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The desktop's default handler for web addresses: a recorder, so nothing leaves the machine.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened-urls"\n' "$WORK" > "$WORK/record-url"
chmod +x "$WORK/record-url"
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n' \
  "$WORK/record-url" > "$XDG_DATA_HOME/applications/velmora-test-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=velmora-test-browser.desktop\nx-scheme-handler/http=velmora-test-browser.desktop\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"

# 1. No display: fatal message, non-zero exit, no window.
set +e
msg=$(env -u DISPLAY -u WAYLAND_DISPLAY "$BUILD/velmora" 2>&1 >/dev/null); rc=$?
set -e
[ "$rc" -ne 0 ] || fail "velmora without a display exited with 0"
case "$msg" in "硯舟閣啟動失敗: "*) echo "ok: no display -> $msg" ;; *) fail "unexpected message: $msg" ;; esac

# 2. The window "main".
"$BUILD/velmora" & PID=$!
win=
for _ in $(seq 1 200); do
  win=$(xdotool search --onlyvisible --name '^硯舟閣$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  kill -0 "$PID" 2>/dev/null || fail "velmora exited before showing its window"
  sleep 0.1
done
[ -n "$win" ] || fail "no visible window titled 硯舟閣"
[ "$(xdotool search --onlyvisible --name '^硯舟閣$' | wc -l)" -eq 1 ] || fail "more than one window"
geom=$(xwininfo -id "$win")
w=$(awk '/^  Width:/ {print $2}' <<<"$geom"); h=$(awk '/^  Height:/ {print $2}' <<<"$geom")
[ "$w" = 1280 ] && [ "$h" = 820 ] || fail "window is ${w}x${h}, expected 1280x820"
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
grep -q 'minimum size: 900 by 600' <<<"$hints" || fail "minimum size hint is not 900x600"
grep -q 'maximum size' <<<"$hints" && fail "window has a maximum size"
icons=$(xprop -id "$win" _NET_WM_ICON)
for s in 16 32 48 128; do grep -q "Icon ($s x $s)" <<<"$icons" || fail "window has no ${s}px icon"; done
echo "ok: window 硯舟閣 ${w}x${h}, minimum 900x600, icon set"
for _ in $(seq 1 100); do [ -d "$XDG_DATA_HOME/net.korvanex.velmora" ] && break; sleep 0.1; done
[ -d "$XDG_DATA_HOME/net.korvanex.velmora" ] || fail "no profile under \$XDG_DATA_HOME/net.korvanex.velmora"
echo "ok: profile at \$XDG_DATA_HOME/net.korvanex.velmora"
kill "$PID"; wait "$PID" 2>/dev/null || true; PID=

# 3. Steps in the real page. Downloads (the notes export of step 88) go to the test's folder.
mkdir -p "$BUILD/smoke" "$WORK/downloads"
printf 'XDG_DOWNLOAD_DIR="%s/downloads"\n' "$WORK" > "$XDG_CONFIG_HOME/user-dirs.dirs"
"$BUILD/velmora-smoke" --out "$BUILD/smoke" --timeout 1500 --prelude "$ROOT/tests/host/smoke/prelude.js" \
  --attach kusamakura-japanese-vertical-writing.epub="$ROOT/tests/fixtures/epub/kusamakura-japanese-vertical-writing.epub" \
  --attach 漫畫.cbz="$ROOT/tests/fixtures/comic/漫畫.cbz" \
  --attach haruko-html-jpeg.epub="$ROOT/tests/fixtures/epub/haruko-html-jpeg.epub" \
  --attach 閒話集-kf8.azw3="$ROOT/tests/fixtures/kindle/閒話集-kf8.azw3" \
  --attach 閒話選.docx="$ROOT/tests/fixtures/docs/閒話選.docx" \
  --attach 閒話選.fb2="$ROOT/tests/fixtures/docs/閒話選.fb2" \
  --attach 混排短篇.txt="$ROOT/tests/fixtures/txt/混排短篇.txt" \
  "$ROOT"/tests/host/smoke/steps/*.js | tee "$WORK/steps.log"
echo "ok: page steps passed; pictures in $BUILD/smoke/"
node "$ROOT/tests/host/smoke/ink-check.mjs" "$WORK/steps.log" "$BUILD/smoke" 58a-mixed-song 58b-mixed-kai 58c-mixed-sans \
  || fail "the mixed page in the real window (build/smoke/58*.png)"
exported="$WORK/downloads/雨夜札記－筆記.md"
for _ in $(seq 1 50); do [ -s "$exported" ] && break; sleep 0.1; done
[ -s "$exported" ] || fail "the notes export left no file in the download folder: $(ls "$WORK/downloads")"
[ "$(head -1 "$exported")" = "# 雨夜札記" ] || fail "the exported notes begin with: $(head -1 "$exported")"
grep -qx '  筆記：更夫的梆子聲，和「上路」前夜的不安。' "$exported" || fail "the exported notes lack the note: $(cat "$exported")"
cmp -s "$exported" "$WORK/downloads/雨夜札記－筆記 (2).md" || fail "the second notes export is not beside the first: $(ls "$WORK/downloads")"
echo "ok: the notes export is a Markdown file in the download folder"
expected="https://korvanex.net/velmora/store/smoke-check/"
for _ in $(seq 1 50); do [ -s "$WORK/opened-urls" ] && break; sleep 0.1; done
opened=$(cat "$WORK/opened-urls" 2>/dev/null || true)
[ "$opened" = "$expected" ] || fail "the default handler was asked to open: '${opened}', expected only $expected"
echo "ok: openUrl handed $expected to the default handler, and nothing else"

# 4. Dropped files.
VELMORA_DROP_IN_XVFB=1 "$ROOT/tests/host/smoke/drop-check.sh" "$BUILD"
echo "ok: dropped files reach the page"

# 5. A killed web process.
VELMORA_CRASH_IN_XVFB=1 "$ROOT/tests/host/smoke/crash-check.sh" "$BUILD"
echo "ok: a killed web process brings the shelf back"

# 6. The program killed in the middle of a large drop.
VELMORA_KILL_IN_XVFB=1 "$ROOT/tests/host/smoke/kill-import-check.sh" "$BUILD"
echo "ok: a drop killed at any point leaves every listed book whole"

# 7. A card dragged onto a bookcase.
VELMORA_CARD_DRAG_IN_XVFB=1 "$ROOT/tests/host/smoke/card-drag-check.sh" "$BUILD"
echo "ok: a card dragged onto a bookcase puts the book in it"

# 8. Window drag and maximise.
VELMORA_WINDOW_IN_XVFB=1 "$ROOT/tests/host/smoke/window-check.sh" "$BUILD"
echo "ok: drag strips move and maximise the window"

# 9. Real keys.
VELMORA_KEYS_IN_XVFB=1 "$ROOT/tests/host/smoke/key-check.sh" "$BUILD"
echo "ok: real keys reach the page"

# 10. The program as the desktop starts it.
VELMORA_OPEN_IN_XVFB=1 "$ROOT/tests/host/smoke/open-check.sh" "$BUILD"
echo "ok: files handed by the desktop open in the one window"

# 11. Two computers, one library.
VELMORA_SYNC_IN_XVFB=1 "$ROOT/tests/host/smoke/sync-check.sh" "$BUILD"

# 12. Synchronisation when things go wrong.
VELMORA_SYNC_FAULTS_IN_XVFB=1 "$ROOT/tests/host/smoke/sync-faults.sh" "$BUILD"

# 13. Catalogs (書庫) against calibre-server.
VELMORA_CATALOG_IN_XVFB=1 "$ROOT/tests/host/smoke/catalog-check.sh" "$BUILD"
