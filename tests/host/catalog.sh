#!/usr/bin/env bash
# The catalog commands with the real transport, in a temporary folder:
#  1. calibre-server over a library of the test books (tests/host/catalog/library.sh) on free
#     127.0.0.1 ports: open, with a user (Digest, calibre's choice over http) and with Basic;
#  2. tests/host/catalog/edge_server.py: redirect chains, an http redirect, oversized feeds, a
#     binary answer, a slow large book;
#  3. build/velmora-catalog-check (tests/host/catalog/catalog_check.cpp) against them, under a
#     private session bus with an unlocked keyring (catalog passwords go only to the keyring):
#     browsing, search, downloads matching the served bytes, passwords right and wrong, the
#     refusals, a cancelled download leaving no file;
#  4. from the page in the real window under Xvfb (build/velmora-smoke with
#     tests/host/catalog/page/*.js): PageBridge.catalog, covers through the bridge's address,
#     downloads into a File with progress, cancelling through an AbortSignal.
# Usage: tests/host/catalog.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
CHECK="$BUILD/velmora-catalog-check"
HERE="$ROOT/tests/host/catalog"

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_file() {
  for _ in $(seq 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}

"$HERE/library.sh" "$WORK/library" 30 2>"$WORK/library.log" || { cat "$WORK/library.log" >&2; fail "library.sh"; }

USER_NAME=reader
PASSWORD='pa ss:wörd'  # calibre takes ASCII passwords only; the wrong one below is not
PASSWORD=${PASSWORD/ö/o}
"$HERE/serve.sh" "$WORK/library" --port-file "$WORK/open.port" -- --max-opds-items 10 >/dev/null 2>"$WORK/open.log" &
PIDS+=($!)
VELMORA_CATALOG_PASSWORD=$PASSWORD "$HERE/serve.sh" "$WORK/library" --port-file "$WORK/digest.port" \
  --user "$USER_NAME" >/dev/null 2>"$WORK/digest.log" &
PIDS+=($!)
VELMORA_CATALOG_PASSWORD=$PASSWORD "$HERE/serve.sh" "$WORK/library" --port-file "$WORK/basic.port" \
  --user "$USER_NAME" --auth-mode basic >/dev/null 2>"$WORK/basic.log" &
PIDS+=($!)
python3 "$HERE/edge_server.py" "$WORK/edge.port" >"$WORK/edge.log" 2>&1 &
PIDS+=($!)
for s in open digest basic edge; do
  wait_file "$WORK/$s.port" || { cat "$WORK/$s.log" >&2; fail "the $s server did not start"; }
done
OPEN_PORT=$(cat "$WORK/open.port")
# The bytes calibre serves for book 1's EPUB (it writes the metadata into the copy it serves).
curl -sf -o "$WORK/book1.epub" "http://127.0.0.1:$OPEN_PORT/get/epub/1" || fail "curl could not fetch book 1"
EPUB_SHA=$(sha256sum "$WORK/book1.epub" | cut -d' ' -f1)

export VELMORA_CATALOG_OPEN="http://127.0.0.1:$OPEN_PORT" VELMORA_CATALOG_EPUB_SHA256=$EPUB_SHA
export VELMORA_CATALOG_DIGEST="http://127.0.0.1:$(cat "$WORK/digest.port")"
export VELMORA_CATALOG_BASIC="http://127.0.0.1:$(cat "$WORK/basic.port")"
export VELMORA_CATALOG_EDGE="http://127.0.0.1:$(cat "$WORK/edge.port")"
export VELMORA_CATALOG_USER=$USER_NAME VELMORA_CATALOG_PASSWORD=$PASSWORD

# 3. the commands, with a keyring
if [ -x "$CHECK" ]; then
  mkdir -p "$WORK/keyring/run"
  chmod 700 "$WORK/keyring/run"
  cat >"$WORK/keyring/run.sh" <<'EOS'
set -euo pipefail
printf 'keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$KEYRING_DIR/daemon.log" 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
"$CHECK"
EOS
  echo "== the catalog commands against calibre-server and edge_server.py"
  env -u DBUS_SESSION_BUS_ADDRESS KEYRING_DIR="$WORK/keyring" CHECK="$CHECK" VELMORA_CATALOG_WORK="$WORK/check" \
    HOME="$WORK/keyring" XDG_DATA_HOME="$WORK/keyring/data" XDG_RUNTIME_DIR="$WORK/keyring/run" \
    dbus-run-session -- bash "$WORK/keyring/run.sh" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

# 4. the page's side, in the real window
if [ -x "$BUILD/velmora-smoke" ]; then
  echo "== PageBridge.catalog in the window"
  mkdir -p "$WORK/page/data" "$WORK/page/cache" "$WORK/page/config"
  python3 -c 'import json, sys; print(json.dumps({"port": int(sys.argv[1]), "slowPort": int(sys.argv[2]), "epubSha256": sys.argv[3]}))' \
    "$OPEN_PORT" "$(cat "$WORK/edge.port")" "$EPUB_SHA" >"$WORK/page/server.json"
  XDG_DATA_HOME="$WORK/page/data" XDG_CACHE_HOME="$WORK/page/cache" XDG_CONFIG_HOME="$WORK/page/config" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
    xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/velmora-smoke" --out "$WORK/page/shots" --timeout 120 \
    --prelude "$ROOT/tests/host/smoke/prelude.js" --attach server.json="$WORK/page/server.json" \
    "$HERE"/page/*.js
  # the cancelled download and the delivered ones left nothing behind
  left=$(find "$WORK/page/cache" -path '*sync-transfer/*' -type f | wc -l)
  [ "$left" -eq 0 ] || { find "$WORK/page/cache" -path '*sync-transfer/*' -type f >&2; fail "$left transfer files left behind"; }
fi
echo "host_catalog: all runs passed"
