#!/usr/bin/env bash
# Update benchmark: a game folder of about 1 GiB (bench/make_package.py) in two
# releases, published with launcher-publish and served by the local CDN
# (scripts/cdn.sh) over HTTPS. One run each of
#   patch  1.0 -> 2.0 through the launcher's updateComponent
#          (bench/UpdateBench.cpp), against curl fetching the same change as
#          zstd --patch-from deltas made per changed file and `zstd -d
#          --patch-from` applying them (bench/zstd_bundle.sh);
#   full   a fresh install of 2.0 through updateComponent, against curl and
#          unzip of the same full.zip.
# Every result is compared with the 2.0 folder. Prints wall time, peak RSS
# (bench/measure.py: the largest process of the run) and tool/launcher ratios.
#
#   bench/update.sh [WORK_FOLDER]   default /tmp/launcher-bench-update
#
# WORK_FOLDER is emptied first and removed at the end; it peaks at about
# 7 GiB. Builds the bench program in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-/tmp/launcher-bench-update}")

# shellcheck source=bench/cdn_bench.sh
. bench/cdn_bench.sh update.sh "$work" cmake ninja curl unzip zstd nginx
bench_build update_bench launcher-publish expapply
bench_client update_bench
client=$work/client/update_bench

echo "making releases 1.0 and 2.0..."
python3 bench/make_package.py "$work/1.0"
python3 bench/make_package.py --next "$work/1.0" "$work/2.0"

seconds_since() { python3 -c "import sys, time; print(f'{time.time() - float(sys.argv[1]):.1f}')" "$1"; }

echo "publishing..."
start=$(date +%s.%N)
"$bench_dir/bin/launcher-publish" component app_game 1.0 "$work/1.0" "$work/root" >/dev/null
published=$("$bench_dir/bin/launcher-publish" component app_game 2.0 "$work/2.0" "$work/root")
publish_s=$(seconds_since "$start")
manifest=$(sed -n 's/^manifest: //p' <<<"$published")
packages=$work/root$(dirname "$manifest")
# Only 2.0's packages are served; the sources kept for later patches and
# 1.0's zip are not needed here.
rm -rf "${packages:?}/.sources" "$packages/1.0"
start=$(date +%s.%N)
zstd_counts=$(bench/zstd_bundle.sh create "$work/1.0" "$work/2.0" "$packages/2.0/zstd-from-1.0.tar")
zstd_s=$(seconds_since "$start")

bench_serve
url=$base$(dirname "$manifest")/2.0

# The result must be release 2.0.
check() { bench_check "$1" "$work/2.0" "$2"; }

run() {  # name bytes-fetched command...
  local name=$1
  bytes[$name]=$2
  shift 2
  bench_measure "$name" "$@" || { echo "update.sh: $name failed" >&2; exit 1; }
}

echo "patch 1.0 -> 2.0..."
cp -a "$work/1.0" "$game"
printf '{"update":{"name":"app_game","version":"1.0"}}' >"$record"
run launcher-patch "$(stat -c %s "$packages/2.0/from-1.0.rtp")" "$client" "$base" "$manifest"
check "$game" "the launcher's patch"
grep -q '"2.0"' "$record" || { echo "update.sh: no 2.0 in the version record" >&2; exit 1; }
rm -rf "$game"
cp -a "$work/1.0" "$work/zstd"
run zstd-patch "$(stat -c %s "$packages/2.0/zstd-from-1.0.tar")" \
  bench/zstd_bundle.sh apply "$url/zstd-from-1.0.tar" "$work/zstd" "$work/zstd-stage"
check "$work/zstd" "zstd --patch-from"
rm -rf "$work/zstd" "$work/zstd-stage"

echo "fresh install of 2.0..."
run launcher-full "$(stat -c %s "$packages/2.0/full.zip")" "$client" "$base" "$manifest"
check "$game" "the launcher's full install"
rm -rf "$game"
mkdir -p "$work/unzip-stage"
# shellcheck disable=SC2016
run unzip-full "$(stat -c %s "$packages/2.0/full.zip")" \
  bash -c 'curl -sS --fail -o "$1" "$2" && unzip -q "$1" -d "$3"' _ \
  "$work/unzip-stage/full.zip" "$url/full.zip" "$work/unzip"
check "$work/unzip" "curl + unzip"
rm -rf "$work/unzip" "$work/unzip-stage"

size_of() { du -sb "$1" | cut -f1; }
echo
echo "1.0: $(find "$work/1.0" -type f | wc -l) files, $(size_of "$work/1.0") bytes;" \
  "2.0: $(find "$work/2.0" -type f | wc -l) files; zstd deltas: $zstd_counts"
echo "launcher-publish of both releases (zip + expapply patch): $publish_s s;" \
  "zstd deltas at -19: $zstd_s s"
echo
echo "| update | tool | bytes fetched | wall s | peak MiB | wall vs launcher | peak vs launcher |"
echo "|---|---|---|---|---|---|---|"
row() {  # label tool name launcher-name
  python3 - "$1" "$2" "${bytes[$3]}" "${wall[$3]}" "${peak[$3]}" "${wall[$4]}" "${peak[$4]}" <<'PY'
import sys
label, tool, fetched, wall, peak, base_wall, base_peak = sys.argv[1:]
print(f"| {label} | {tool} | {int(fetched)} | {float(wall):.2f} | {float(peak):.1f} | "
      f"{float(wall) / float(base_wall):.2f} | {float(peak) / float(base_peak):.2f} |")
PY
}
row "patch 1.0 → 2.0" "launcher (expapply .rtp)" launcher-patch launcher-patch
row "" "curl + zstd -d --patch-from (per file)" zstd-patch launcher-patch
row "fresh install 2.0" "launcher (full.zip)" launcher-full launcher-full
row "" "curl + unzip" unzip-full launcher-full
