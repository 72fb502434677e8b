#!/usr/bin/env bash
# Makes docs/splash.png anew: the end-to-end screenshot test (the brand's
# picture, mid-download, on a private Xvfb) keeps its capture where
# SPLASH_CAPTURE_OUT says, and ImageMagick turns that xwd dump into a PNG.
# With --windows it makes docs/splash-windows.png instead: the Windows
# launcher under Wine, captured by tests/wine/wine_splash.py; with --installer
# docs/installer-windows.png, the question at the end of an interactive
# install of the Windows package, captured by tests/wine/wine_installer.py.
#
#   scripts/screenshot.sh [--windows | --installer]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--windows" ]; then
  [ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
  cmake --build build --target launcher-publish
  cmake --preset windows-x86_64 >/dev/null
  cmake --build --preset windows-x86_64
  mkdir -p docs
  brand=resources/brands/$(sed -n 's/^LAUNCHER_BRAND:[^=]*=//p' build-windows-x86_64/CMakeCache.txt)
  python3 tests/wine/wine_splash.py build-windows-x86_64/bin build/bin/launcher-publish "$brand" \
    --png docs/splash-windows.png
  exit 0
fi

if [ "${1:-}" = "--installer" ]; then
  [ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
  cmake --build build --target launcher-publish
  cmake --preset windows-x86_64 >/dev/null
  cmake --build --preset windows-x86_64 --target installer halvex
  mkdir -p docs
  brand=resources/brands/$(sed -n 's/^LAUNCHER_BRAND:[^=]*=//p' build-windows-x86_64/CMakeCache.txt)
  python3 tests/wine/wine_installer.py build-windows-x86_64/bin build/bin/launcher-publish "$brand" \
    build-windows-x86_64/demo/Halvex.exe build-windows-x86_64/installer/*.msi \
    build-windows-x86_64/installer/InstallerActions.dll --png docs/installer-windows.png
  exit 0
fi

scripts/deps.sh --screenshot
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build --target e2e_tests

capture=$(mktemp -d)
trap 'rm -rf "$capture"' EXIT
SPLASH_CAPTURE_OUT=$capture/splash.xwd \
  ctest --test-dir build -R 'SplashScreenshot\..*/Brand( |$)' --output-on-failure >/dev/null
[ -s "$capture/splash.xwd" ] || { echo "screenshot.sh: the test left no capture" >&2; exit 1; }
mkdir -p docs
convert "xwd:$capture/splash.xwd" -strip "png:docs/splash.png"
echo "docs/splash.png: $(identify -format '%w x %h' docs/splash.png)"
