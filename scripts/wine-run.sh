#!/usr/bin/env bash
# Runs a Windows program under wine64: CTest's cross-compiling emulator for
# the windows-x86_64 build. The Wine prefix is WINEPREFIX when the caller made
# one (scripts/test.sh makes one per run), else one kept per user in /tmp.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=${TMPDIR:-/tmp}/launcher-wine-$(id -u)
fi
exec /usr/lib/wine/wine64 "$@"
