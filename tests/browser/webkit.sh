#!/usr/bin/env bash
# The layout-dependent browser tests in WebKitGTK (VELMORA_ENGINE=webkit, see webkit.mjs), the
# same files that run in Chromium, under Xvfb. Add a file to FILES to run it here as well.
# Usage: tests/browser/webkit.sh [FILE...]   (default: FILES)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"

FILES=(
  paginator view reader typeset marginals fonts epub-books entities fixed-layout search annotations
  mobi-books vertical-ink sample-takeover
  lookup note-cards
  zhuyin
)

# shellcheck source=tests/host/common.sh
. "$ROOT/tests/host/common.sh"
run_in_xvfb VELMORA_WEBKIT_IN_XVFB "$0" "$@"

if [ $# -eq 0 ]; then
  set -- "${FILES[@]/#/tests/browser/}"
  set -- "${@/%/.test.mjs}"
fi
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is missing: run tools/install-deps.sh" >&2; exit 1; }
export VELMORA_ENGINE=webkit
exec node --test --test-concurrency=1 "$@"
