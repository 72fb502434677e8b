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

publish=$build/bin/launcher-publish
case "$(uname -m)" in x86_64|aarch64|ppc64*|s390x|riscv64) loader_arch=x64 ;; *) loader_arch=x86 ;; esac
updates=/prod/global/updates/quill
manifest_path() {
  case "$1" in
    launcher) echo "$updates/launcher/linux/unified/HALVEXDEMO/launcher.json" ;;
    app_loader) echo "$updates/app/loader/linux/$loader_arch/HALVEXDEMO/app_loader.json" ;;
    app_components) echo "$updates/app/components/app_components.json" ;;
    app_modules) echo "$updates/app/modules/app_modules.json" ;;
    app_game) echo "$updates/app/game/app_game.json" ;;
  esac
}

# Content of one component version: small, but with the shapes a real client
# has (nested folders, an executable, binary data that changes a little).
make_content() {
  local name=$1 version=$2 dir=$content/$1/$2
  [ -d "$dir" ] && return
  mkdir -p "$dir"
  case "$name" in
    launcher) cp "$build/bin/launcher.exe" "$build/bin/libexpapply.so" "$build/bin/favicon.ico" \
                 "$build/bin/Launcher_bg.bmp" "$dir/" ;;
    app_loader) cp "$build/demo/Halvex.exe" "$dir/" ;;
    *) mkdir -p "$dir/data/levels"
       echo "$name $version" > "$dir/version.txt"
       python3 - "$dir/data/levels/pack.bin" "$version" <<'PY'
import random, sys
random.seed(7)
data = bytearray(random.getrandbits(8) for _ in range(2 * 1024 * 1024))
for i in range(0, len(data), 65536):  # a new version changes a little everywhere
    data[i:i + 16] = sys.argv[2].encode().ljust(16, b".")
open(sys.argv[1], "wb").write(data)
PY
       ;;
  esac
}

publish_version() {
  local name=$1 version=$2
  make_content "$name" "$version"
  if [ -f "$cdn/static$(manifest_path "$name")" ] && grep -q "\"version\": *\"$version\"" "$cdn/static$(manifest_path "$name")"; then
    return
  fi
  "$publish" component "$name" "$version" "$content/$name/$version" "$cdn/static" \
    --manifest-path "$(manifest_path "$name")" >/dev/null
}

launcher_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["update"]["version"])' \
                   resources/brands/demo/launcher_version.json)
publish_version launcher "$launcher_version"
for name in app_loader app_components app_modules app_game; do publish_version "$name" 1.0; done
if [ $next -eq 1 ]; then
  for name in app_components app_modules app_game; do publish_version "$name" 1.1; done
fi

scripts/cdn.sh start "$cdn" "$state" >/dev/null
trap 'scripts/cdn.sh stop "$state" >/dev/null' EXIT
. "$state/env"

# The installation: the launcher folder as a player has it, pointed at the
# local CDN through its cached server list.
cp "$build/bin/launcher.exe" "$build/bin/libexpapply.so" "$build/bin/favicon.ico" "$build/bin/Launcher_bg.bmp" "$install/"
mkdir -p "$install/storage/.config"
"$publish" urlconfig "$install/storage/.config/url_config.json" "${CDN_URL}static" "${CDN_URL}portal" >/dev/null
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
