#!/usr/bin/env bash
# The Windows builds' toolchain, Wine, libraries and packaging tools (wixl
# and msitools for the installer, osslsigncode for signatures).
#   scripts/deps-windows.sh [TARGET...]   default: x86_64-w64-mingw32 i686-w64-mingw32
# Debian ships only zlib for mingw; OpenSSL, curl, minizip, zstd, libdivsufsort
# and googletest are built from Debian's source packages as static libraries.
# Each build is cached outside the tree under <target>/<package>-<version>-<hash>
# (hash of the package's build steps and the toolchain files), so only new
# steps or a new source version build again. The libraries of a target and
# the RapidJSON headers are gathered in <cache>/<target>/sysroot, where the
# toolchain files look for them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86_64-w64-mingw32 i686-w64-mingw32)
cache=${LAUNCHER_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/launcher-windows-deps}
jobs=${JOBS:-2}

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 libz-mingw-w64-dev
  wine64 wine dpkg-dev make perl cmake ninja-build rapidjson-dev
  msitools wixl osslsigncode
)
"$root/scripts/install-packages.sh" "${packages[@]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Source packages through a private apt configuration: the machine's own
# archive, with deb-src entries for this release and, for minizip 1.3
# (zip64), the next one.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/src"
archive=$("$root/scripts/debian-archive.sh")
{
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive bookworm main"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main"
} > "$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "APT::Sandbox::User=root")
"${sudo_cmd[@]}" apt-get "${apt_options[@]}" update -qq

# Prints the .dsc file name that apt would fetch for a source spec.
dsc_of() {
  apt-get "${apt_options[@]}" source --print-uris "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2; exit }'
}

# Fetches and unpacks a source package into $cache/src/<name>-<version> once
# and prints the version. When the archive no longer holds the newest
# Debian revision of the upstream version its index names, an earlier
# revision of the same upstream version is taken.
fetch_source() {
  local spec=$1 name=${1%%/*} dsc first candidate version tried=" "
  first=$(dsc_of "$spec")
  [ -n "$first" ] || { echo "deps-windows.sh: no source package $spec" >&2; return 1; }
  local upstream=${first#*_}
  upstream=${upstream%-*}
  for candidate in "$spec" $(apt-cache "${apt_options[@]}" showsrc "${first%%_*}" 2>/dev/null |
                             awk -v p="${first%%_*}" '/^Version:/ { print p "=" $2 }' | sort -urV); do
    dsc=$(dsc_of "$candidate")
    version=${dsc#*_}
    version=${version%.dsc}
    [ "${version%-*}" = "$upstream" ] || continue
    case $tried in *" $version "*) continue ;; esac
    tried+="$version "
    if [ ! -f "$cache/src/$name-$version/.unpacked" ]; then
      local download=$cache/src/download-$name
      rm -rf "$download" "$cache/src/$name-$version"
      mkdir -p "$download"
      if ! (cd "$download" && apt-get "${apt_options[@]}" source -d -qq "$candidate" > apt.log 2>&1); then
        # apt's lines carry the archive's address, which logs do not need.
        echo "deps-windows.sh: cannot download $name $version:" >&2
        sed -e 's|[a-z]*://[^/ ]*|<archive>|g' -e 's/ *\[IP: [^]]*\]//' "$download/apt.log" >&2
        continue
      fi
      dpkg-source --no-check -x "$download/$dsc" "$cache/src/$name-$version" >&2 || continue
      rm -rf "$download" "$cache/src/${dsc%%_*}_"*
      touch "$cache/src/$name-$version/.unpacked"
    fi
    echo "$version"
    return 0
  done
  echo "deps-windows.sh: cannot fetch source package $spec" >&2
  return 1
}

build_openssl() {  # source prefix target
  local system=mingw
  [ "$3" = x86_64-w64-mingw32 ] && system=mingw64
  cd "$1"
  # Debian's pic patch makes the 32-bit x86 assembly address through an ELF
  # GOT, which a PE object cannot represent.
  patch -R -p1 < debian/patches/pic.patch
  # What the launcher and libcurl do not use stays out: a third less to build.
  ./Configure "$system" --cross-compile-prefix="$3-" --prefix="$2" --libdir=lib \
    no-shared no-tests no-engine no-dso no-legacy no-comp no-ssl3 no-dtls no-srp no-idea no-mdc2 no-rc5 \
    no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-whirlpool no-gost no-cms no-cmp no-ts no-ct \
    no-ec2m no-scrypt no-siphash
  make -j"$jobs" build_libs
  make install_dev
}

build_curl() {  # source prefix target
  local sysroot=$cache/$3/sysroot
  cd "$1"
  # The configure script and Makefile.in files are upstream's (maintainer
  # mode is off, so they are not made again): Debian's patches to the build
  # files, which rename the library for its GnuTLS and NSS flavours, do not
  # reach this build, and autoreconf, which costs more than building the
  # library, is not run.
  ./configure --host="$3" --prefix="$2" --disable-shared --enable-static \
    --with-openssl="$sysroot" --with-zlib="/usr/$3" --with-schannel=no \
    --enable-http --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp \
    --disable-gopher --disable-mqtt --disable-smb --disable-manual --disable-docs \
    --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 \
    --without-librtmp --without-libssh2 --without-ca-bundle --without-ca-path \
    LIBS="-lcrypt32 -lws2_32 -lbcrypt -luser32 -ladvapi32"
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
}

cmake_build() {  # source-dir prefix target cmake-options...
  local source=$1 prefix=$2 target=$3
  shift 3
  rm -rf "$source/_build"
  cmake -S "$source" -B "$source/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$source/_build" -j "$jobs"
  cmake --install "$source/_build"
}

build_libzstd() {
  cmake_build "$1/build/cmake" "$2" "$3" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
}

build_libdivsufsort() {
  cmake_build "$1" "$2" "$3" -DBUILD_EXAMPLES=OFF -DCMAKE_POLICY_VERSION_MINIMUM=3.5
}

build_googletest() {
  cmake_build "$1" "$2" "$3" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# minizip has no build of its own worth cross-compiling: its zip and unzip
# sources become one static library next to mingw's zlib.
build_minizip() {  # source prefix target version
  local dir=$1 objects=()
  [ -f "$dir/unzip.c" ] || dir=$1/contrib/minizip
  mkdir -p "$2/lib/pkgconfig" "$2/include/minizip" "$1/_build"
  for file in ioapi.c unzip.c zip.c iowin32.c; do
    "$3-gcc-posix" -O2 -I"/usr/$3/include" -c "$dir/$file" -o "$1/_build/${file%.c}.o"
    objects+=("$1/_build/${file%.c}.o")
  done
  rm -f "$2/lib/libminizip.a"
  "$3-ar" rcs "$2/lib/libminizip.a" "${objects[@]}"
  cp "$dir"/{ioapi.h,unzip.h,zip.h,iowin32.h} "$2/include/minizip/"
  local upstream=${4%%-*}
  upstream=${upstream##*really}
  upstream=${upstream%%.dfsg*}
  cat > "$2/lib/pkgconfig/minizip.pc" <<EOF
prefix=$2
Name: minizip
Description: zip and unzip on top of zlib
Version: $upstream
Cflags: -I\${prefix}/include/minizip
Libs: -L\${prefix}/lib -lminizip -L/usr/$3/lib -l:libz.a
EOF
}

# What a package's build depends on besides its source: its steps and, for
# the CMake builds, the toolchain files.
build_steps() {
  declare -f "build_$1"
  if declare -f "build_$1" | grep -q cmake_build; then
    declare -f cmake_build
    cat "$root"/cmake/toolchain-*.cmake
  fi
}

for target in "${targets[@]}"; do
  sources=(openssl/bookworm curl/bookworm libzstd/bookworm libdivsufsort/bookworm minizip/trixie)
  # The tests are built for the target that runs them here; a PE32 program
  # cannot run on these machines.
  [ "$target" = i686-w64-mingw32 ] || sources+=(googletest/bookworm)
  # Gathered anew from the cached builds, so it holds exactly this run's
  # versions; curl's configure finds OpenSSL there, so it grows as it goes.
  sysroot=$cache/$target/sysroot
  rm -rf "$sysroot"
  mkdir -p "$sysroot" "$cache/build/$target"
  for spec in "${sources[@]}"; do
    name=${spec%%/*}
    version=$(fetch_source "$spec") || exit 1
    hash=$(build_steps "$name" | sha256sum | cut -c1-12)
    prefix=$cache/$target/$name-$version-$hash
    if [ ! -f "$prefix/.built" ]; then
      echo "building $name $version for $target"
      start=$SECONDS
      rm -rf "$prefix" "$cache/build/$target/$name"
      cp -a "$cache/src/$name-$version" "$cache/build/$target/$name"
      # In the background so that errexit holds inside the build steps.
      (build_"$name" "$cache/build/$target/$name" "$prefix" "$target" "$version") \
        > "$cache/build/$target/$name.log" 2>&1 &
      wait $! || { tail -n 40 "$cache/build/$target/$name.log" >&2; exit 1; }
      rm -rf "$cache/build/$target/$name"
      touch "$prefix/.built"
      echo "built $name for $target in $((SECONDS - start)) s"
    fi
    cp -a "$prefix"/. "$sysroot"/
  done
  rm -f "$sysroot/.built"
  cp -a /usr/include/rapidjson "$sysroot/include/"
done
echo "Windows dependencies ready in $cache"
