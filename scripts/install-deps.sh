#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fixtures need; only what is missing.
set -euo pipefail
PKGS=(g++ cmake pkg-config make
      libpcre2-dev libzip-dev libexpat1-dev libxlsxwriter-dev nlohmann-json3-dev libgtest-dev
      python3 python3-xlwt python3-xlsxwriter zip unzip
      chromium fonts-noto-cjk  # the report is also checked once in a real, headless browser
      libreoffice-calc-nogui poppler-utils)  # the workbooks are printed to PDF once and their pages read
# The desktop window needs GTK and WebKitGTK only once its sources exist.
if [ "${QUORVIX_GUI:-ON}" = "ON" ] && [ -f "$(dirname "$0")/../src/shell/app_webview.cpp" ]; then
  # rsvg-convert draws the icon; dpkg-dev lets cpack work out the .deb's library dependencies;
  # pdftotext reads the printed report back.
  PKGS+=(libgtk-3-dev libwebkit2gtk-4.1-dev xvfb librsvg2-bin dpkg-dev poppler-utils)
fi
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
