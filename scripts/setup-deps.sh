#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and quick when everything is present: it asks dpkg first.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libsndfile1-dev libplist-dev
  qt6-base-dev libqt6opengl6-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-present-dev libxcb-randr0-dev libxcb-shape0-dev
  libxcb-xinput-dev
  xvfb xauth openbox libgl1-mesa-dri libegl-mesa0 mesa-utils xdotool x11-apps imagemagick
  locales sox espeak-ng python3 openssl x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale proves that every number we write uses "."
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  echo "setup-deps: generating fr_FR.UTF-8"
  if [ -f /etc/locale.gen ] && grep -q '^# *fr_FR.UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^fr_FR.UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'fr_FR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
