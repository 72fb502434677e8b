#!/usr/bin/env bash
# Download benchmark: one 1 GiB file over HTTPS from the local CDN
# (scripts/cdn.sh), fetched by the launcher's package download path
# (bench/DownloadBench.cpp) and by `curl -o`, alternately, round after round.
# Reports each tool's wall time (median, min, max), its processor time (user +
# system, which other work on the machine disturbs less), the launcher/curl
# ratios of the medians and each tool's peak resident memory (/usr/bin/time -v).
#
#   bench/download.sh [ROUNDS]      default 7
#
# Builds the bench program in build-bench/. Everything else lives in a
# temporary folder that is removed at the end, with the CDN stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
size=$((1 << 30))

scripts/deps.sh --bench
for tool in cmake ninja curl nginx /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/launcher-bench-XXXXXX)
cleanup() {
  scripts/cdn.sh stop "$work/cdn" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the bench program..."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target download_bench >/dev/null
bench=build-bench/bench/download_bench

echo "making a 1 GiB file and starting the CDN..."
mkdir -p "$work/root" "$work/out"
head -c "$size" /dev/urandom >"$work/root/big.bin"
scripts/cdn.sh start "$work/root" "$work/cdn" >/dev/null
# shellcheck disable=SC1091
. "$work/cdn/env"
export CURL_CA_BUNDLE=$CDN_CA
url="${CDN_URL}big.bin"

# Runs one download under /usr/bin/time -v; prints "wall_s cpu_s peak_kib".
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  awk -F': ' -v s="$start" -v e="$end" '
    /User time/ { cpu += $2 }
    /System time/ { cpu += $2 }
    /Maximum resident set size/ { peak = $2 }
    END { printf "%.3f %.3f %d\n", e - s, cpu, peak }' "$work/time.txt"
}

run_launcher() { measure "$bench" "${CDN_URL%/}" /big.bin "$size" "$work/out/launcher.bin"; }
run_curl() { measure curl -sS --fail -o "$work/out/curl.bin" "$url"; }

: >"$work/launcher.txt"
: >"$work/curl.txt"
for round in $(seq "$rounds"); do
  # Each tool goes first every other round, so neither always meets a warm
  # or a cold page cache.
  if [ $((round % 2)) -eq 1 ]; then order="launcher curl"; else order="curl launcher"; fi
  for tool in $order; do
    result=$(run_"$tool")
    echo "$result" >>"$work/$tool.txt"
    if [ "$round" -eq 1 ]; then
      cmp -s "$work/root/big.bin" "$work/out/$tool.bin" || { echo "$tool fetched a different file" >&2; exit 1; }
    fi
    rm -f "$work/out/$tool.bin"
    echo "$result" | awk -v r="$round" -v tool="$tool" \
      '{ printf "round %d  %-8s %7.3f s  cpu %6.3f s  %6.1f MiB\n", r, tool, $1, $2, $3 / 1024 }'
  done
done

# The median of column $2 of tool $1's results.
median() {
  awk -v c="$2" '{ print $c }' "$work/$1.txt" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

summary() {
  local peak
  peak=$(awk '$3 > p { p = $3 } END { print p }' "$work/$1.txt")
  awk -v tool="$1" -v wall="$(median "$1" 1)" -v cpu="$(median "$1" 2)" -v peak="$peak" \
    -v min="$(sort -n "$work/$1.txt" | head -n1 | cut -d' ' -f1)" \
    -v max="$(sort -n "$work/$1.txt" | tail -n1 | cut -d' ' -f1)" \
    'BEGIN { printf "%-8s wall median %.3f s (min %.3f, max %.3f, %.0f MiB/s)  cpu median %.3f s  peak %.1f MiB\n",
                    tool, wall, min, max, 1024 / wall, cpu, peak / 1024 }'
}

echo
summary launcher
summary curl
awk -v lw="$(median launcher 1)" -v cw="$(median curl 1)" -v lc="$(median launcher 2)" -v cc="$(median curl 2)" \
  'BEGIN { printf "launcher / curl: wall time %.3f, processor time %.3f (medians)\n", lw / cw, lc / cc }'
