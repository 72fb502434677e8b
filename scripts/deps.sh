#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Does
# nothing when every package is already there; safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev rapidjson-dev libzstd-dev libdivsufsort-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libx11-dev fonts-liberation2
  googletest libgtest-dev libgmock-dev nginx-light openssl python3 xvfb xdotool x11-apps x11-utils openbox zip pkexec strace
  unzip p7zip-full libarchive-tools default-jdk-headless
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(hyperfine curl aria2 bsdiff xdelta3 zstd time)
fi
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang)
fi
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(imagemagick)
fi

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# minizip before 1.3 (Debian 12 ships 1.1, pkg-config version 1.2.8) takes
# no zip64 size or offset on 64-bit Linux, so archives and entries over 4 GiB
# fail. Debian 13's package has the fix and needs nothing newer than Debian
# 12's libc and zlib; it is fetched through a private apt configuration so the
# system's sources stay as they are.
if ! pkg-config --atleast-version=1.3 minizip 2>/dev/null; then
  echo "installing: libminizip-dev from Debian 13"
  apt_dir=$(mktemp -d)
  trap 'rm -rf "$apt_dir"' EXIT
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  archive=$("$(dirname "$0")/debian-archive.sh")
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" \
    > "$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
  "${sudo_cmd[@]}" apt-get "${apt_options[@]}" update -qq
  (cd "$apt_dir" && "${sudo_cmd[@]}" apt-get "${apt_options[@]}" download -qq \
    libminizip1t64/trixie libminizip-dev/trixie)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "$apt_dir"/libminizip1t64_*.deb "$apt_dir"/libminizip-dev_*.deb >/dev/null
fi
