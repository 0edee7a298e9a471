#!/usr/bin/env bash
# Builds what is needed and opens the reader (arguments go to the program: ./run.sh 書.epub).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target velmora
exec build/velmora "$@"
