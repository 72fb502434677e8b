#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Does
# nothing when every package is already there; safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libminizip-dev rapidjson-dev libzstd-dev libdivsufsort-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libx11-dev fonts-liberation2
  googletest libgtest-dev libgmock-dev nginx-light openssl python3 xvfb xdotool x11-apps zip
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(hyperfine curl unzip libarchive-tools bsdiff xdelta3 zstd time)
fi
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang)
fi
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(imagemagick)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
