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
#   scripts/demo.sh --clean    forgets the demo installation and content
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

next=0
case "${1:-}" in
  --next) next=1 ;;
  --clean) rm -rf "$repo/demo-run"; echo "demo-run removed"; exit 0 ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--next|--clean]" >&2; exit 2 ;;
esac

scripts/deps.sh
build=$repo/build-demo
cmake -S . -B "$build" -G Ninja -DLAUNCHER_BRAND=demo -DLAUNCHER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null

run=$repo/demo-run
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
export CURL_CA_BUNDLE=$CDN_CA XDG_DATA_HOME=$run/user-data VKS_LOG_LEVEL=debug VKS_LOG_PATH=$run/log
echo "Running the launcher (log: $run/log/Output.launcher.log)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  (cd "$install" && ./launcher.exe) && status=0 || status=$?
elif command -v xvfb-run >/dev/null; then
  (cd "$install" && xvfb-run -a ./launcher.exe) && status=0 || status=$?
else
  (cd "$install" && ./launcher.exe) && status=0 || status=$?
fi
echo "launcher.exe exit code: $status"

for _ in $(seq 50); do [ -f "$install/Loader/launch-record.txt" ] && break; sleep 0.1; done
echo
echo "Installed:"
for record in "$install"/storage/*_version.json "$install"/Game/app_game_version.json; do
  [ -f "$record" ] && python3 -c 'import json,sys; u=json.load(open(sys.argv[1]))["update"]; print("  %-15s %s" % (u["name"], u["version"]))' "$record"
done
echo
echo "Downloaded this run:"
tail -n +"$((log_before + 1))" "$CDN_ACCESS_LOG" | awk '{print $3, $6}' | grep -v '\.json' | sed 's/^/  /' || true
echo
if [ -f "$install/Loader/launch-record.txt" ]; then
  echo "Halvex.exe received:"
  sed 's/^/  /' "$install/Loader/launch-record.txt"
else
  echo "Halvex.exe was not started."
fi
