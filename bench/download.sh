#!/usr/bin/env bash
# Download benchmark: one 1 GiB file over HTTPS from the local CDN
# (scripts/cdn.sh), fetched by the launcher's package download path
# (bench/DownloadBench.cpp) and by `curl -o`, alternately, round after round.
# Reports each tool's wall time (median, min, max), the launcher/curl ratio of
# the medians and each tool's peak resident memory (/usr/bin/time -v).
#
#   bench/download.sh [ROUNDS]      default 5
#
# Builds the bench program in build-bench/. Everything else lives in a
# temporary folder that is removed at the end, with the CDN stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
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

# Runs one download under /usr/bin/time -v; prints "seconds peak_kib".
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s.%N)
  local peak
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  awk -v s="$start" -v e="$end" -v p="$peak" 'BEGIN { printf "%.3f %d\n", e - s, p }'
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
    awk -v r="$round" -v tool="$tool" -v t="${result% *}" -v p="${result#* }" \
      'BEGIN { printf "round %d  %-8s %7.3f s  %6.1f MiB\n", r, tool, t, p / 1024 }'
  done
done

summary() {
  sort -n "$work/$1.txt" | awk -v tool="$1" '
    { t[NR] = $1; if ($2 > peak) peak = $2 }
    END {
      median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%-8s median %.3f s  min %.3f s  max %.3f s  %.0f MiB/s  peak %.1f MiB\n",
             tool, median, t[1], t[NR], 1024 / median, peak / 1024
    }'
}
echo
summary launcher
summary curl
median() { sort -n "$work/$1.txt" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
awk -v l="$(median launcher)" -v c="$(median curl)" \
  'BEGIN { printf "launcher / curl time ratio (medians): %.3f\n", l / c }'
