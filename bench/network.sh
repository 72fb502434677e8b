#!/usr/bin/env bash
# Network benchmark: the launcher's package download on the networks players
# have, against the tools a player would reach for.
#
#   1. capped: nginx sends at most 8 MB/s per connection (limit_rate 8m, as
#      CDNs and ISPs cap one connection); one 1 GiB package fetched by the
#      launcher (one connection, joined by the others of its default 4 once
#      it proves slow), by `curl -o` (one connection) and by `aria2c -x4
#      -s4`. Goals: at least 3.5x curl, no slower than aria2c.
#   2. uncapped: the same package without a cap, by the launcher with its
#      defaults (which keep the one fast connection alone), by the launcher
#      with ranges off (connections 1) and by curl. Goal: no slower than
#      before (1.02x curl wall).
#   3. stall: a CDN host that answers and then sends one byte every 5 s,
#      listed before a good one; the time from the stall (its answer's
#      headers) to the good host's first byte, with the default limit (less
#      than 1 KiB/s for 30 s).
#
#   bench/network.sh [ROUNDS]      default 3 (the capped curl run alone takes 2 minutes)
#
# Builds the bench program in build-bench/. Everything else lives in a
# temporary folder that is removed at the end, with the servers stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
size=$((1 << 30))

scripts/deps.sh --bench
for tool in cmake ninja curl aria2c nginx python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "network.sh: $tool is missing (scripts/deps.sh --bench)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/launcher-bench-XXXXXX)
cleanup() {
  python3 tests/support/fault_server.py stop "$work/fault" >/dev/null 2>&1 || true
  scripts/cdn.sh stop "$work/cdn" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the bench program..."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target download_bench >/dev/null
bench=build-bench/bench/download_bench

echo "making a 1 GiB package and starting the CDN and the fault server..."
mkdir -p "$work/root" "$work/out"
head -c "$size" /dev/urandom >"$work/root/big.bin"
head -c 65536 /dev/urandom >"$work/root/small.bin"
scripts/cdn.sh start "$work/root" "$work/cdn" >/dev/null
# shellcheck disable=SC1091
. "$work/cdn/env"
python3 tests/support/fault_server.py start "$work/fault" --cert "$CDN_CERT" --key "$CDN_KEY" --root "$work/root" >/dev/null
# shellcheck disable=SC1091
. "$work/fault/env"
export CURL_CA_BUNDLE=$CDN_CA

# Runs one command; prints its wall time in seconds.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

check() {
  cmp -s "$work/root/big.bin" "$work/out/$1" || { echo "$1: a different file was fetched" >&2; exit 1; }
  rm -f "$work/out/$1"
}

launcher() { "$bench" "${1%/}" /big.bin "$size" "$work/out/launcher.bin" ${2:+"$2"}; }
curl_one() { curl -sS --fail -o "$work/out/curl.bin" "$1big.bin"; }
aria2() {
  aria2c -q -x4 -s4 --ca-certificate="$CDN_CA" --allow-overwrite=true --auto-file-renaming=false \
    --file-allocation=none -d "$work/out" -o aria2c.bin "$1big.bin"
}

# Runs "name command..." pairs round after round, in a rotating order so that
# none always meets a warm or a cold page cache; appends "name seconds" lines
# to $work/$table.txt.
rounds_of() {
  local table=$1
  shift
  local -a names=() commands=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
  : >"$work/$table.txt"
  for round in $(seq "$rounds"); do
    local count=${#names[@]}
    for step in $(seq 0 $((count - 1))); do
      local index=$(((step + round) % count))
      local seconds
      seconds=$(wall bash -c "${commands[$index]}")
      check "${names[$index]%% *}.bin"
      echo "${names[$index]} $seconds" >>"$work/$table.txt"
      printf "%-8s round %d  %-22s %8.3f s\n" "$table" "$round" "${names[$index]}" "$seconds"
    done
  done
}

median_of() {
  awk -v n="$2" '$0 ~ "^"n" [0-9.]+$" { print $NF }' "$work/$1.txt" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

export -f launcher curl_one aria2
export bench size work CDN_CA

echo
echo "1. 8 MB/s per connection"
rounds_of capped "launcher" "launcher $CDN_CAPPED_URL" "curl" "curl_one $CDN_CAPPED_URL" \
  "aria2c" "aria2 $CDN_CAPPED_URL"
echo
echo "2. no cap"
rounds_of open "launcher" "launcher $CDN_URL" "launcher 1-connection" "launcher $CDN_URL 1" \
  "curl" "curl_one $CDN_URL"

echo
echo "3. a stalled host before a good one"
: >"$work/stall.txt"
for round in $(seq "$rounds"); do
  "$bench" "${FAULT_URL}drip/0/5000/,${CDN_URL%/}" /small.bin 65536 "$work/out/small.bin" >"$work/first.txt"
  rm -f "$work/out/small.bin"
  seconds=$(awk -v good="${CDN_URL%/}/small.bin" '$4 == good { print $6 }' "$work/first.txt")
  echo "$seconds" >>"$work/stall.txt"
  printf "stall    round %d  next host's first byte  %8.3f s after the stall began\n" "$round" "$seconds"
done

echo
capped=$(median_of capped launcher)
curl_capped=$(median_of capped curl)
aria_capped=$(median_of capped aria2c)
open=$(median_of open launcher)
open_one=$(median_of open "launcher 1-connection")
curl_open=$(median_of open curl)
stall=$(sort -n "$work/stall.txt" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v l="$capped" -v c="$curl_capped" -v a="$aria_capped" \
  'BEGIN { printf "capped (medians): launcher %.1f s, curl %.1f s, aria2c %.1f s: launcher %.2fx curl, %.2fx aria2c\n",
                  l, c, a, c / l, a / l }'
awk -v l="$open" -v o="$open_one" -v c="$curl_open" \
  'BEGIN { printf "uncapped (medians): launcher %.2f s, one connection %.2f s, curl %.2f s: launcher / curl %.2f, one connection / curl %.2f\n",
                  l, o, c, l / c, o / c }'
echo "stall to the next host's first byte (median): $stall s"
