# Sourced, from the repository's root, by the benchmarks that serve a work
# folder from the local CDN (update.sh, repair.sh):
#
#   . bench/cdn_bench.sh SCRIPT_NAME WORK_FOLDER TOOL...
#   bench_build TARGET...
#
# Installs the bench packages, checks that every TOOL is there, empties
# WORK_FOLDER (with a client/ folder for the installation) and, at exit,
# stops the nginx started with WORK_FOLDER/cdn and removes the folder.
# bench_build builds the targets in build-bench/, or in $bench_dir when
# LAUNCHER_BENCH_BUILD names a build folder configured with
# LAUNCHER_BUILD_BENCH on (one with the same build type saves a second build).
bench_script=$1
bench_work=$2
shift 2

scripts/deps.sh --bench
for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "$bench_script: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

cleanup() {
  scripts/cdn.sh stop "$bench_work/cdn" >/dev/null 2>&1 || true
  rm -rf "$bench_work"
}
trap cleanup EXIT
rm -rf "$bench_work"
mkdir -p "$bench_work/client"

bench_dir=${LAUNCHER_BENCH_BUILD:-build-bench}
bench_build() {
  echo "building the bench programs..."
  [ -n "${LAUNCHER_BENCH_BUILD:-}" ] ||
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON >/dev/null
  cmake --build "$bench_dir" -j2 --target "$@" >/dev/null
}
