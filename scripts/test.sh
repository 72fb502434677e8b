#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test. Its exit code is the verdict.
#   scripts/test.sh                  normal build in build/
#   scripts/test.sh --sanitize asan  ASan+UBSan build in build-asan/
#   scripts/test.sh --sanitize tsan  TSan build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) preset="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
