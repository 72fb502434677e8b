#!/usr/bin/env bash
# Fuzzes the patch reader and the document readers (server list, update
# manifest, version record, download cache record) with libFuzzer, each for a
# bounded time (default 60 s).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the targets with clang in build-fuzz/, seeds the patch corpus with
# patches made by the normal build's expatch and the document corpora with the
# brand's documents, and keeps the corpora and any crash in build-fuzz/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(patch_reader_fuzz url_config_fuzz manifest_fuzz version_record_fuzz cache_record_fuzz)
fi

scripts/deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_FUZZ=ON >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"
cmake --preset default >/dev/null
cmake --build build -j2 --target expatch

work=build-fuzz/fuzz
mkdir -p "$work/crashes"

seed_patches() {
  local corpus="$1" seeds="$work/seeds"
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
}

seed_documents() {
  local corpus="$1" brand=resources/brands/vantori
  cp "$brand/url_config.json" "$corpus/url_config.json"
  cp "$brand/launcher_version.json" "$corpus/launcher_version.json"
  printf '%s' '{"type":"rtp","update":{"name":"app_game","version":"1.2.0","path":"{{currentPath}}/{{version}}/","full":{"file":"full.zip","size":4294967297,"checksum":"ab","type":"zip"},"from":{"1.1.0":{"file":"1.1.0.rtp","size":12,"type":"RTP"}}}}' >"$corpus/manifest.json"
  printf '\xda\xcf\x01\x00\x00\x00\x00\x00\x25\x2f\x94\x65\x00\x00\x00\x00/images/Splash.png?_={{timestamp}}\x00' >"$corpus/record.cache"
}

failed=0
for target in "${targets[@]}"; do
  corpus="$work/corpus-${target%_fuzz}"
  mkdir -p "$corpus"
  if [ -z "$(ls -A "$corpus")" ]; then
    if [ "$target" = patch_reader_fuzz ]; then seed_patches "$corpus"; else seed_documents "$corpus"; fi
  fi
  log="$work/$target.log"
  status=0
  build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" -artifact_prefix="$work/crashes/$target-" \
    -print_final_stats=1 >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: ${runs:-?} runs in $seconds s, exit $status (log: $log)"
  [ "$status" -eq 0 ] || failed=1
done
exit "$failed"
