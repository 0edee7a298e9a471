#!/usr/bin/env bash
# Makes a calibre library in DIR (created; must not exist or be empty) from the test books in
# tests/fixtures: nine books with EPUB, AZW3 and TXT files (one book with all three), titles,
# several authors (閒人 wrote five of them, one has two authors), the series 閒話 with indices
# 1-4, tags, languages, descriptions and covers (the EPUBs' own or painted by calibre; 混排短篇 has
# none), plus N
# extra generated one-page TXT books (default 0) for paging and benchmarks.
# Usage: tests/host/catalog/library.sh DIR [N]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
DIR=${1:?usage: library.sh DIR [N]}
N=${2:-0}
[[ $N =~ ^[0-9]+$ ]] || { echo "library.sh: N must be a number" >&2; exit 2; }
if [ -e "$DIR" ] && [ -n "$(ls -A "$DIR")" ]; then echo "library.sh: $DIR is not empty" >&2; exit 2; fi
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
# calibre's settings go to a private folder, never the user's
export CALIBRE_CONFIG_DIRECTORY="$TMP/config"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$TMP" \
  calibre-debug "$ROOT/tests/host/catalog/library.py" -- "$DIR" "$ROOT/tests/fixtures" "$N" >&2
rm -rf "$DIR/.generated"
