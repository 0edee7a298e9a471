#!/usr/bin/env bash
# Runs every benchmark and prints its results (also kept in bench/results/<time>.txt):
#   bench/*.bench.mjs          front-end benchmarks (node; most drive Chromium via the preview)
#   the same peer, shelf, page turn, reader opening, document, comic / FictionBook / fixed-layout,
#                              search, Kindle, look-up and 注音 benchmarks in WebKitGTK
#                              (VELMORA_ENGINE=webkit, Xvfb)
#   build/bench/*              host benchmark binaries (asset answering per request)
#   bench/desktop.sh           the desktop program's cold start (with its steps) and resident memory
#                              with a novel open, against a bare MiniBrowser window, under Xvfb
#   bench/catalogs.sh          the 書庫 screen with a 500-entry feed of a local calibre-server
#   bench/peer.bench.mjs       the engine against the npm package epubjs, in both browsers
# The long ones run on their own: bench/library.sh (a large library's start) and bench/sync.sh
# (synchronisation of 1,000 books against local WebDAV servers).
# Benchmarks are not tests: they report medians against targets and never fail the build.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -d "$BUILD" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)" || exit 1
mkdir -p bench/results
log="bench/results/$(date -u +%Y%m%dT%H%M%SZ).txt"
status=0
{
  echo "# $(date -u) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for f in bench/*.bench.mjs; do
    [ -e "$f" ] || continue
    echo "== $f"
    node "$f" || { echo "$f: FAILED"; status=1; }
  done
  for f in bench/peer.bench.mjs bench/shelf.bench.mjs bench/paginator.bench.mjs bench/reader.bench.mjs bench/documents.bench.mjs bench/fixed-layout.bench.mjs bench/search.bench.mjs bench/mobi.bench.mjs bench/lookup.bench.mjs bench/zhuyin.bench.mjs; do
    echo "== $f in WebKitGTK"
    VELMORA_ENGINE=webkit xvfb-run -a -s "-screen 0 1920x1200x24" node "$f" || { echo "$f in WebKitGTK: FAILED"; status=1; }
  done
  for b in "$BUILD"/bench/*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $b"
    "$b" || { echo "$b: FAILED"; status=1; }
  done
  echo "== bench/desktop.sh"
  BUILD="$BUILD" bench/desktop.sh || { echo "bench/desktop.sh: FAILED"; status=1; }
  echo "== bench/catalogs.sh"
  BUILD="$BUILD" bench/catalogs.sh || { echo "bench/catalogs.sh: FAILED"; status=1; }
} 2>&1 | tee "$log"
echo "results saved in $log"
exit $status
