#!/usr/bin/env bash
# The sync commands with the real transport against WebDAV servers on 127.0.0.1, each on a free
# port, with basic authentication, in a temporary folder:
#  1. rclone serve webdav;
#  2. Apache httpd with mod_dav (tests/host/dav/apache.sh);
#  3. tests/host/dav/fake_dav.py: redirects, oversized answers, 507, a listing naming a member
#     outside the folder, an address without WebDAV;
#  4. rclone again, under a private session bus with an unlocked keyring: the password goes to
#     the keyring (runs 1-3 have no session bus, so it goes to the 0600 file);
#  5. rclone again from the page in the real window under Xvfb (build/velmora-smoke with
#     tests/host/dav/page/*.js): the bridge's sync group, upload slots and one-time downloads.
# build/velmora-dav-check runs the checks of 1-4 (tests/host/dav/dav_check.cpp).
# Usage: tests/host/dav.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
CHECK="$BUILD/velmora-dav-check"

WORK=$(mktemp -d)
chmod 755 "$WORK"  # Apache, running as nobody when started as root, walks through it
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A password with a colon, a space and non-ASCII letters: basic authentication must carry it.
DAV_USER=reader
DAV_PASSWORD='pä ss:wörd 1'
export VELMORA_DAV_USER=$DAV_USER VELMORA_DAV_PASSWORD=$DAV_PASSWORD
# No secret service: a session bus that is not there.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"

# 1. rclone
mkdir -p "$WORK/rclone"
port=$(free_port)
rclone serve webdav "$WORK/rclone" --addr "127.0.0.1:$port" --user "$DAV_USER" --pass "$DAV_PASSWORD" \
  --config "$WORK/rclone.conf" >"$WORK/rclone.log" 2>&1 &
PIDS+=($!)
wait_port "$port" || { cat "$WORK/rclone.log" >&2; fail "rclone did not start"; }
RCLONE_URL="http://127.0.0.1:$port/"
echo "== rclone serve webdav at $RCLONE_URL"
VELMORA_DAV_URL=$RCLONE_URL "$CHECK" --gtest_filter='Server.*'

# 2. Apache httpd + mod_dav
mkdir -p "$WORK/apache-data"
port=$(free_port)
"$ROOT/tests/host/dav/apache.sh" "$WORK/apache" "$WORK/apache-data" "$port" "$DAV_USER" "$DAV_PASSWORD" \
  >"$WORK/apache.log" 2>&1 &
PIDS+=($!)
wait_port "$port" || { cat "$WORK/apache.log" "$WORK/apache/logs/error.log" >&2 || true; fail "httpd did not start"; }
echo "== Apache httpd + mod_dav at http://127.0.0.1:$port/dav/"
VELMORA_DAV_URL="http://127.0.0.1:$port/dav/" "$CHECK" --gtest_filter='Server.*'

# 3. the misbehaving server
python3 "$ROOT/tests/host/dav/fake_dav.py" "$WORK/fake.port" >"$WORK/fake.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/fake.port" ] && break; sleep 0.1; done
[ -s "$WORK/fake.port" ] || { cat "$WORK/fake.log" >&2; fail "fake_dav.py did not start"; }
FAKE_URL="http://127.0.0.1:$(cat "$WORK/fake.port")/"
echo "== fake_dav.py at $FAKE_URL"
VELMORA_FAKE_URL=$FAKE_URL "$CHECK" --gtest_filter='Edge.*'

# 4. with a secret service: a private session bus and a keyring unlocked for the test
mkdir -p "$WORK/keyring/run"
chmod 700 "$WORK/keyring/run"
cat >"$WORK/keyring/run.sh" <<'EOF'
set -euo pipefail
printf 'keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$KEYRING_DIR/daemon.log" 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
VELMORA_KEYRING=1 "$CHECK" --gtest_filter='Server.ConfigureTestAndMakeTheFolder'
EOF
echo "== rclone serve webdav at $RCLONE_URL, with a keyring"
env -u DBUS_SESSION_BUS_ADDRESS KEYRING_DIR="$WORK/keyring" CHECK="$CHECK" VELMORA_DAV_URL="$RCLONE_URL" \
  HOME="$WORK/keyring" XDG_DATA_HOME="$WORK/keyring/data" XDG_RUNTIME_DIR="$WORK/keyring/run" \
  dbus-run-session -- bash "$WORK/keyring/run.sh" 2> >(grep -v 'Failed to set fd limit' >&2)

# 5. the page's side, in the real window
if [ -x "$BUILD/velmora-smoke" ]; then
  echo "== rclone serve webdav at $RCLONE_URL, from the page"
  mkdir -p "$WORK/page/data" "$WORK/page/cache" "$WORK/page/config"
  python3 -c 'import json, sys; print(json.dumps({"url": sys.argv[1], "user": sys.argv[2], "password": sys.argv[3]}))' \
    "$RCLONE_URL" "$DAV_USER" "$DAV_PASSWORD" >"$WORK/page/settings.json"
  XDG_DATA_HOME="$WORK/page/data" XDG_CACHE_HOME="$WORK/page/cache" XDG_CONFIG_HOME="$WORK/page/config" \
    xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/velmora-smoke" --out "$WORK/page/shots" --timeout 120 \
    --prelude "$ROOT/tests/host/smoke/prelude.js" --attach settings.json="$WORK/page/settings.json" \
    "$ROOT"/tests/host/dav/page/*.js
  # nothing the transfers left behind
  left=$(find "$WORK/page/cache" -path '*sync-transfer/*' -type f | wc -l)
  [ "$left" -eq 0 ] || fail "$left transfer files left behind"
fi
echo "host_dav: all runs passed"
