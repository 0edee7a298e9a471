#!/usr/bin/env bash
# Cold start of the desktop host under Xvfb: from launching the process to the start page's
# first paint, with a new empty profile each run (reported, no target). Usage: bench/host-start.sh [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
RUNS=${1:-3}
if [ -z "${VELMORA_BENCH_IN_XVFB:-}" ]; then
  export VELMORA_BENCH_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$RUNS"
fi
times=()
nav=()
for _ in $(seq 1 "$RUNS"); do
  WORK=$(mktemp -d)
  start=$(date +%s%3N)
  out=$(XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" \
        "$BUILD/velmora-smoke" --out "$WORK/out" --first-paint "$start" 2>/dev/null | grep 'first paint' || true)
  for _ in 1 2 3 4 5; do rm -rf "$WORK" 2>/dev/null && break; sleep 0.5; done
  ms=$(sed -n 's/.*first paint: \([0-9-]*\) ms.*/\1/p' <<<"$out")
  nav+=("$(sed -n 's/.*navigation began at \([0-9-]*\) ms.*/\1/p' <<<"$out")")
  [ -n "$ms" ] || { echo "host cold start: FAILED ($out)"; exit 1; }
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')
echo "host cold start to first paint (Xvfb, new profile): median ${median} ms (runs: ${times[*]} ms; page navigation began at ${nav[*]} ms; reported, no target)"
