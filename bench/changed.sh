#!/usr/bin/env bash
# Update by what changed: the 1 GiB game of bench/make_package.py as release
# 1.0, and release 3.0 two releases later (2.0 and 3.0 each edit 2.5 % of the
# files, make_package.py --touch), about 5 % of the files changed in all.
# Only 3.0 is published, so the manifest has no patch from the player's 1.0.
# One run each of
#   changed  the installed 1.0 brought to 3.0 through updateComponent
#            (bench/UpdateBench.cpp): the index, the changed entries by range
#            requests into full.zip;
#   full     today's full reinstall of 3.0 through updateComponent, and curl
#            + unzip of the same full.zip.
# Every result is compared with the 3.0 folder. Bytes fetched are nginx's
# (access log, body bytes); the changed entries' compressed size comes from
# the index against the 1.0 files' SHA-256. Prints wall time, peak RSS
# (bench/measure.py) and the ratios to the full reinstall.
#
#   bench/changed.sh [WORK_FOLDER]   default /tmp/launcher-bench-changed
#
# WORK_FOLDER is emptied first and removed at the end; it peaks at about
# 4 GiB. Builds the bench programs in build-bench/ (see cdn_bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(realpath -m "${1:-/tmp/launcher-bench-changed}")
measure="python3 $root/bench/measure.py"

# shellcheck source=bench/cdn_bench.sh
. bench/cdn_bench.sh changed.sh "$work" cmake ninja curl unzip nginx
bench_build update_bench launcher-publish expapply
cp "$bench_dir/bench/update_bench" "$bench_dir/bin/libexpapply.so" "$work/client/"
client=$work/client/update_bench
game=$work/client/Game
record=$game/app_game_version.json
export XDG_DATA_HOME=$work/appdata

echo "making releases 1.0, 2.0 and 3.0..."
python3 bench/make_package.py "$work/1.0"
python3 bench/make_package.py --touch 2.5 1 "$work/1.0" "$work/2.0"
python3 bench/make_package.py --touch 2.5 2 "$work/2.0" "$work/3.0"
echo "publishing 3.0..."
published=$("$bench_dir/bin/launcher-publish" component app_game 3.0 "$work/3.0" "$work/root")
manifest=$(sed -n 's/^manifest: //p' <<<"$published")
packages=$work/root$(dirname "$manifest")/3.0
rm -rf "$work/root$(dirname "$manifest")/.sources"

scripts/cdn.sh start "$work/root" "$work/cdn" >/dev/null
# shellcheck disable=SC1091
. "$work/cdn/env"
export CURL_CA_BUNDLE=$CDN_CA
base=${CDN_URL%/}
log=$CDN_ACCESS_LOG

check() {
  diff -r --no-dereference -x app_game_version.json "$1" "$work/3.0" >/dev/null ||
    { echo "changed.sh: $2 left a folder that differs from 3.0" >&2; exit 1; }
}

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

declare -A wall peak bytes
run() {  # name command...
  local name=$1 out before
  shift
  sync
  before=$(lines)
  out=$($measure "$@") || { echo "changed.sh: $name failed" >&2; exit 1; }
  sleep 0.5  # nginx logs a request a little after its client saw the end
  bytes[$name]=$(served_since "$before")
  wall[$name]=${out% *}
  peak[$name]=${out#* }
  echo "  $name: ${wall[$name]} s, ${peak[$name]} MiB, ${bytes[$name]} bytes"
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

echo "update 1.0 -> 3.0 by what changed..."
cp -a "$work/1.0" "$game"
printf '{"update":{"name":"app_game","version":"1.0"}}' >"$record"
run launcher-changed "$client" "$base" "$manifest"
check "$game" "the update by what changed"
grep -q '"3.0"' "$record" || { echo "changed.sh: no 3.0 in the version record" >&2; exit 1; }
rm -rf "$game"

echo "full reinstall of 3.0..."
run launcher-full "$client" "$base" "$manifest"
check "$game" "the launcher's full install"
rm -rf "$game"
mkdir -p "$work/unzip-stage"
# shellcheck disable=SC2016
run unzip-full bash -c 'curl -sS --fail -o "$1" "$2" && unzip -q "$1" -d "$3"' _ \
  "$work/unzip-stage/full.zip" "$base$(dirname "$manifest")/3.0/full.zip" "$work/unzip"
check "$work/unzip" "curl + unzip"
rm -rf "$work/unzip" "$work/unzip-stage"

read -r changed listed data entries <<<"$(changed_entries)"
echo
echo "3.0: $listed files, $changed changed since 1.0; their compressed data $data bytes," \
  "their local entries $entries bytes; full.zip $(stat -c %s "$packages/full.zip") bytes," \
  "files.json $(stat -c %s "$packages/files.json") bytes"
echo
echo "| run | tool | bytes fetched | bytes vs changed data | wall s | peak MiB | wall vs full reinstall |"
echo "|---|---|---|---|---|---|---|"
row() {  # label tool name
  python3 - "$1" "$2" "${bytes[$3]}" "$data" "${wall[$3]}" "${peak[$3]}" "${wall[launcher-full]}" <<'PY'
import sys
label, tool, fetched, data, wall, peak, base_wall = sys.argv[1:]
print(f"| {label} | {tool} | {int(fetched)} | {int(fetched) / int(data):.2f} | {float(wall):.2f} | "
      f"{float(peak):.1f} | {float(wall) / float(base_wall):.2f} |")
PY
}
row "1.0 → 3.0, no patch" "launcher (index + ranges of full.zip)" launcher-changed
row "full reinstall 3.0" "launcher (full.zip)" launcher-full
row "" "curl + unzip" unzip-full
