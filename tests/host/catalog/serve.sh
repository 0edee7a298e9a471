#!/usr/bin/env bash
# Starts calibre-server on a free 127.0.0.1 port over a calibre library (see library.sh), prints
# the port once it accepts connections (and writes it to --port-file FILE), and runs until it
# gets SIGTERM or SIGINT, which stops the server. With --user and --password (or the environment's
# VELMORA_CATALOG_PASSWORD, kept out of the process list) only that user gets in, through calibre's
# user database (calibre takes ASCII passwords only); calibre asks for Digest authentication over plain HTTP (--auth-mode basic for
# Basic). Anything after -- goes to calibre-server (e.g. --max-opds-items 20).
# Usage: tests/host/catalog/serve.sh LIBRARY [--port-file FILE] [--user U [--password P]]
#          [--auth-mode auto|basic|digest] [-- calibre-server options]
set -euo pipefail
LIB=${1:?usage: serve.sh LIBRARY [--port-file FILE] [--user U --password P] [--auth-mode M] [-- options]}
shift
PORT_FILE='' USER_NAME='' PASSWORD=${VELMORA_CATALOG_PASSWORD:-} AUTH_MODE=auto EXTRA=()
while [ $# -gt 0 ]; do
  case $1 in
    --port-file) PORT_FILE=$2; shift 2 ;;
    --user) USER_NAME=$2; shift 2 ;;
    --password) PASSWORD=$2; shift 2 ;;
    --auth-mode) AUTH_MODE=$2; shift 2 ;;
    --) shift; EXTRA=("$@"); break ;;
    *) echo "serve.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -f "$LIB/metadata.db" ] || { echo "serve.sh: $LIB is not a calibre library" >&2; exit 2; }

TMP=$(mktemp -d)
SERVER=''
stop() {
  if [ -n "$SERVER" ]; then
    kill -TERM "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap stop EXIT
trap 'exit 0' TERM INT
# calibre's settings in a private folder; several servers (other tests' too) may run at once,
# which calibre refuses unless told that each has a library of its own.
export CALIBRE_CONFIG_DIRECTORY="$TMP/config" CALIBRE_NO_SI_DANGER_DANGER=1 XDG_RUNTIME_DIR="$TMP"

AUTH=()
if [ -n "$USER_NAME" ]; then
  [ -n "$PASSWORD" ] || { echo "serve.sh: --user needs a password" >&2; exit 2; }
  VELMORA_USERDB="$TMP/users.sqlite" VELMORA_USER="$USER_NAME" VELMORA_PASSWORD="$PASSWORD" \
    calibre-debug -c 'import os; from calibre.srv.users import UserManager
e = os.environ
UserManager(e["VELMORA_USERDB"]).add_user(e["VELMORA_USER"], e["VELMORA_PASSWORD"])' >&2
  AUTH=(--enable-auth --userdb "$TMP/users.sqlite" --auth-mode "$AUTH_MODE")
fi

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
calibre-server --listen-on 127.0.0.1 --port "$PORT" --shutdown-timeout 1 --log "$TMP/server.log" \
  --access-log "$TMP/access.log" "${AUTH[@]}" "${EXTRA[@]}" "$LIB" >"$TMP/out.log" 2>&1 &
SERVER=$!
for _ in $(seq 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    [ -z "$PORT_FILE" ] || echo "$PORT" >"$PORT_FILE"
    echo "$PORT"
    wait "$SERVER"
    exit $?
  fi
  kill -0 "$SERVER" 2>/dev/null || break
  sleep 0.1
done
cat "$TMP/out.log" "$TMP/server.log" >&2 2>/dev/null || true
echo "serve.sh: calibre-server did not start" >&2
exit 1
