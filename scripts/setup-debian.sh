#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian machine, only when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  libgtkmm-3.0-dev fonts-bebas-neue
  libssl-dev openssl osslsigncode
  g++-mingw-w64-x86-64-posix wine64 wine
  xvfb xdotool x11-utils imagemagick libx11-dev libxfixes-dev
  nginx-light curl procps locales unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The signature corpus compares our verdicts with osslsigncode 2.7 or later (time stamps
# and verification as it does them today); bookworm itself has 2.5, its backports 2.9.
have=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)
if ! dpkg --compare-versions "${have:-0}" ge 2.7 && grep -q '^VERSION_CODENAME=bookworm' /etc/os-release; then
  echo "Installing osslsigncode from bookworm-backports"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -t bookworm-backports osslsigncode >/dev/null
fi

# Regional settings with a decimal comma and a thousands separator, for the tests of
# version-number text under a user's numeric locale.
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 and en_US.UTF-8 locales"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO sed -i -E 's/^# *(de_DE.UTF-8 UTF-8|en_US.UTF-8 UTF-8)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
