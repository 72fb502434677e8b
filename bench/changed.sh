#!/usr/bin/env bash
# Update by what changed: the 1 GiB game of bench/make_package.py as release
# 1.0, and release 3.0 two releases later (2.0 and 3.0 each edit 2.5 % of the
# files, make_package.py --touch), about 5 % of the files changed in all.
# Only 3.0 is published, so the manifest has no patch from the player's 1.0.
# ROUNDS rounds (alternating which goes first) of
#   changed  the installed 1.0 brought to 3.0 through updateComponent
#            (bench/UpdateBench.cpp): the index, the changed entries by range
#            requests into full.zip;
#   full     today's full reinstall of 3.0 through updateComponent, and curl
#            + unzip of the same full.zip.
# Every result is compared with the 3.0 folder. Bytes fetched are nginx's
# (access log, body bytes); the changed entries' compressed size comes from
# the index against the 1.0 files' SHA-256. Prints wall time, CPU time and
# peak RSS (bench/measure.py) of every run, the machine's load, and the
# medians with their ratios to the full reinstall.
#
#   bench/changed.sh [--rounds ROUNDS] [--log FILE] [WORK_FOLDER]
#                    default 5 rounds, /tmp/launcher-bench-changed
#
# --log keeps the launcher's log (VKS_LOG_LEVEL=debug) of the last update
# by what changed in FILE, for its time stamps.
# WORK_FOLDER is emptied first and removed at the end; it peaks at about
# 4 GiB. Builds the bench programs in build-bench/ (see cdn_bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5
keep_log=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --log) keep_log=$(realpath -m "$2"); shift 2 ;;
    *) echo "changed.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
work=$(realpath -m "${1:-/tmp/launcher-bench-changed}")

# shellcheck source=bench/cdn_bench.sh
. bench/cdn_bench.sh changed.sh "$work" cmake ninja curl unzip nginx
bench_build update_bench launcher-publish expapply
bench_client update_bench
client=$work/client/update_bench

echo "making releases 1.0, 2.0 and 3.0..."
python3 bench/make_package.py "$work/1.0"
python3 bench/make_package.py --touch 2.5 1 "$work/1.0" "$work/2.0"
python3 bench/make_package.py --touch 2.5 2 "$work/2.0" "$work/3.0"
echo "publishing 3.0..."
bench_publish 3.0 "$work/3.0"

bench_serve
check() { bench_check "$1" "$work/3.0" "$2"; }

# Body bytes nginx sent for the 3.0 folder since line $1 of its log.
served_since() {
  tail -n +"$(($1 + 1))" "$log" | python3 -c '
import re, sys
total = 0
for line in sys.stdin:
    m = re.match(r"\S+ \"\w+ (\S+) [^\"]*\" (\d+) (\d+)", line)
    if m and "/3.0/" in m.group(1):
        total += int(m.group(3))
print(total)'
}
lines() { wc -l <"$log"; }

# Measures one run; each round's wall and CPU time go to $work/times-NAME.
run() {  # name command...
  local name=$1 before
  shift
  before=$(lines)
  bench_measure --cpu "$name" "$@" || { echo "changed.sh: $name failed" >&2; exit 1; }
  sleep 0.5  # nginx logs a request a little after its client saw the end
  bytes[$name]=$(served_since "$before")
  echo "${wall[$name]} ${cpu[$name]}" >>"$work/times-$name"
  echo "    ${bytes[$name]} bytes"
}

# The entries of 3.0 whose file 1.0 lacks or holds otherwise: their
# compressed data, and their whole local entries.
changed_entries() {
  python3 - "$packages/files.json" "$work/1.0" <<'PY'
import hashlib, json, os, sys
index = json.load(open(sys.argv[1]))
files = data = entries = 0
for entry in index["files"]:
    path = os.path.join(sys.argv[2], entry["path"])
    same = False
    if os.path.isfile(path) and os.path.getsize(path) == entry["size"]:
        with open(path, "rb") as f:
            same = hashlib.file_digest(f, "sha256").hexdigest() == entry["sha256"]
    if not same:
        files += 1
        data += entry["compressedSize"]
        entries += entry["length"]
print(files, len(index["files"]), data, entries)
PY
}

changed_run() {
  cp -a "$work/1.0" "$game"
  printf '{"update":{"name":"app_game","version":"1.0"}}' >"$record"
  rm -rf "$work/log"
  VKS_LOG_LEVEL=debug VKS_LOG_PATH=$work/log run launcher-changed "$client" "$base" "$manifest"
  check "$game" "the update by what changed"
  grep -q '"3.0"' "$record" || { echo "changed.sh: no 3.0 in the version record" >&2; exit 1; }
  rm -rf "$game"
}
full_run() {
  VKS_LOG_LEVEL=debug VKS_LOG_PATH=$work/log-full run launcher-full "$client" "$base" "$manifest"
  check "$game" "the launcher's full install"
  rm -rf "$game" "$work/log-full"
}
unzip_run() {
  mkdir -p "$work/unzip-stage"
  # shellcheck disable=SC2016
  run unzip-full bash -c 'curl -sS --fail -o "$1" "$2" && unzip -q "$1" -d "$3"' _ \
    "$work/unzip-stage/full.zip" "$base$(dirname "$manifest")/3.0/full.zip" "$work/unzip"
  check "$work/unzip" "curl + unzip"
  rm -rf "$work/unzip" "$work/unzip-stage"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  echo "round $round of $rounds (load $(cut -d' ' -f1 /proc/loadavg))..."
  if [ $((round % 2)) -eq 1 ]; then order="changed full unzip"; else order="unzip full changed"; fi
  for what in $order; do "${what}_run"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
[ -z "$keep_log" ] || cp "$work/log/Output.launcher.log" "$keep_log"

# The median of column $2 of file $1.
median() {
  cut -d' ' -f"$2" "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
for name in launcher-changed launcher-full unzip-full; do
  wall[$name]=$(median "$work/times-$name" 1)
  cpu[$name]=$(median "$work/times-$name" 2)
done

read -r changed listed data entries <<<"$(changed_entries)"
echo
echo "3.0: $listed files, $changed changed since 1.0; their compressed data $data bytes," \
  "their local entries $entries bytes; full.zip $(stat -c %s "$packages/full.zip") bytes," \
  "files.json $(stat -c %s "$packages/files.json") bytes"
echo "medians of $rounds rounds; load average (1, 5, 15 min) $load_before before, $load_after after"
echo
echo "| run | tool | bytes fetched | bytes vs changed data | wall s | cpu s | peak MiB | wall vs full reinstall |"
echo "|---|---|---|---|---|---|---|---|"
row() {  # label tool name
  python3 - "$1" "$2" "${bytes[$3]}" "$data" "${wall[$3]}" "${cpu[$3]}" "${peak[$3]}" "${wall[launcher-full]}" <<'PY'
import sys
label, tool, fetched, data, wall, cpu, peak, base_wall = sys.argv[1:]
print(f"| {label} | {tool} | {int(fetched)} | {int(fetched) / int(data):.2f} | {float(wall):.2f} | "
      f"{float(cpu):.2f} | {float(peak):.1f} | {float(wall) / float(base_wall):.2f} |")
PY
}
row "1.0 → 3.0, no patch" "launcher (index + ranges of full.zip)" launcher-changed
row "full reinstall 3.0" "launcher (full.zip)" launcher-full
row "" "curl + unzip" unzip-full
