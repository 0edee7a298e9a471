#!/usr/bin/env bash
# Synchronisation of a large library in the real program under Xvfb, against a WebDAV server on
# 127.0.0.1 (rclone serve webdav, and Apache httpd with mod_dav when installed) behind a counting
# proxy (bench/sync/proxy.py), which tells what each pass asked of the server:
#   - BOOKS generated books imported (every tenth an EPUB with a cover), sync set up: the first
#     full pass, which sends every file, cover and document (reported);
#   - a pass right after it, then RUNS passes with nothing changed: median time against the
#     target (≤ 2 s at 1,000 books) and against the floor, and their requests (target: one
#     PROPFIND of each of library/, books/ and devices/, nothing per book);
#   - the place of one book changed: its pass sends one PUT (the host's conditional write looks
#     at the document first, a PROPFIND of depth 0); then a pass with nothing changed again;
#   - a restart on the same profile: the pass the program runs at start (requests only);
#   - the floor, in the same run: three bare PROPFINDs of those folders (bench/sync/floor.py,
#     on one kept-alive connection, the same body as the host's, answers read and not parsed).
# Long (the import and the first pass take minutes): run on its own, outside bench/run.sh.
# Usage: bench/sync.sh [BOOKS=1000] [SERVERS=rclone,apache] [RUNS=5]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build}" && pwd)
BOOKS=${1:-1000} SERVERS=${2:-rclone,apache} RUNS=${3:-5}
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_BENCH_IN_XVFB "$0" "$BOOKS" "$SERVERS" "$RUNS"
STEPS="$ROOT/bench/sync"
DAV_USER=reader DAV_PASSWORD='bench pass 1' FOLDER='硯舟閣'
WORK=$(mktemp -d)
chmod 755 "$WORK"  # Apache, running as nobody when started as root, walks through it
PIDS=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  remove_work "$WORK"
}
trap cleanup EXIT
# no secret service: the password goes to the 0600 file of the profile
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
for step in "$STEPS"/[0-9]*.js; do cat "$STEPS/lib.js" "$step" >"$WORK/$(basename "$step")"; done

# One server: KEY LABEL UPSTREAM_PORT BASE_PATH (the server's WebDAV root, e.g. / or /dav/)
bench_server() {
  local label=$2 upstream=$3 base=$4 dir="$WORK/$1"
  mkdir -p "$dir"
  python3 "$STEPS/proxy.py" "$upstream" "$dir/requests.log" "$dir/proxy.port" 2>"$dir/proxy.err" & PIDS+=($!)
  for _ in $(seq 100); do [ -s "$dir/proxy.port" ] && break; sleep 0.1; done
  local port; port=$(cat "$dir/proxy.port")
  printf '{"url": "http://127.0.0.1:%s%s", "user": "%s", "password": "%s", "folder": "%s", "books": %s, "runs": %s}\n' \
    "$port" "$base" "$DAV_USER" "$DAV_PASSWORD" "$FOLDER" "$BOOKS" "$RUNS" >"$dir/bench.json"
  turn() {
    XDG_DATA_HOME="$dir/profile/data" XDG_CACHE_HOME="$dir/profile/cache" XDG_CONFIG_HOME="$dir/profile/config" \
      "$BUILD/velmora-smoke" --out "$dir/out" --timeout 7200 --prelude "$ROOT/tests/host/smoke/prelude.js" \
      --attach bench.json="$dir/bench.json" --attach book.epub="$ROOT/tests/fixtures/epub/閒話選-epub3.epub" \
      "${@/#/$WORK/}" >>"$dir/steps.out" 2>>"$dir/steps.err"
  }
  turn 10-fill.js 20-first-pass.js 30-unchanged.js 40-place.js || { tail -5 "$dir/steps.out" "$dir/steps.err" >&2; return 1; }
  python3 "$STEPS/floor.py" "$port" "$base$FOLDER/" "$DAV_USER" "$DAV_PASSWORD" 7 >"$dir/floor.json"
  python3 - "$port" "$base$FOLDER/" <<'PY'
import http.client, sys
from urllib.parse import quote
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))
c.request('GET', quote(sys.argv[2] + 'bench-mark/restart'))
c.getresponse().read()
PY
  turn 50-restart.js || { tail -5 "$dir/steps.out" "$dir/steps.err" >&2; return 1; }
  python3 "$STEPS/proxy.py" report "$dir/requests.log" >"$dir/requests.json"
  node "$STEPS/table.mjs" "$label" "$BOOKS" "$dir/steps.out" "$dir/requests.json" "$dir/floor.json"
}

status=0
echo "# sync benchmark, $(date -u), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
IFS=, read -ra servers <<<"$SERVERS"
for server in "${servers[@]}"; do
  case $server in
    rclone)
      port=$(free_port)
      mkdir -p "$WORK/rclone-data"
      rclone serve webdav "$WORK/rclone-data" --addr "127.0.0.1:$port" --user "$DAV_USER" --pass "$DAV_PASSWORD" \
        --config "$WORK/rclone.conf" >"$WORK/rclone.log" 2>&1 & PIDS+=($!)
      wait_port "$port" || { echo "rclone did not start"; status=1; continue; }
      bench_server rclone "rclone serve webdav ($(rclone version | head -1 | cut -d' ' -f2))" "$port" / || status=1
      ;;
    apache)
      if ! command -v apache2 >/dev/null; then echo "(Apache httpd not installed: skipped)"; continue; fi
      port=$(free_port)
      mkdir -p "$WORK/apache-data"
      "$ROOT/tests/host/dav/apache.sh" "$WORK/apache" "$WORK/apache-data" "$port" "$DAV_USER" "$DAV_PASSWORD" \
        >"$WORK/apache.log" 2>&1 & PIDS+=($!)
      wait_port "$port" || { echo "httpd did not start"; status=1; continue; }
      bench_server apache "Apache httpd $(apache2 -v | sed -n 's|.*Apache/\([^ ]*\).*|\1|p') mod_dav" "$port" /dav/ || status=1
      ;;
    *) echo "unknown server $server (rclone, apache)"; status=1 ;;
  esac
done
exit $status
