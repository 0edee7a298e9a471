#!/usr/bin/env bash
# The 書庫 screen with a large catalog, in the real program (WebKitGTK) under Xvfb: calibre-server
# on 127.0.0.1 over the test books and BOOKS generated ones, serving 500 entries a page. The feed
# "By Title" is opened RUNS times: from its answer's arrival to parsed and the first screen painted
# (target ≤ 300 ms) and to that screen's covers loaded through the host; then the whole list is
# scrolled through (the second page loaded on the way), a wheel step a frame: the longest gap
# between animation frames (target ≤ 50 ms), beside the floor of the same scroll through as many
# plain boxes in the same window. Steps in bench/catalogs/ (each run after lib.js).
# Usage: bench/catalogs.sh [BOOKS=500] [RUNS=5]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build}" && pwd)
BOOKS=${1:-500} RUNS=${2:-5}
# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_BENCH_IN_XVFB "$0" "$BOOKS" "$RUNS"
WORK=$(mktemp -d)
SERVER=
cleanup() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; fi
  remove_work "$WORK"
}
trap cleanup EXIT
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"
"$ROOT/tests/host/catalog/library.sh" "$WORK/lib" "$BOOKS" >/dev/null
"$ROOT/tests/host/catalog/serve.sh" "$WORK/lib" --port-file "$WORK/port" -- --max-opds-items 500 --max-opds-ungrouped-items 500 >/dev/null & SERVER=$!
for _ in $(seq 300); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "bench/catalogs.sh: calibre-server did not start" >&2; exit 1; }
printf '{"url": "http://127.0.0.1:%s/opds", "runs": %s}\n' "$(cat "$WORK/port")" "$RUNS" >"$WORK/server.json"
mkdir -p "$WORK/steps"
for step in "$ROOT"/bench/catalogs/b*.js; do cat "$ROOT/bench/catalogs/lib.js" "$step" >"$WORK/steps/$(basename "$step")"; done
XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config" \
  "$BUILD/velmora-smoke" --out "$WORK/out" --timeout 900 --prelude "$ROOT/tests/host/smoke/prelude.js" \
  --attach server.json="$WORK/server.json" "$WORK"/steps/b*.js >"$WORK/steps.out"
node - "$WORK/steps.out" <<'JS'
const lines = require('node:fs').readFileSync(process.argv[2], 'utf8').split('\n');
const steps = {};
for (const line of lines) {
  const m = /^step (\S+): (ok|FAILED) (.*)$/.exec(line);
  if (!m) continue;
  if (m[2] !== 'ok') { console.error(`${m[1]} failed: ${m[3]}`); process.exit(1); }
  steps[m[1].replace(/\.js$/, '')] = JSON.parse(m[3]);
}
const o = steps['b20-open'], s = steps['b30-scroll'];
const f = x => x.toFixed(1);
console.log(`catalog feed of ${o.entries} entries, arrival to parsed and first screen painted: median ${f(o.drawnMedian)} ms (target ≤ 300 ms; runs ${o.drawn.map(f).join(', ')})`);
console.log(`catalog feed of ${o.entries} entries, arrival to the first screen's covers loaded: median ${f(o.coveredMedian)} ms (runs ${o.covered.map(f).join(', ')})`);
console.log(`catalog scroll through ${s.cards} cards (${s.frames} frames, ${f(s.seconds)} s): longest frame ${f(s.longest)} ms (target ≤ 50 ms); p95 ${f(s.p95)} ms, median ${f(s.median)} ms, ${s.over50} frames over 50 ms`);
const p = steps['b40-floor'];
console.log(`floor, the same scroll through as many plain boxes: longest frame ${f(p.longest)} ms; p95 ${f(p.p95)} ms, median ${f(p.median)} ms, ${p.over50} of ${p.frames} frames over 50 ms (catalog / floor: median ${(s.median / p.median).toFixed(2)}, p95 ${(s.p95 / p.p95).toFixed(2)})`);
JS
