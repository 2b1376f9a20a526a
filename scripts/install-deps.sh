#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Safe to run again: packages already present are left alone.
# `file` and `dpkg-dev` (dpkg-shlibdeps) are what cpack needs to build the Debian package.
# Tried on Debian 12 and Debian 13 (README.md, "Supported Debian releases").
set -euo pipefail

# The sanitizer runtime of the release's clang (Debian 12: 14, Debian 13: 19): that of the
# clang installed, else of the clang the release's `clang` package brings; the package
# that follows the release's clang when apt knows neither yet (no package lists).
clang_rt_package() {
  local major=""
  if command -v clang >/dev/null; then
    major=$(clang --version | sed -n '1s/.*clang version \([0-9][0-9]*\)\..*/\1/p')
  fi
  if [ -z "$major" ]; then
    major=$( (apt-cache depends clang 2>/dev/null || true) |
      sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | sed -n 1p)
  fi
  if [ -n "$major" ]; then
    echo "libclang-rt-$major-dev"
  else
    echo "libclang-rt-dev"
  fi
}

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 qt6-serialport-dev
  libgtest-dev libgmock-dev
  dbus dbus-bin python3 python3-dbus python3-gi
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
  clang clang-format "$(clang_rt_package)" libmodbus-dev
  file dpkg-dev
  qt6-multimedia-dev libfluidsynth-dev fluid-soundfont-gm fonts-liberation
  libsqlite3-dev sqlite3
  qt6-charts-dev libqt6opengl6-dev
  mosquitto libmosquitto-dev python3-paho-mqtt openssl
  libqt6sql6-sqlite libqt6sql6-psql postgresql
  poppler-utils
)

# Installed packages with the names they provide: a package that a release folds into
# another (Debian 13's qt6-base-dev provides libqt6opengl6-dev) is present too.
installed=" $(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^.i/ {
    printf "%s ", $2
    n = split($3, provided, /, */)
    for (i = 1; i <= n; i++) { sub(/ .*/, "", provided[i]); printf "%s ", provided[i] }
  }') "

missing=()
for p in "${packages[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root (or with sudo) to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
