#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-package/ with warnings as errors and
# Debian's hardening flags, the program and its installed documents, then cpack -G DEB, then
# lintian on the .deb. Fails on any lintian error; prints the rest of what lintian says.
#   tools/package.sh                       -> build-package/velmora_<version>-1_<arch>.deb
#   apt-get install ./build-package/velmora_*.deb
#
# What lintian still says (also with --pedantic), and why it stays:
#   W initial-upload-closes-no-bugs: the first changelog entry closes no "intent to package"
#     bug, which only a package uploaded to Debian itself would have.
#   I spelling-error-in-binary (today GaRd, NAm, TEh, Yur, afE): chance runs of letters in the
#     compressed front end compiled into the program, not words of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-package

# Debian's build flags (stack protector, _FORTIFY_SOURCE, format checks, RELRO and BIND_NOW,
# paths in the binary relative to the source) without -g: the package is stripped and no
# debug-symbol package is made. The Release build's own -O3 comes after their -O2.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CFLAGS=${CFLAGS//-g /} CXXFLAGS=${CXXFLAGS//-g /}
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS

# Only what the package holds is built: the program and the gzipped documents (cpack's
# installation would otherwise build every target first, the tests included).
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build "$BUILD" -j"$(nproc)" --target velmora velmora_package_docs
rm -f "$BUILD"/velmora_*.deb
(cd "$BUILD" && cpack -G DEB)

deb=$(ls "$BUILD"/velmora_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# lintian exits non-zero on errors; keep its output to report everything it said.
report="$BUILD/lintian.txt"
status=0
lintian --display-info --tag-display-limit 0 "$deb" >"$report" 2>&1 || status=$?
cat "$report"
if grep -q '^E: ' "$report" || [ "$status" -ne 0 ]; then
  echo "lintian found errors in $deb" >&2
  exit 1
fi
echo "lintian: no errors ($(grep -c '^W: ' "$report" || true) warnings, $(grep -c '^I: ' "$report" || true) infos)"
