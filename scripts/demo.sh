#!/usr/bin/env bash
# The launcher as a player meets it, on this machine, without network:
# builds the demo brand, publishes demo content with launcher-publish, serves
# it from nginx on loopback, runs launcher.exe (on your display, else under
# Xvfb, else off-screen) and shows what it installed and handed over.
#
#   scripts/demo.sh            first run installs everything; a second run has
#                              nothing to download
#   scripts/demo.sh --next     publishes the next versions first, so the run
#                              updates by patch
#   scripts/demo.sh --windows  the same with the x86_64 Windows build under
#                              wine64, in a Wine prefix of the demo's own;
#                              combines with --next
#   scripts/demo.sh --clean    forgets the demo installations and content
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

next=0
windows=0
for option in "$@"; do
  case "$option" in
    --next) next=1 ;;
    --windows) windows=1 ;;
    --clean) rm -rf "$repo/demo-run" "$repo/demo-run-windows"; echo "demo-run removed"; exit 0 ;;
    *) echo "usage: scripts/demo.sh [--next] [--windows] | --clean" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
# The host build makes launcher-publish in any case.
build=$repo/build-demo
cmake -S . -B "$build" -G Ninja -DLAUNCHER_BRAND=demo -DLAUNCHER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
run=$repo/demo-run
if [ $windows -eq 1 ]; then
  scripts/deps-windows.sh x86_64-w64-mingw32 >/dev/null
  app_build=$repo/build-demo-windows
  platform=win
  cmake -S . -B "$app_build" -G Ninja --toolchain cmake/toolchain-x86_64-w64-mingw32.cmake -DLAUNCHER_BRAND=demo \
    -DLAUNCHER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$app_build" >/dev/null
  run=$repo/demo-run-windows
fi

content=$run/content
cdn=$run/cdn
state=$run/cdn-state
install=$run/install
mkdir -p "$content" "$cdn/static" "$install"

# shellcheck source=scripts/demo_content.sh
. scripts/demo_content.sh
publish_demo
if [ $next -eq 1 ]; then
  for name in app_components app_modules app_game; do publish_version "$name" 1.1; done
fi

scripts/cdn.sh start "$cdn" "$state" >/dev/null
trap 'scripts/cdn.sh stop "$state" >/dev/null' EXIT
. "$state/env"

make_installation "$install"
rm -f "$install/Loader/launch-record.txt"

log_before=$(wc -l < "$CDN_ACCESS_LOG")
launcher=(./launcher.exe)
export VKS_LOG_LEVEL=debug VKS_LOG_PATH=$run/log
if [ $windows -eq 1 ]; then
  # A Windows program names files by drive Z:, which is /.
  export WINEPREFIX=$run/wine CURL_CA_BUNDLE="Z:${CDN_CA//\//\\}" VKS_LOG_PATH="Z:${VKS_LOG_PATH//\//\\}"
  launcher=("$repo/scripts/wine-run.sh" launcher.exe)
  if [ ! -d "$WINEPREFIX" ]; then
    echo "Making the demo's Wine prefix (the first time takes a while)"
    (unset DISPLAY; "${launcher[0]}" wineboot --init >/dev/null 2>&1; /usr/lib/wine/wineserver -w)
  fi
else
  export CURL_CA_BUNDLE=$CDN_CA XDG_DATA_HOME=$run/user-data
fi
echo "Running the launcher (log: $run/log/Output.launcher.log)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  (cd "$install" && "${launcher[@]}") && status=0 || status=$?
elif command -v xvfb-run >/dev/null; then
  (cd "$install" && xvfb-run -a "${launcher[@]}") && status=0 || status=$?
else
  (cd "$install" && "${launcher[@]}") && status=0 || status=$?
fi
echo "launcher.exe exit code: $status"

for _ in $(seq 100); do [ -f "$install/Loader/launch-record.txt" ] && break; sleep 0.1; done
echo
echo "Installed:"
for record in "$install"/storage/*_version.json "$install"/Game/app_game_version.json; do
  [ -f "$record" ] && python3 -c 'import json,sys; u=json.load(open(sys.argv[1]))["update"]; print("  %-15s %s" % (u["name"], u["version"]))' "$record"
done
if [ $windows -eq 1 ]; then
  echo
  echo "Device identifier in Wine's registry:"
  "${launcher[0]}" reg query 'HKCU\Software\Ostrel' /v ticket 2>/dev/null | tr -d '\r' | grep ticket | sed 's/^ */  /' || true
fi
echo
echo "Downloaded this run:"
tail -n +"$((log_before + 1))" "$CDN_ACCESS_LOG" | awk '{print $3, $6}' | grep -v '\.json' | sed 's/^/  /' || true
echo
if [ -f "$install/Loader/launch-record.txt" ]; then
  echo "Halvex.exe received:"
  tr -d '\r' < "$install/Loader/launch-record.txt" | sed 's/^/  /'
else
  echo "Halvex.exe was not started."
fi
