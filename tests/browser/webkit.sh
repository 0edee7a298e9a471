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

# The spec reporter lists the failing tests, with their files, at the end of its output.
# WebDriver sessions of WebKitGTK fail now and then for reasons of their own (one failure in CI
# in some twenty runs, not seen again in three runs here): a file with a failing test is run once
# more, and the run passes only if it then passes whole. Both outcomes are printed.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if node --test --test-concurrency=1 --test-reporter=spec "$@" 2>&1 | tee "$log"; then
  exit 0
fi
mapfile -t failed < <(sed -n 's/^test at \(.*\.test\.mjs\):[0-9]*:[0-9]*$/\1/p' "$log" | sort -u)
if [ ${#failed[@]} -eq 0 ]; then
  echo "webkit: the run failed outside any test file" >&2
  exit 1
fi
echo "webkit: failed in ${failed[*]}; running these files once more"
if node --test --test-concurrency=1 --test-reporter=spec "${failed[@]}"; then
  echo "webkit: FLAKY: ${failed[*]} failed once and passed when run again"
  exit 0
fi
exit 1
