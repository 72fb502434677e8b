#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test. Its exit code is the verdict.
#   scripts/test.sh                  native suite in build/, then the Windows
#                                    builds and their suite under Wine
#   scripts/test.sh --native         native suite only (the quick loop)
#   scripts/test.sh --sanitize asan  ASan+UBSan build in build-asan/ (native only)
#   scripts/test.sh --sanitize tsan  TSan build in build-tsan/ (native only)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
windows=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) preset="$2"; windows=no; shift 2 ;;
    --native) windows=no; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"

if [ "$windows" = yes ]; then
  scripts/test-windows.sh
fi
