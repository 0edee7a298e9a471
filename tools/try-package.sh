#!/usr/bin/env bash
# Tries the Debian package as a user of a clean Debian 12 would: makes a fresh minimal system
# with debootstrap (network needed, run as root), installs the .deb there with apt-get (which
# pulls the dependencies dpkg-shlibdeps wrote), starts `velmora` with a book under Xvfb and
# takes a picture of the screen, then purges the package and checks that it left none of its
# files and kept the user's library.
#   tools/try-package.sh [build-package/velmora_*.deb] [WORK_DIR]   -> WORK_DIR/shot.png
set -euo pipefail
cd "$(dirname "$0")/.."
DEB=$(realpath "${1:-$(ls build-package/velmora_*.deb | head -1)}")
WORK=${2:-/tmp/velmora-try}
ROOT="$WORK/root"
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
unmount() { for m in dev/pts dev sys proc; do mountpoint -q "$ROOT/$m" && umount "$ROOT/$m"; done; return 0; }
trap unmount EXIT
if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
  mkdir -p "$WORK"
  debootstrap --variant=minbase bookworm "$ROOT" http://deb.debian.org/debian >"$WORK/debootstrap.log"
fi
mount -t proc proc "$ROOT/proc"
for m in dev dev/pts sys; do mount --bind "/$m" "$ROOT/$m"; done
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp "$DEB" "$ROOT/root/"
cp "tests/fixtures/epub/閒話集.epub" "$ROOT/root/閒話 集.epub"
in_root() { chroot "$ROOT" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash -c "$1"; }
in_root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./root/$(basename "$DEB")" >"$WORK/install.log" 2>&1 \
  || { tail -20 "$WORK/install.log"; echo "FAIL: apt-get install" >&2; exit 1; }
echo "ok: installed: $(in_root 'dpkg-query -W -f="\${Package} \${Version}" velmora'); $(in_root 'velmora --version')"
# Tools of this check only (not the package's): a display and a picture of it.
in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth x11-apps netpbm" >>"$WORK/install.log" 2>&1
in_root 'rm -rf /root/.local/share/net.korvanex.velmora && cd /root && xvfb-run -a -s "-screen 0 1400x900x24" bash -c "velmora \"閒話 集.epub\" 2>/root/velmora.log & p=\$!; sleep 30; xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > /root/shot.png; kill \$p; wait \$p"' \
  || { cat "$ROOT/root/velmora.log"; echo "FAIL: the program did not run until it was ended" >&2; exit 1; }
cp "$ROOT/root/shot.png" "$WORK/shot.png"
[ -e "$ROOT/root/.local/share/net.korvanex.velmora/velmora.lock" ] || { echo "FAIL: no profile was made" >&2; exit 1; }
echo "ok: velmora 閒話 集.epub ran; the screen is in $WORK/shot.png (look at it: the book's first page)"
in_root 'dpkg -L velmora > /root/files.txt && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora' >>"$WORK/install.log" 2>&1
left=$(in_root 'while read -r f; do [ -f "$f" ] && echo "$f"; done < /root/files.txt; true')
[ -z "$left" ] || { echo "FAIL: purge left: $left" >&2; exit 1; }
[ -d "$ROOT/root/.local/share/net.korvanex.velmora" ] || { echo "FAIL: the purge removed the user's library" >&2; exit 1; }
echo "ok: purged: none of its files left, the user's library kept"
