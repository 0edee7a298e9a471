#!/usr/bin/env bash
# Builds everything and runs every test: host unit tests (also under ASan/UBSan), front-end
# unit tests under node, browser tests in Chromium and WebKitGTK, the type check and the host
# smoke test. Warnings are errors here; the host is also built once with Clang, so a second
# compiler keeps the code honest.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON
cmake --build build -j"$(nproc)"
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-clang -j"$(nproc)"
ctest --test-dir build --output-on-failure "$@"
