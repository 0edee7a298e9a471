#!/usr/bin/env bash
# The 書庫 screen in the real program against real catalogs on 127.0.0.1: calibre-server over a
# library of the test books and 60 generated ones (pages of 20), the same library behind a
# password (calibre's user database, Digest authentication), and a slow catalog whose one book
# trickles in (tests/host/smoke/catalog/slow_opds.py). A new profile adds the catalog through the
# form, browses by author, searches, pages through by scrolling, opens a book's page, downloads
# it onto the shelf and reads it, finds it on the shelf on its page; a wrong password is told and
# fixed in the settings; a slow download shows its bar and is cancelled
# (tests/host/smoke/catalog/*.js, each run after lib.js). The grid, a book's page and a download
# in progress are pictured in the light and the dark scheme, in OUT_DIR (default BUILD/smoke/catalog
# and BUILD/smoke/catalog/dark). Part of host_smoke.
# Usage: tests/host/smoke/catalog-check.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_CATALOG_IN_XVFB "$0" "$@"
# A catalog's password goes only to the secret service: a private session bus with an unlocked
# keyring of its own (gnome-keyring), so the user's is never touched.
if [ -z "${VELMORA_CATALOG_KEYRING:-}" ]; then
  keyring=$(mktemp -d)
  mkdir -p "$keyring/run" && chmod 700 "$keyring/run"
  set +e
  env -u DBUS_SESSION_BUS_ADDRESS VELMORA_CATALOG_KEYRING="$keyring" HOME="$keyring" XDG_RUNTIME_DIR="$keyring/run" \
    dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  rc=$?
  set -e
  remove_work "$keyring"
  exit $rc
fi
printf 'keyring-password' | XDG_DATA_HOME="$VELMORA_CATALOG_KEYRING/data" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$VELMORA_CATALOG_KEYRING/daemon.log" 2>&1 &
KEYRING_DAEMON=$!
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
WORK=$(mktemp -d)
OUT=${2:-$BUILD/smoke/catalog}
PIDS=("$KEYRING_DAEMON")
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  remove_work "$WORK"
}
trap cleanup EXIT

EXTRA=60
# it ends by saying "N books in DIR"
BOOKS=$("$ROOT/tests/host/catalog/library.sh" "$WORK/lib" "$EXTRA" 2>&1 >/dev/null | sed -n 's/^\([0-9]*\) books in .*/\1/p')
[ -n "$BOOKS" ] || { echo "FAIL: the calibre library was not made" >&2; exit 1; }
cp -r "$WORK/lib" "$WORK/lib-locked"
PAGING=(-- --max-opds-items 20 --max-opds-ungrouped-items 20)
"$ROOT/tests/host/catalog/serve.sh" "$WORK/lib" --port-file "$WORK/open.port" "${PAGING[@]}" >/dev/null & PIDS+=($!)
VELMORA_CATALOG_PASSWORD='shelf-key-7' "$ROOT/tests/host/catalog/serve.sh" "$WORK/lib-locked" --port-file "$WORK/locked.port" \
  --user reader "${PAGING[@]}" >/dev/null & PIDS+=($!)
python3 "$ROOT/tests/host/smoke/catalog/slow_opds.py" >"$WORK/slow.port" & PIDS+=($!)
for f in open locked slow; do
  for _ in $(seq 300); do [ -s "$WORK/$f.port" ] && break; sleep 0.1; done
  [ -s "$WORK/$f.port" ] || { echo "FAIL: the $f catalog did not start" >&2; exit 1; }
done
printf '{"open": "http://127.0.0.1:%s/opds", "locked": "http://127.0.0.1:%s/opds", "slow": "http://127.0.0.1:%s/opds", "user": "reader", "password": "shelf-key-7", "books": %s}\n' \
  "$(cat "$WORK/open.port")" "$(cat "$WORK/locked.port")" "$(head -1 "$WORK/slow.port")" "$BOOKS" >"$WORK/servers.json"

mkdir -p "$WORK/steps"
for step in "$ROOT"/tests/host/smoke/catalog/c*.js; do
  cat "$ROOT/tests/host/smoke/catalog/lib.js" "$step" >"$WORK/steps/$(basename "$step")"
done
# One run of the program on a new profile with the given steps; extra environment first.
run() {
  local out=$1 profile=$2; shift 2
  mkdir -p "$out"
  env XDG_DATA_HOME="$WORK/$profile/data" XDG_CACHE_HOME="$WORK/$profile/cache" XDG_CONFIG_HOME="$WORK/$profile/config" \
    "${ENVS[@]}" "$BUILD/velmora-smoke" --out "$out" --timeout 400 --prelude "$ROOT/tests/host/smoke/prelude.js" \
    --attach servers.json="$WORK/servers.json" "${@/#/$WORK/steps/}"
}
ENVS=()
run "$OUT" light c10-add.js c20-author.js c30-search.js c40-paging.js c50-entry.js c60-download.js c65-again.js \
  c70-password.js c71-fix-password.js c80-slow.js c81-cancel.js
ENVS=(GTK_THEME=Adwaita:dark)
run "$OUT/dark" dark c10-add.js c20-author.js c50-entry.js c80-slow.js c81-cancel.js
echo "ok: catalogs browsed, searched, paged, a book downloaded and read, a password fixed, a download cancelled (pictures in $OUT)"
