#!/usr/bin/env bash
# Fresh-install benchmark of the shipped launcher as a player runs it: a
# generated game of about 1 GiB in a few thousand files (bench/make_package.py)
# and the four small components of the demo content (scripts/demo_content.sh),
# published with launcher-publish and served by the local nginx over HTTPS.
# Each round installs from nothing three ways:
#   launcher      launcher.exe in a fresh folder, from its start to the
#                 loader started (the time the stand-in loader writes its
#                 record): manifests, packages extracted while they download,
#                 checked, placed
#   curl|bsdtar   every manifest, then each package through a pipe:
#                 `curl -s URL | bsdtar -xf -`
#   curl+bsdtar   every manifest, then each package `curl -o` to disk and
#                 `bsdtar -xf` from there
# Every result is compared with the game's source folder. The rounds
# alternate which tool goes first; the table gives medians of wall time and
# the ratios to the launcher's. The launcher runs off-screen (no DISPLAY).
# Its peak disk use (the installation plus its temporary folder, sampled
# every 100 ms) and the load of the machine before and after are printed
# too.
#
#   bench/stream.sh [ROUNDS] [WORK_FOLDER]   defaults 5, /tmp/launcher-bench-stream
#
# WORK_FOLDER is emptied first and removed at the end; it peaks at about
# 5 GiB. Builds the programs in build-bench/, or in LAUNCHER_BENCH_BUILD
# (a build folder of the vantori brand).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
work=$(realpath -m "${2:-/tmp/launcher-bench-stream}")

# shellcheck source=bench/cdn_bench.sh
. bench/cdn_bench.sh stream.sh "$work" cmake ninja curl bsdtar nginx
bench_build launcher launcher-publish expapply halvex
build=$PWD/$bench_dir
content=$work/content
cdn=$work/root
# The brand built here is the default one, not the demo's.
brand=vantori
brand_code=VANTORI
# shellcheck source=scripts/demo_content.sh
. scripts/demo_content.sh

echo "making the game..."
python3 bench/make_package.py "$content/app_game/1.0"
echo "publishing..."
publish_demo
scripts/cdn.sh start "$cdn" "$work/cdn" >/dev/null
# shellcheck disable=SC1091
. "$work/cdn/env"
export CURL_CA_BUNDLE=$CDN_CA
unset DISPLAY WAYLAND_DISPLAY

demo_downloads
game_zip=$cdn/static$(dirname "$(manifest_path app_game)")/1.0/full.zip

# Runs a command in folder $1; prints "wall_s start_s". The launcher ends
# with its own codes (2 once the loader started); its record tells.
measure() {
  local folder=$1 start end
  shift
  start=$(date +%s.%N)
  (cd "$folder" && "$@" >/dev/null 2>&1) || [ "$1" = ./launcher.exe ] || { echo "stream.sh: $* failed" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f %s\n", e - s, s }'
}

check() {
  diff -r --no-dereference -x app_game_version.json "$1" "$content/app_game/1.0" >/dev/null ||
    { echo "stream.sh: $2 left a game folder that differs from its source" >&2; exit 1; }
}

# Samples the bytes below the folders given until $work/stop-sampling
# appears; prints the largest sum in bytes.
sample_disk() {
  local peak=0 now
  while [ ! -e "$work/stop-sampling" ]; do
    # du fails on entries renamed under it; the next sample counts them.
    now=$(du -sbc "$@" 2>/dev/null | tail -1 | cut -f1) || true
    [ "${now:-0}" -gt "$peak" ] && peak=$now
    sleep 0.1
  done
  echo "$peak"
}

launcher_run() {
  local install=$1 record=$1/Loader/launch-record.txt result sampler
  rm -f "$work/stop-sampling"
  sample_disk "$install" "$XDG_DATA_HOME" >"$work/disk.txt" &
  sampler=$!
  result=$(measure "$install" ./launcher.exe)
  for _ in $(seq 100); do [ -f "$record" ] && break; sleep 0.1; done
  touch "$work/stop-sampling"
  wait "$sampler"
  [ -f "$record" ] || { echo "stream.sh: the launcher did not start the loader" >&2; exit 1; }
  check "$install/Game" "the launcher"
  echo "$result" | awk -v loader="$(stat -c %.9Y "$record")" -v disk="$(cat "$work/disk.txt")" \
    '{ printf "%.3f %d\n", loader - $2, disk }'
}

# $1: pipe or file.
curl_bsdtar() {
  local install=$1/peer-$2 script="" i=0 fetch=(curl -sS --fail)
  mkdir -p "$install/manifests"
  for url in "${manifests[@]}"; do fetch+=(-o "manifests/$((i++)).json" "$url"); done
  for package in "${packages[@]}"; do
    local url=${package%% *} folder=${package#* }
    if [ "$2" = pipe ]; then
      script+="mkdir -p $folder && curl -s --fail $url | bsdtar -xf - -C $folder && "
    else
      script+="curl -s --fail -o $folder.zip $url && mkdir -p $folder && bsdtar -xf $folder.zip -C $folder && rm $folder.zip && "
    fi
  done
  measure "$install" sh -c "$(printf '%q ' "${fetch[@]}") && ${script}true" | cut -d' ' -f1
  check "$install/Game" "curl and bsdtar ($2)"
  rm -rf "$install"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
for file in launcher pipe file; do : >"$work/$file.txt"; done
for round in $(seq "$rounds"); do
  rm -rf "$work/install" "$work/user-data"
  export XDG_DATA_HOME=$work/user-data
  make_installation "$work/install"
  mkdir -p "$XDG_DATA_HOME"
  case $((round % 3)) in
    1) order="launcher pipe file" ;;
    2) order="pipe file launcher" ;;
    *) order="file launcher pipe" ;;
  esac
  for tool in $order; do
    sync
    case $tool in
      launcher) launcher_run "$work/install" >>"$work/launcher.txt" ;;
      *) curl_bsdtar "$work" "$tool" >>"$work/$tool.txt" ;;
    esac
  done
  echo "round $round done"
done
load_after=$(load)

median() {
  cut -d' ' -f"${2:-1}" "$work/$1.txt" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peak_disk=$(cut -d' ' -f2 "$work/launcher.txt" | sort -n | tail -1)
echo
echo "game: $(find "$content/app_game/1.0" -type f | wc -l) files, $(du -sb "$content/app_game/1.0" | cut -f1) bytes;" \
  "full.zip $(stat -c %s "$game_zip") bytes; $rounds rounds"
echo "load (1, 5, 15 min) before: $load_before; after: $load_after"
echo "launcher peak disk (installation + temporary folder): $peak_disk bytes"
echo
echo "| fresh install | median s | vs launcher |"
echo "|---|---|---|"
base=$(median launcher)
for tool in launcher pipe file; do
  case $tool in
    launcher) label="launcher.exe (to the loader)" ;;
    pipe) label='curl -s URL \| bsdtar -xf -' ;;
    file) label="curl -o + bsdtar -xf" ;;
  esac
  awk -v label="$label" -v t="$(median "$tool")" -v b="$base" \
    'BEGIN { printf "| %s | %.2f | %.2f |\n", label, t, t / b }'
done
