#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: system packages when any
# is missing (as root, or through sudo), then the npm packages from package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential clang libclang-rt-14-dev cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libbrotli-dev libssl-dev
  libgtest-dev googletest
  nlohmann-json3-dev
  chromium webkit2gtk-driver xvfb xauth xdotool x11-utils openbox fonts-noto-cjk
  dbus-daemon dbus-bin xdg-utils shared-mime-info file
  desktop-file-utils appstream lintian dpkg-dev libglib2.0-bin man-db
  rclone apache2-bin apache2-utils gnome-keyring python3
  calibre
)
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
