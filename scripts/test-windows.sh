#!/usr/bin/env bash
# The Windows part of the test command: builds both Windows targets, checks
# the i686 programs (which cannot run here: no 32-bit x86 emulation) and runs
# the x86_64 suite under wine64 in a Wine prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps-windows.sh
cmake --preset windows-i686
cmake --build --preset windows-i686
ctest --preset windows-i686

cmake --preset windows-x86_64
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
