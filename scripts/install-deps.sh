#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing Ostrel needs, and the Russian
# locale ru_RU.UTF-8 that the tests of the user's language run under (the C library's own texts
# follow it). Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5xmlpatterns5-dev qttranslations5-l10n
  libboost-log-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev
  libminizip-dev zlib1g-dev
  libssl-dev openssl libengine-gost-openssl
  libcurl4-openssl-dev
  python3
  xvfb xauth x11-apps x11-utils imagemagick fonts-dejavu-core xdotool curl
  unzip zip 7zip libarchive-tools fastjar xsltproc libxml2-utils chromium acl
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin libfile-mimeinfo-perl
  gir1.2-gtk-4.0 adwaita-icon-theme hicolor-icon-theme locales
  python3-gi python3-nautilus gnupg
  rhash librhash-dev
  ccache
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -print -quit 2>/dev/null)" ]; then
    $sudo apt-get update -qq
  fi
  if ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    # The package lists may be stale: refresh them once and try again.
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# The Russian locale, made from the locales package's sources where the system has it not: named
# in /etc/locale.gen, so that locale-gen keeps it when it makes the system's locales again.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  if grep -q '^# *ru_RU\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $sudo sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^ru_RU\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen >/dev/null
fi
