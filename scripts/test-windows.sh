#!/usr/bin/env bash
# The Windows part of the test command: builds both Windows targets with
# their installer packages, signed, checks the i686 programs and package
# (which cannot run here: no 32-bit x86 emulation) and runs the x86_64 suite
# under wine64 in a Wine prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps-windows.sh

# Both builds sign their programs and installer packages with a throwaway
# certificate under a root of its own, made once per tree; the suites verify
# the signatures against that chain.
codesign=$PWD/build-windows-codesign
if [ ! -f "$codesign/chain.pem" ]; then
  mkdir -p "$codesign"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$codesign/root.key" -out "$codesign/root.pem" -days 3650 \
    -subj "/CN=Launcher test root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$codesign/key.pem" -out "$codesign/sign.csr" \
    -subj "/CN=Launcher test publisher" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    > "$codesign/sign.ext"
  openssl x509 -req -in "$codesign/sign.csr" -CA "$codesign/root.pem" -CAkey "$codesign/root.key" \
    -CAcreateserial -days 3650 -extfile "$codesign/sign.ext" -out "$codesign/sign.pem" 2>/dev/null
  cat "$codesign/sign.pem" "$codesign/root.pem" > "$codesign/chain.pem"
fi
sign=(-DLAUNCHER_CODESIGN_CERT="$codesign/chain.pem" -DLAUNCHER_CODESIGN_KEY="$codesign/key.pem")

cmake --preset windows-i686 "${sign[@]}"
cmake --build --preset windows-i686
ctest --preset windows-i686

cmake --preset windows-x86_64 "${sign[@]}"
cmake --build --preset windows-x86_64
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/launcher-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
# Programs under test open no window on the caller's display; the tests that
# want one start their own X server.
unset DISPLAY
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
# The prefix's first start takes many seconds, and so does every start of
# a program while no Wine server runs: the server is made once and kept.
/usr/lib/wine/wine64 wineboot --init
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p
# Wine's own services start with the first program a server runs and keep
# the standard handles they inherit; started here on /dev/null, they hold no
# test's output pipe open after the test ends.
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
ctest --preset windows-x86_64
