#!/usr/bin/env bash
# Installs every Debian package VOREN needs to build, run and test. Idempotent.
# xdg-utils with mupdf (and the desktop and MIME databases they register in)
# open the manuals of the Help menu.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libqt6openglwidgets6
  qt6-charts-dev qt6-datavisualization-dev qt6-declarative-dev libqt6svg6
  libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri
  xvfb xauth xfonts-base fonts-dejavu-core libx11-dev valgrind
  zlib1g-dev libjpeg-dev
  libxml2-utils unrtf
  locales
  lld gcc-multilib g++-multilib
  dcmtk python3-pydicom python3-numpy
  clang libomp-dev plastimatch dicom3tools
  fonts-liberation poppler-utils
  xdg-utils mupdf desktop-file-utils shared-mime-info file
  stress-ng
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# A comma-decimal locale for the locale-independence tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
