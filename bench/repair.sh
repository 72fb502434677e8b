#!/usr/bin/env bash
# Repair benchmark: the 1 GiB game folder of bench/make_package.py, published
# with launcher-publish (full.zip and its file index) and served by the local
# CDN (scripts/cdn.sh) over HTTPS. One run each of
#   verify   an intact installation checked against the index
#            (bench/RepairBench.cpp), against sha256sum -c over the same files;
#   repair   the installation with three files changed (one of the large
#            assets, two small files) and two small ones removed, checked and
#            repaired with range requests for the five entries;
#   reinstall  what the player does without a repair: a fresh install of the
#            full package through updateComponent (bench/UpdateBench.cpp), and
#            curl + unzip of the same full.zip.
# Every result is compared with the published folder. Prints wall time, peak
# RSS (bench/measure.py), bytes fetched and the ratios to the repair.
#
# First, on its own release: 300 000 small files (200 B to 8 KiB,
# make_package.py --small) verified intact against sha256sum -c over the same
# files, warm cache, ROUNDS rounds that alternate which goes first, medians;
# then one run of each under strace -c -f for the system calls a file costs.
#
#   bench/repair.sh [--small-only] [--rounds ROUNDS] [WORK_FOLDER]
#                   default 5 rounds, /tmp/launcher-bench-repair
#
# WORK_FOLDER is emptied first and removed at the end; it peaks at about
# 4 GiB. Builds the bench programs in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
small_only=0
rounds=5
while [[ ${1:-} == --* ]]; do
  case $1 in
    --small-only) small_only=1; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "repair.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
work=$(realpath -m "${1:-/tmp/launcher-bench-repair}")

# shellcheck source=bench/cdn_bench.sh
. bench/cdn_bench.sh repair.sh "$work" cmake ninja curl unzip sha256sum nginx strace
bench_build repair_bench update_bench launcher-publish expapply
bench_client repair_bench update_bench

# The median of the numbers in file $1.
median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# System calls of one traced run of "$@" divided by the $1 files, as two
# table cells: all of them, and the five most frequent by name.
calls_per_file() {
  local files=$1
  shift
  strace -c -f -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $4, $NF }' "$work/strace.txt" | sort -rn |
    awk -v n="$files" '{ total += $1; if (NR <= 5) top = top (NR > 1 ? ", " : "") sprintf("%s %.2f", $2, $1 / n) }
      END { printf "%.2f | %s\n", total / n, top }'
}

small_files() {
  local count=300000 small=$work/small manifest packages sums=$work/small-sums
  echo "making $count small files..."
  python3 bench/make_package.py --small "$count" "$small"
  echo "publishing them..."
  bench_publish 1.0 "$small"
  # The installed files are hard links to the published ones: both tools
  # read the same bytes, and nothing here writes them.
  cp -al "$small" "$game"
  (cd "$small" && find . -type f -print0 | xargs -0 sha256sum) >"$sums"
  bench_serve
  local verify sha
  verify=("$work/client/repair_bench" "$base" "$manifest" 1.0)
  sha=(bash -c 'cd "$1" && sha256sum --quiet -c "$2"' _ "$game" "$sums")
  : >"$work/small-launcher"
  : >"$work/small-sha256sum"
  "${sha[@]}"  # the cache warmed
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="launcher sha256sum"; else order="sha256sum launcher"; fi
    for tool in $order; do
      if [ "$tool" = launcher ]; then
        out=$($measure "${verify[@]}" 2>"$work/counts") || { cat "$work/counts" >&2; exit 1; }
        read -r result checked repaired _ <"$work/counts"
        [ "$result" = SUCCESS ] && [ "$checked" = "$count" ] && [ "$repaired" = 0 ] ||
          { echo "repair.sh: small-file verify gave $result, $checked checked, $repaired repaired" >&2; exit 1; }
      else
        out=$($measure "${sha[@]}")
      fi
      echo "${out% *}" >>"$work/small-$tool"
      echo "  round $round $tool: ${out% *} s, ${out#* } MiB"
    done
  done
  local launcher_s sha_s launcher_calls sha_calls
  launcher_s=$(median "$work/small-launcher")
  sha_s=$(median "$work/small-sha256sum")
  launcher_calls=$(calls_per_file "$count" "${verify[@]}")
  sha_calls=$(calls_per_file "$count" "${sha[@]}")
  echo
  echo "$count files, $(du -sb "$small" | cut -f1) bytes; files.json" \
    "$(stat -c %s "$work/root$(dirname "$manifest")/1.0/files.json") bytes; medians of $rounds rounds"
  echo
  echo "| tool | wall s | vs sha256sum | system calls a file | the most frequent, a file |"
  echo "|---|---|---|---|---|"
  awk -v l="$launcher_s" -v s="$sha_s" -v lc="$launcher_calls" -v sc="$sha_calls" 'BEGIN {
      printf "| launcher verify (index fetched and checked) | %.2f | %.2f | %s |\n", l, l / s, lc
      printf "| sha256sum -c | %.2f | 1.00 | %s |\n", s, sc }'
  scripts/cdn.sh stop "$work/cdn" >/dev/null
  rm -rf "$work/root" "$work/cdn" "$game" "$small" "$sums" "$work/appdata"
}

small_files
[ "$small_only" = 1 ] && exit 0

echo
echo "making release 1.0..."
python3 bench/make_package.py "$work/1.0"
echo "publishing..."
bench_publish 1.0 "$work/1.0"

bench_serve

check() { bench_check "$1" "$work/1.0" "$2"; }

run() {  # name command...; the bench program's counts go to $work/counts
  local name=$1
  shift
  bench_measure "$name" "$@" 2>"$work/counts" ||
    { cat "$work/counts" >&2; echo "repair.sh: $name failed" >&2; exit 1; }
}
repair_counts() { read -r result checked repaired fetched <"$work/counts"; echo "$result $checked $repaired $fetched"; }

echo "fresh install (the reinstall a player would otherwise do)..."
run launcher-reinstall "$work/client/update_bench" "$base" "$manifest"
bytes[launcher-reinstall]=$(stat -c %s "$packages/full.zip")
check "$game" "the launcher's full install"
mkdir -p "$work/unzip-stage"
# shellcheck disable=SC2016
run unzip-reinstall bash -c 'curl -sS --fail -o "$1" "$2" && unzip -q "$1" -d "$3"' _ \
  "$work/unzip-stage/full.zip" "$base$(dirname "$manifest")/1.0/full.zip" "$work/unzip"
bytes[unzip-reinstall]=${bytes[launcher-reinstall]}
check "$work/unzip" "curl + unzip"
rm -rf "$work/unzip" "$work/unzip-stage"

echo "verify an intact installation..."
(cd "$work/1.0" && find . -type f -print0 | xargs -0 sha256sum) >"$work/sums"
run launcher-verify "$work/client/repair_bench" "$base" "$manifest" 1.0
read -r result checked repaired fetched <<<"$(repair_counts)"
[ "$result" = SUCCESS ] && [ "$repaired" = 0 ] || { echo "repair.sh: verify gave $result, $repaired repaired" >&2; exit 1; }
bytes[launcher-verify]=$fetched
run sha256sum-verify bash -c 'cd "$1" && sha256sum --quiet -c "$2"' _ "$game" "$work/sums"
bytes[sha256sum-verify]=0

echo "repair three changed and two removed files..."
mapfile -t large < <(find "$game" -type f -size +16M | sort)
mapfile -t small < <(find "$game" -type f -size -32k ! -name app_game_version.json | sort)
printf 'edited by the player' | dd of="${large[0]}" bs=1 seek=1000 conv=notrunc status=none
truncate -s 100 "${small[0]}"
printf 'x' >>"${small[1]}"
rm "${small[2]}" "${small[3]}"
run launcher-repair "$work/client/repair_bench" "$base" "$manifest" 1.0
read -r result checked repaired fetched <<<"$(repair_counts)"
[ "$result" = SUCCESS ] && [ "$repaired" = 5 ] || { echo "repair.sh: repair gave $result, $repaired repaired" >&2; exit 1; }
bytes[launcher-repair]=$fetched
check "$game" "the launcher's repair"

size_of() { du -sb "$1" | cut -f1; }
echo
echo "1.0: $checked files, $(size_of "$work/1.0") bytes; full.zip ${bytes[launcher-reinstall]} bytes," \
  "files.json $(stat -c %s "$packages/files.json") bytes"
echo
echo "| run | tool | bytes fetched | wall s | peak MiB | wall vs repair | bytes vs repair |"
echo "|---|---|---|---|---|---|---|"
row() {  # label tool name
  python3 - "$1" "$2" "${bytes[$3]}" "${wall[$3]}" "${peak[$3]}" "${wall[launcher-repair]}" \
    "${bytes[launcher-repair]}" <<'PY'
import sys
label, tool, fetched, wall, peak, base_wall, base_bytes = sys.argv[1:]
print(f"| {label} | {tool} | {int(fetched)} | {float(wall):.2f} | {float(peak):.1f} | "
      f"{float(wall) / float(base_wall):.2f} | {int(fetched) / int(base_bytes):.1f} |")
PY
}
row "verify + repair (5 files)" "launcher (index + range requests)" launcher-repair
row "verify only (intact)" "launcher" launcher-verify
row "" "sha256sum -c" sha256sum-verify
row "full reinstall" "launcher (full.zip)" launcher-reinstall
row "" "curl + unzip" unzip-reinstall
