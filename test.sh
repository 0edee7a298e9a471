#!/usr/bin/env bash
# Builds everything and runs every test: host unit tests (also under ASan/UBSan), front-end
# unit tests under node, browser tests in Chromium, the type check and the host smoke test.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure "$@"
