# Demo content for launcher-publish, sourced by scripts/demo.sh,
# bench/run.sh and bench/stream.sh. The caller sets:
#   build    build folder of the brand (bin/, demo/)
#   content  folder for the component versions
#   cdn      folder nginx serves; content is published under static/
# and for another brand than the demo's (resources/brands/demo) also:
#   brand        its folder name in resources/brands
#   brand_code   the code its manifest paths carry
# and for the Windows launcher (x86_64, run by wine64) also:
#   platform   win
#   app_build  the Windows build folder of the demo brand; launcher-publish
#              still comes from build

updates=/prod/global/updates/quill
brand=${brand:-demo}
brand_code=${brand_code:-HALVEXDEMO}
platform=${platform:-linux}
app_build=${app_build:-$build}
if [ "$platform" = win ]; then
  loader_arch=x64
  launcher_files=(launcher.exe expapply.dll favicon.ico Launcher_bg.bmp)
else
  case "$(uname -m)" in x86_64|aarch64|ppc64*|s390x|riscv64) loader_arch=x64 ;; *) loader_arch=x86 ;; esac
  launcher_files=(launcher.exe libexpapply.so favicon.ico Launcher_bg.bmp)
fi

manifest_path() {
  case "$1" in
    launcher) echo "$updates/launcher/$platform/unified/$brand_code/launcher.json" ;;
    app_loader) echo "$updates/app/loader/$platform/$loader_arch/$brand_code/app_loader.json" ;;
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
    launcher) for file in "${launcher_files[@]}"; do cp "$app_build/bin/$file" "$dir/"; done ;;
    app_loader) cp "$app_build/demo/Halvex.exe" "$dir/" ;;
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

# Publishes a version of a component unless it is on the CDN already.
publish_version() {
  local name=$1 version=$2
  make_content "$name" "$version"
  [ -f "$cdn/static$(dirname "$(manifest_path "$name")")/$version/full.zip" ] && return
  "$build/bin/launcher-publish" component "$name" "$version" "$content/$name/$version" "$cdn/static" \
    --manifest-path "$(manifest_path "$name")" >/dev/null
}

# The launcher keeps the version it was built with; the others start at 1.0.
publish_demo() {
  local launcher_version
  launcher_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["update"]["version"])' \
                     "resources/brands/$brand/launcher_version.json")
  publish_version launcher "$launcher_version"
  for name in app_loader app_components app_modules app_game; do publish_version "$name" 1.0; done
}

# What a player's first run fetches, for the tools set beside the launcher
# (needs CDN_URL): manifests, every manifest's URL; packages, each
# component's 1.0 full package's URL and the folder it goes to.
demo_downloads() {
  local name entry
  manifests=()
  for name in launcher app_loader app_components app_modules app_game; do
    manifests+=("${CDN_URL}static$(manifest_path "$name")")
  done
  packages=()
  for entry in app_loader:Loader app_components:Components app_modules:Modules app_game:Game; do
    packages+=("${CDN_URL}static$(dirname "$(manifest_path "${entry%%:*}")")/1.0/full.zip ${entry#*:}")
  done
}

# A launcher folder as a player has it, pointed at the local CDN through its
# cached server list. Needs CDN_URL from the CDN's env file.
make_installation() {
  local install=$1
  mkdir -p "$install/storage/.config"
  for file in "${launcher_files[@]}"; do cp "$app_build/bin/$file" "$install/"; done
  "$build/bin/launcher-publish" urlconfig "$install/storage/.config/url_config.json" \
    "${CDN_URL}static" "${CDN_URL}portal" >/dev/null
}
