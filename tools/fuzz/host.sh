#!/usr/bin/env bash
# Fuzzes the host's request answering (path decoding, lookup, headers, navigation policy)
# with libFuzzer under AddressSanitizer and UBSan for the given number of seconds (default
# 600), then prints one summary line. Builds the opt-in target in build-fuzz/ with Clang.
#   tools/fuzz/host.sh [SECONDS]
# A crash, a broken invariant or an input slower than 5 s stops the run; libFuzzer saves the
# input as build-fuzz/fuzz/crash-* / timeout-* (replay: build-fuzz/fuzz/velmora-serve-fuzz FILE).
set -uo pipefail
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-600}
BUILD=${BUILD:-build-fuzz}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$BUILD" --target velmora-serve-fuzz -j"${JOBS:-2}" || exit 1
corpus="$BUILD/fuzz/corpus"
mkdir -p "$corpus"
log="$BUILD/fuzz/serve-fuzz.log"
# The grown corpus is kept between runs; the seeds in tools/fuzz/host-seeds start it.
(cd "$BUILD/fuzz" && ./velmora-serve-fuzz -max_total_time="$SECONDS_TO_RUN" -timeout=5 \
   -max_len=4096 -print_final_stats=1 corpus "$OLDPWD/tools/fuzz/host-seeds") >"$log" 2>&1
status=$?
runs=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
secs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*')
crashes=$(grep -c 'ERROR: AddressSanitizer\|runtime error\|invariant broken\|deadly signal' "$log")
hangs=$(grep -c 'ERROR: libFuzzer: timeout' "$log")
echo "host request answering: ${runs:-?} inputs in ${secs:-?} s, crashes: $crashes, hangs (> 5 s): $hangs, exit $status (log: $log)"
[ "$status" -eq 0 ] || { tail -40 "$log"; exit 1; }
