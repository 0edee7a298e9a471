#!/usr/bin/env bash
# Presses real keys with xdotool on the desktop window under Xvfb and checks in the page that
# GTK hands them to it: Ctrl+K opens the quick-find palette on the shelf, Enter opens the sample
# book, Ctrl+K over the reader opens the palette again and Escape closes only the palette
# (tests/host/smoke/keys/*.js, one step per key). Runs once in the light and once in the dark
# colour scheme, leaving the pictures in BUILD/smoke/ and BUILD/smoke/dark/. Part of host_smoke.
# Usage: tests/host/smoke/key-check.sh [BUILD_DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_KEYS_IN_XVFB "$0" "$BUILD"
WORK=$(mktemp -d)
P=
cleanup() {
  if [ -n "$P" ]; then kill "$P" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
STEPS=("$ROOT"/tests/host/smoke/keys/*.js)
# Each step waits in the page for its key; its picture appears once it has passed. KEY is
# pressed until then, at most every second (once only for a key that must not repeat).
press_until_done() { # OUT STEP KEY REPEAT
  local png="$1/$(basename "$2" .js).png"
  for _ in $(seq 1 60); do
    [ -e "$png" ] && return 0
    kill -0 "$P" 2>/dev/null || return 0
    local win
    win=$(xdotool search --onlyvisible --name '^硯舟閣$' 2>/dev/null | head -1 || true)
    if [ -n "$win" ]; then
      xdotool windowfocus --sync "$win" mousemove --window "$win" 640 300 key --clearmodifiers "$3"
      [ "$4" = once ] && break
    fi
    sleep 1
  done
  for _ in $(seq 1 60); do [ -e "$png" ] || ! kill -0 "$P" 2>/dev/null && return 0; sleep 1; done
}
run_scheme() { # OUT [ENV...]  (a new profile for each run)
  local out=$1; shift
  local profile
  profile=$(mktemp -d "$WORK/profile.XXXX")
  mkdir -p "$out" "$profile/data" "$profile/cache"
  for s in "${STEPS[@]}"; do rm -f "$out/$(basename "$s" .js).png"; done
  env "$@" XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" \
    "$BUILD/velmora-smoke" --out "$out" --timeout 300 --prelude "$ROOT/tests/host/smoke/prelude.js" "${STEPS[@]}" & P=$!
  for s in "${STEPS[@]}"; do
    case "$(basename "$s")" in
      *-shelf.js | *-reader.js) press_until_done "$out" "$s" ctrl+k repeat ;;
      *-enter.js) press_until_done "$out" "$s" Return repeat ;;
      *-escape.js) press_until_done "$out" "$s" Escape once ;;
      *) echo "no key for $s" >&2; exit 1 ;;
    esac
  done
  local status=0
  wait "$P" || status=$?
  P=
  return $status
}
run_scheme "$BUILD/smoke"
run_scheme "$BUILD/smoke/dark" GTK_THEME=Adwaita:dark
