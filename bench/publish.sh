#!/usr/bin/env bash
# Publishing benchmark: the 1 GiB game of bench/make_package.py and its next
# release, on this machine, one run each, one after the other:
#   publish  launcher-publish component of 2.0 (zip, index, patch from 1.0,
#            manifest) once 1.0 is published, against what a publisher would
#            run instead: `zip -r` of 2.0, then `zstd -19 --long=31 -T0
#            --patch-from` of every changed file and `zstd -19 -T0` of every
#            added one, one file after the other;
#   patch    expatch create 1.0 2.0 against the zstd step alone;
#   threads  2.0 published again with -j 1 into a second CDN folder: every
#            published file must be the same bytes.
# Prints wall time, CPU time, the cores got (CPU / wall) and the cores kept
# busy (threads running or waiting to run, sampled), peak RSS
# (bench/measure.py --cpu), sizes, ratios to the peers, and the machine's
# load average before and after. On a machine others share, what a run gets
# is its session's share whatever its threads; the busy cores say what it
# would use alone, and the ratios come from the same minutes.
#
#   bench/publish.sh [WORK_FOLDER]   default /tmp/launcher-bench-publish
#
# WORK_FOLDER is emptied first and removed at the end; it peaks at about
# 4.5 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(realpath -m "${1:-/tmp/launcher-bench-publish}")
measure="python3 $root/bench/measure.py --cpu"

scripts/deps.sh --bench
for tool in zip zstd python3; do
  command -v "$tool" >/dev/null || { echo "publish.sh: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
cmake --preset default >/dev/null
cmake --build build -j2 --target launcher-publish expatch >/dev/null
publish=$root/build/bin/launcher-publish
expatch=$root/build/bin/expatch

trap 'rm -rf "$work"' EXIT
rm -rf "$work"
mkdir -p "$work"
echo "making releases 1.0 and 2.0..."
python3 bench/make_package.py "$work/1.0"
python3 bench/make_package.py --next "$work/1.0" "$work/2.0"

declare -A wall cpu peak busy
run() {  # name command...
  local name=$1 out
  shift
  sync
  out=$($measure "$@") || { echo "publish.sh: $name failed" >&2; exit 1; }
  read -r wall[$name] peak[$name] cpu[$name] busy[$name] <<<"$out"
  echo "  $name: ${wall[$name]} s, ${cpu[$name]} s CPU, ${busy[$name]} cores busy, ${peak[$name]} MiB"
}

# The peer's second step: each changed file against its old version, each
# added file alone, one after the other, as a publisher's script would.
zstd_step() {  # OLD NEW OUT
  local old=$1 new=$2 out=$3 name
  (cd "$new" && find . -type f | sort) | while read -r name; do
    mkdir -p "$(dirname "$out/$name")"
    if [ -f "$old/$name" ]; then
      cmp -s "$old/$name" "$new/$name" && continue
      zstd -q -19 --long=31 -T0 --patch-from="$old/$name" "$new/$name" -o "$out/$name.zst" 2>/dev/null
    else
      zstd -q -19 -T0 "$new/$name" -o "$out/$name.zst"
    fi
  done
}
export -f zstd_step

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "publishing 1.0..."
"$publish" component app_game 1.0 "$work/1.0" "$work/cdn" --quiet >/dev/null
cp -a "$work/cdn" "$work/cdn-j1"
echo "publish 2.0 and its peers..."
run publish "$publish" component app_game 2.0 "$work/2.0" "$work/cdn" --quiet
run zip bash -c 'cd "$1" && zip -r -q "$2" .' _ "$work/2.0" "$work/peer.zip"
run zstd bash -c 'zstd_step "$@"' _ "$work/1.0" "$work/2.0" "$work/zstd"
echo "expatch create..."
run expatch "$expatch" create "$work/1.0" "$work/2.0" "$work/p.exp" --quiet
echo "publish 2.0 on one thread..."
run publish-j1 "$publish" component app_game 2.0 "$work/2.0" "$work/cdn-j1" -j 1 --quiet
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

manifest=$(cd "$work/cdn" && find . -name app_game.json)
folder=$(dirname "$manifest")
same=yes
for file in app_game.json 2.0/full.zip 2.0/files.json 2.0/from-1.0.rtp; do
  cmp -s "$work/cdn/$folder/$file" "$work/cdn-j1/$folder/$file" || { same=no; echo "differs with -j 1: $file"; }
done
size_of() { stat -c %s "$1"; }
zstd_bytes=$(du -sb --apparent-size "$work/zstd" | cut -f1)
patch_bytes=$(size_of "$work/cdn/$folder/2.0/from-1.0.rtp")

echo
echo "machine: $(nproc) cores; load average before $load_before, after $load_after"
echo "1.0: $(find "$work/1.0" -type f | wc -l) files, $(du -sb "$work/1.0" | cut -f1) bytes;" \
  "2.0: $(find "$work/2.0" -type f | wc -l) files"
echo "sizes: full.zip $(size_of "$work/cdn/$folder/2.0/full.zip"), zip -r $(size_of "$work/peer.zip");" \
  "patch $patch_bytes, expatch create $(size_of "$work/p.exp"), zstd per file $zstd_bytes"
echo "the same bytes with -j 1 and the default: $same"
echo
python3 - "${wall[publish]}" "${cpu[publish]}" "${busy[publish]}" "${peak[publish]}" \
  "${wall[zip]}" "${cpu[zip]}" "${busy[zip]}" "${peak[zip]}" "${wall[zstd]}" "${cpu[zstd]}" "${busy[zstd]}" \
  "${peak[zstd]}" "${wall[expatch]}" "${cpu[expatch]}" "${busy[expatch]}" "${peak[expatch]}" \
  "${wall[publish-j1]}" "${cpu[publish-j1]}" "${busy[publish-j1]}" "${peak[publish-j1]}" <<'PY'
import sys
v = list(map(float, sys.argv[1:]))
names = ["publish", "zip", "zstd", "expatch", "publish-j1"]
runs = {name: v[4 * i:4 * i + 4] for i, name in enumerate(names)}
peer = runs["zip"][0] + runs["zstd"][0]
print("| run | wall s | CPU s | cores got | cores busy | peak MiB | wall vs peer |")
print("|---|---|---|---|---|---|---|")
def row(label, wall, cpu, busy, peak, against):
    print(f"| {label} | {wall:.1f} | {cpu:.1f} | {cpu / wall:.2f} | {busy:.2f} | {peak:.0f} | {wall / against:.2f} |")
row("launcher-publish 2.0 (zip, index, patch)", *runs["publish"], peer)
row("launcher-publish 2.0, -j 1", *runs["publish-j1"], peer)
zip, zstd = runs["zip"], runs["zstd"]
row("zip -r, then zstd per file", peer, zip[1] + zstd[1], (zip[2] * zip[0] + zstd[2] * zstd[0]) / peer,
    max(zip[3], zstd[3]), peer)
row("expatch create 1.0 2.0", *runs["expatch"], zstd[0])
row("zstd per file, -T0", *zstd, zstd[0])
PY
