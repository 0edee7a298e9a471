#!/usr/bin/env bash
# A large library in the real program under Xvfb: imports BOOKS generated books of MB megabytes
# (plain text, every tenth an EPUB), restarts on the same profile and reports the time from
# launching the program to the drawn shelf; then the same start with RECORDS seeded records
# (target ≤ 2 s at 10,000). Long: not part of bench/run.sh.
# Usage: bench/library.sh [BOOKS=1000] [MB=1.5] [RECORDS=10000]   (BOOKS=0 or RECORDS=0 skips that phase)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
BOOKS=${1:-1000} MB=${2:-1.5} RECORDS=${3:-10000}
if [ -z "${VELMORA_BENCH_IN_XVFB:-}" ]; then
  export VELMORA_BENCH_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$BOOKS" "$MB" "$RECORDS"
fi
STEPS="$ROOT/bench/library"
run() { # PROFILE SETTINGS STEP...
  local profile=$1 settings=$2; shift 2
  local setup; setup=$(mktemp --suffix=.js)
  echo "await waitFor(() => window.__velmora, 'the page'); localStorage.setItem('benchLibrary', '$settings'); return 1;" > "$setup"
  XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" "$BUILD/velmora-smoke" --out "$profile/out" \
    --timeout 7200 --prelude "$ROOT/tests/host/smoke/prelude.js" \
    --attach book.epub="$ROOT/tests/fixtures/epub/閒話集.epub" "$setup" "$@"
  rm -f "$setup"
}
start_to_shelf() { # PROFILE: launches the program on the profile three times, prints the median
  local profile=$1 times=() t0 out at
  for _ in 1 2 3; do
    t0=$(date +%s%3N)
    out=$(XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" "$BUILD/velmora-smoke" --out "$profile/out" \
      --timeout 600 --prelude "$ROOT/tests/host/smoke/prelude.js" "$STEPS/30-shelf-drawn.js")
    at=$(sed -n 's/.*"drawnAt":\([0-9]*\).*/\1/p' <<<"$out")
    books=$(sed -n 's/.*"books":\([0-9]*\).*/\1/p' <<<"$out")
    times+=("$((at - t0))")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
  echo "$median ms for $books books (runs: ${times[*]} ms)"
}
for phase in library records; do
  if { [ "$phase" = library ] && [ "$BOOKS" = 0 ]; } || { [ "$phase" = records ] && [ "$RECORDS" = 0 ]; }; then continue; fi
  WORK=$(mktemp -d)
  if [ "$phase" = library ]; then
    out=$(run "$WORK" "{\"count\":$BOOKS,\"mb\":$MB,\"epub\":true}" "$STEPS/10-fill.js")
    echo "import of $BOOKS books of $MB MB: $(grep -o '{.*"added.*' <<<"$out" | tail -1); profile $(du -sh "$WORK/data" | cut -f1)"
    echo "library start to drawn shelf after restart: $(start_to_shelf "$WORK") (reported)"
  else
    run "$WORK" "{\"records\":$RECORDS}" "$STEPS/20-seed-records.js" > /dev/null
    echo "library start to drawn shelf: median $(start_to_shelf "$WORK") (target ≤ 2000 ms at 10,000 records)"
  fi
  for _ in 1 2 3 4 5; do rm -rf "$WORK" 2>/dev/null && break; sleep 0.5; done
done
