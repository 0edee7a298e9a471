#!/usr/bin/env bash
# The desktop metadata as installed (ctest: desktop_metadata). Installs the build into a
# temporary DESTDIR and checks it with the tools the desktop and Debian use: the desktop
# entry (desktop-file-validate), the software centre entry (appstreamcli, offline), the
# file types (a MIME database built from the system's definitions and ours, asked through
# GIO for sample files), the manual page (man, as lintian runs it) and the changelog's
# version. Needs no display and no network.
#   tests/packaging/validate.sh BUILD_DIR DEBIAN_VERSION
set -euo pipefail
build=$1 deb_version=$2
id=net.korvanex.velmora
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log"
usr="$tmp/root/usr" share="$tmp/root/usr/share"

# Everything the package holds is there, configured, and nothing a staged installation must
# leave to the system (the caches the desktop's tools write) came with it.
expected=(bin/velmora "share/applications/$id.desktop" "share/mime/packages/$id.xml"
  "share/metainfo/$id.metainfo.xml" share/man/man1/velmora.1.gz
  share/doc/velmora/copyright share/doc/velmora/changelog.Debian.gz)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do [ -s "$usr/$f" ] || fail "not installed: $f"; done
[ -x "$usr/bin/velmora" ] || fail "bin/velmora is not executable"
unexpected=$(cd "$usr" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$unexpected" ] || fail "installed but not expected: $unexpected"
if grep -l '@[A-Z_]*@' "$share/applications/$id.desktop" "$share/metainfo/$id.metainfo.xml" \
    <(zcat "$usr/share/man/man1/velmora.1.gz"); then
  fail "a placeholder was left unconfigured"
fi

# The desktop entry: no errors and no warnings.
out=$(desktop-file-validate "$share/applications/$id.desktop" 2>&1) || true
[ -z "$out" ] || fail "desktop-file-validate: $out"

# The software centre entry: no errors and no warnings (infos are allowed: the untranslated
# texts are Chinese, which the validator's capitalisation hints cannot apply to).
out=$(appstreamcli validate --no-net --no-color "$share/metainfo/$id.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate failed"
if grep -E '^[EW]: ' <<<"$out"; then fail "appstreamcli validate reported the lines above"; fi
# Each screenshot it names is in packaging/screenshots/ (the files published at those
# addresses), at the size it states.
shots="$(dirname "$0")/../../packaging/screenshots"
while read -r width height url; do
  png="$shots/$(basename "$url")"
  if [ ! -f "$png" ]; then fail "screenshot missing: $png"; continue; fi
  file -b "$png" | grep -q "^PNG image data, $width x $height," ||
    fail "$png is not a $width x $height PNG: $(file -b "$png")"
done < <(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">\([^<]*\)</image>.*|\1 \2 \3|p' \
  "$share/metainfo/$id.metainfo.xml")
grep -q '<image ' "$share/metainfo/$id.metainfo.xml" || fail "the metainfo names no screenshot"

# The file types: the system's definitions with ours, in a database of our own.
mime="$tmp/mime/share/mime"
mkdir -p "$mime/packages" "$tmp/home"
cp /usr/share/mime/packages/freedesktop.org.xml "$share/mime/packages/$id.xml" "$mime/packages/"
out=$(XDG_DATA_DIRS="$tmp/mime/share" XDG_DATA_HOME="$tmp/home" update-mime-database "$mime" 2>&1) ||
  fail "update-mime-database failed"
[ -z "$out" ] || fail "update-mime-database: $out"
# Every type the desktop entry offers to open is one the database knows (a misspelt type
# would silently never match a file).
mime_line=$(grep '^MimeType=' "$share/applications/$id.desktop")
IFS=';' read -r -a types <<<"${mime_line#MimeType=}"
for t in "${types[@]}"; do
  grep -qxF "$t" "$mime/types" || fail "desktop entry lists an unknown type: $t"
done
# Sample files whose names alone decide: an old Kindle book (MOBI header), a zipped
# FictionBook whose member is not named *.fb2 (so the content rules cannot tell), and the
# neighbours our definitions must not take over.
samples="$tmp/samples"
mkdir -p "$samples"
{ head -c 60 /dev/zero; printf 'BOOKMOBI'; head -c 200 /dev/zero; } >"$samples/book.azw"
cp "$samples/book.azw" "$samples/book.azw3"
cp "$samples/book.azw" "$samples/book.mobi"
{ printf 'PK\003\004'; head -c 26 /dev/zero; printf 'content.xml<FictionBook/>'; } >"$samples/book.fbz"
cp "$samples/book.fbz" "$samples/book.fb2.zip"
check_type() {
  local got
  got=$(env -i PATH="$PATH" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home" \
    XDG_DATA_DIRS="$tmp/mime/share" GIO_USE_VFS=local \
    gio info -a standard::content-type "$samples/$1" | sed -n 's/^ *standard::content-type: //p')
  [ "$got" = "$2" ] || fail "$1 resolves to '$got', not $2"
}
check_type book.azw application/vnd.amazon.ebook
check_type book.fbz application/x-zip-compressed-fb2
check_type book.azw3 application/vnd.amazon.mobi8-ebook
check_type book.mobi application/x-mobipocket-ebook
check_type book.fb2.zip application/x-zip-compressed-fb2

# The manual page: no warnings from man and groff, run as lintian runs it.
out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$usr/share/man/man1/velmora.1.gz" 2>&1 >/dev/null) || true
[ -z "$out" ] || fail "man --warnings: $out"

# The changelog's latest entry is the version being packaged (a new version needs its entry).
zcat "$usr/share/doc/velmora/changelog.Debian.gz" >"$tmp/changelog"
got=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[ "$got" = "$deb_version" ] || fail "changelog.Debian is at $got, the package at $deb_version"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "desktop metadata: all checks passed"
