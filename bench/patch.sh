#!/usr/bin/env bash
# Compares expapply with bsdiff/bspatch, xdelta3 and zstd --patch-from on real
# binaries from Debian packages and on a generated game-like folder: patch
# size, create time, apply time and peak memory (one run each), as ratios.
#   bench/patch.sh [--no-large] [WORKDIR]
# --no-large skips libxul.so (two firefox-esr packages, ~160 MB download,
# bsdiff needs several minutes and GBs of memory on it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
large=1
if [ "${1:-}" = "--no-large" ]; then large=0; shift; fi
work="${1:-/tmp/expapply-bench}"
mkdir -p "$work"

scripts/deps.sh --bench
cmake --preset default >/dev/null
cmake --build build -j2 --target expatch >/dev/null
expatch=$root/build/bin/expatch
measure="python3 $root/bench/measure.py"

# Two or three versions of a package's file, from what the mirror offers.
fetch() {  # package path-inside-package max-versions
  local package=$1 inside=$2 count=$3
  apt-get update -qq >/dev/null 2>&1 || true
  apt-cache madison "$package" | awk '{print $3}' | sort -uV | tail -n "$count" | while read -r version; do
    local dir="$work/$package/$version"
    [ -f "$dir/$(basename "$inside")" ] && { echo "$dir"; continue; }
    mkdir -p "$dir"
    (cd "$work/$package" && apt-get download -q "$package=$version" >/dev/null 2>&1)
    dpkg-deb --fsys-tarfile "$work/$package/${package}_${version//:/%3a}_amd64.deb" | tar -x -O ".$inside" >"$dir/$(basename "$inside")"
    echo "$dir"
  done
}

declare -A size create apply memory

# A folder like a game build: executables and libraries, data packs, text.
make_game() {
  python3 - "$work/game" <<'PY'
import os, random, sys
root = sys.argv[1]
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
rng = random.Random(7)
def blob(n, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))
for version in ("old", "new"):
    base = os.path.join(root, version)
    if os.path.isdir(base):
        continue
    r = random.Random(1)
    for i in range(40):
        data = blob(r.randint(20_000, 400_000), 100 + i)
        if version == "new" and i % 4 == 0:   # a quarter of the packs change a little
            data = data[:len(data)//3] + blob(5000, 900 + i) + data[len(data)//3 + 2000:]
        if version == "new" and i == 39:
            continue                              # one removed
        write(os.path.join(base, "data", f"pack{i:02}.bin"), data)
    for i in range(200):
        text = "".join(f"key{j} = value {j * i}\n" for j in range(r.randint(10, 300)))
        if version == "new" and i % 10 == 0:
            text += "added = 1\n"
        write(os.path.join(base, "config", f"group{i // 50}", f"file{i:03}.ini"), text.encode())
    if version == "new":
        write(os.path.join(base, "data", "dlc", "new.bin"), blob(300_000, 4242))
PY
}

report_header() {
  printf '\n| pair | tool | patch bytes | size vs ours | create s | apply s | apply vs ours | apply peak MiB |\n'
  printf '|---|---|---|---|---|---|---|---|\n'
}

compare_file() {  # name old new
  local name=$1 old=$2 new=$3 d="$work/run/$1"
  rm -rf "$d" && mkdir -p "$d/old" "$d/new"
  cp "$old" "$d/old/file" && cp "$new" "$d/new/file"
  local out
  # expapply
  out=$($measure "$expatch" create "$d/old" "$d/new" "$d/p.exp"); create[ours]=${out% *}
  size[ours]=$(stat -c %s "$d/p.exp")
  cp -r "$d/old" "$d/target"
  out=$($measure "$expatch" apply "$d/p.exp" "$d/target"); apply[ours]=${out% *}; memory[ours]=${out#* }
  cmp -s "$d/target/file" "$new" || { echo "expapply result differs for $name" >&2; exit 1; }
  # bsdiff
  out=$($measure bsdiff "$old" "$new" "$d/p.bsdiff"); create[bsdiff]=${out% *}
  size[bsdiff]=$(stat -c %s "$d/p.bsdiff")
  out=$($measure bspatch "$old" "$d/out.bsdiff" "$d/p.bsdiff"); apply[bsdiff]=${out% *}; memory[bsdiff]=${out#* }
  # xdelta3
  out=$($measure xdelta3 -e -9 -f -s "$old" "$new" "$d/p.xd3"); create[xdelta3]=${out% *}
  size[xdelta3]=$(stat -c %s "$d/p.xd3")
  out=$($measure xdelta3 -d -f -s "$old" "$d/p.xd3" "$d/out.xd3"); apply[xdelta3]=${out% *}; memory[xdelta3]=${out#* }
  # zstd --patch-from
  out=$($measure zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$d/p.zst" 2>/dev/null); create[zstd]=${out% *}
  size[zstd]=$(stat -c %s "$d/p.zst")
  out=$($measure zstd -q -f -d --long=31 --patch-from="$old" "$d/p.zst" -o "$d/out.zst"); apply[zstd]=${out% *}
  memory[zstd]=${out#* }
  for tool in ours bsdiff xdelta3 zstd; do
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$tool" "${size[$tool]}" \
      "$(python3 -c "print(f'{${size[$tool]}/${size[ours]}:.2f}')")" "${create[$tool]}" "${apply[$tool]}" \
      "$(python3 -c "print(f'{${apply[$tool]}/max(${apply[ours]},0.001):.1f}')")" "${memory[$tool]}"
  done
  rm -rf "$d"
}

mapfile -t crypto < <(fetch libssl3 /usr/lib/x86_64-linux-gnu/libcrypto.so.3 3)
report_header
for ((i = 1; i < ${#crypto[@]}; i++)); do
  compare_file "libcrypto $(basename "${crypto[i-1]}")→$(basename "${crypto[i]}")" \
    "${crypto[i-1]}/libcrypto.so.3" "${crypto[i]}/libcrypto.so.3"
done
if [ "$large" = 1 ]; then
  mapfile -t xul < <(fetch firefox-esr /usr/lib/firefox-esr/libxul.so 2)
  [ ${#xul[@]} -eq 2 ] && compare_file "libxul $(basename "${xul[0]}")→$(basename "${xul[1]}")" \
    "${xul[0]}/libxul.so" "${xul[1]}/libxul.so"
fi

make_game
d="$work/run/game"
rm -rf "$d" && mkdir -p "$d"
out=$($measure "$expatch" create "$work/game/old" "$work/game/new" "$d/p.exp")
cp -r "$work/game/old" "$d/target"
out2=$($measure "$expatch" apply "$d/p.exp" "$d/target")
diff -r "$d/target" "$work/game/new" >/dev/null || { echo "expapply result differs for the game folder" >&2; exit 1; }
full=$(tar -C "$work/game/new" -cf - . | zstd -19 -q -c | wc -c)
printf '\n| game folder | patch bytes | full package (tar, zstd -19) bytes | create s | apply s | apply peak MiB |\n'
printf '|---|---|---|---|---|---|\n'
printf '| expapply | %s | %s | %s | %s | %s |\n' "$(stat -c %s "$d/p.exp")" "$full" "${out% *}" "${out2% *}" "${out2#* }"
rm -rf "$d"
