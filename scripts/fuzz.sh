#!/usr/bin/env bash
# Fuzzes the patch reader with libFuzzer for a bounded time (default 60 s).
#   scripts/fuzz.sh [SECONDS]
# Builds the target with clang in build-fuzz/, seeds the corpus with patches
# made by the normal build's expatch, and keeps the corpus and any crash in
# build-fuzz/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_BUILD_TESTS=OFF -DEXPAPPLY_FUZZ=ON >/dev/null
cmake --build build-fuzz -j2 --target patch_reader_fuzz
cmake --preset default >/dev/null
cmake --build build -j2 --target expatch

work=build-fuzz/fuzz
corpus="$work/corpus"
mkdir -p "$corpus" "$work/crashes"
if [ -z "$(ls -A "$corpus")" ]; then
  seeds="$work/seeds"
  rm -rf "$seeds"
  mkdir -p "$seeds/old/sub" "$seeds/new/sub" "$seeds/new/added"
  head -c 20000 /dev/urandom >"$seeds/old/sub/bin"
  { head -c 9000 "$seeds/old/sub/bin"; printf 'inserted'; tail -c 10000 "$seeds/old/sub/bin"; } >"$seeds/new/sub/bin"
  printf 'one\ntwo\n' >"$seeds/old/text"
  printf 'one\ntwo\nthree\n' >"$seeds/new/text"
  printf 'gone' >"$seeds/old/removed"
  cp "$seeds/old/text" "$seeds/new/added/copy"
  : >"$seeds/new/empty"
  for method in auto zstd delta zstd-ref; do
    build/bin/expatch create "$seeds/old" "$seeds/new" "$corpus/seed-$method.exp" --method "$method" --level 3 >/dev/null
  done
fi
build-fuzz/bin/patch_reader_fuzz "$corpus" -max_total_time="$seconds" -artifact_prefix="$work/crashes/" -print_final_stats=1
