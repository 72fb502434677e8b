# shellcheck shell=bash disable=SC2034
# Sourced, from the repository's root, by the benchmarks that serve a work
# folder from the local CDN (update.sh, repair.sh, changed.sh):
#
#   . bench/cdn_bench.sh SCRIPT_NAME WORK_FOLDER TOOL...
#   bench_build TARGET...
#   bench_client PROGRAM...
#   bench_publish VERSION FOLDER
#   bench_serve
#   bench_check FOLDER REFERENCE WHAT
#   bench_measure [--cpu] NAME COMMAND...
#
# Installs the bench packages, checks that every TOOL is there, empties
# WORK_FOLDER (with a client/ folder for the installation) and, at exit,
# stops the nginx started with WORK_FOLDER/cdn and removes the folder.
# bench_build builds the targets in build-bench/, or in $bench_dir when
# LAUNCHER_BENCH_BUILD names a build folder configured with
# LAUNCHER_BUILD_BENCH on (one with the same build type saves a second build).
# Sets root (the repository), measure (bench/measure.py) and the tables
# wall, peak, cpu and bytes that bench_measure and the scripts fill.
bench_script=$1
bench_work=$2
shift 2
root=$PWD
measure="python3 $root/bench/measure.py"
declare -A wall peak cpu bytes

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

# An installation as launcher.exe has one: the bench PROGRAMs and the patch
# library in client/, the game in client/Game ($game, its version record
# $record), the launcher's temporary folder (downloads) below XDG_DATA_HOME.
bench_client() {
  local program
  for program in "$@"; do cp "$bench_dir/bench/$program" "$bench_work/client/"; done
  cp "$bench_dir/bin/libexpapply.so" "$bench_work/client/"
  game=$bench_work/client/Game
  record=$game/app_game_version.json
  export XDG_DATA_HOME=$bench_work/appdata
}

# Publishes FOLDER as app_game VERSION into WORK_FOLDER/root, without the
# sources launcher-publish keeps for the next release's patch: manifest is
# then its manifest's path on the CDN, packages the folder of its packages.
bench_publish() {
  local published
  published=$("$bench_dir/bin/launcher-publish" component app_game "$1" "$2" "$bench_work/root")
  manifest=$(sed -n 's/^manifest: //p' <<<"$published")
  packages=$bench_work/root$(dirname "$manifest")/$1
  rm -rf "$bench_work/root$(dirname "$manifest")/.sources"
}

# Serves WORK_FOLDER/root from the local CDN: base is its URL without the
# last slash, log its access log; curl trusts its CA.
bench_serve() {
  scripts/cdn.sh start "$bench_work/root" "$bench_work/cdn" >/dev/null
  # shellcheck disable=SC1091
  . "$bench_work/cdn/env"
  export CURL_CA_BUNDLE=$CDN_CA
  base=${CDN_URL%/}
  log=$CDN_ACCESS_LOG
}

# FOLDER must hold what REFERENCE holds, the launcher's version record aside.
bench_check() {
  diff -r --no-dereference -x app_game_version.json "$1" "$2" >/dev/null ||
    { echo "$bench_script: $3 left a folder that differs from $(basename "$2")" >&2; exit 1; }
}

# Runs COMMAND under measure.py after a sync: its wall time and peak RSS go
# to wall[NAME] and peak[NAME] and are printed; with --cpu its CPU time
# (user and system) to cpu[NAME] too. Fails with the command.
bench_measure() {
  local options=() out seconds mib used
  [ "$1" != --cpu ] || { options=(--cpu); shift; }
  local name=$1
  shift
  sync
  out=$($measure "${options[@]}" "$@") || return 1
  read -r seconds mib used _ <<<"$out"
  wall[$name]=$seconds
  peak[$name]=$mib
  cpu[$name]=${used:-}
  echo "  $name: $seconds s, $mib MiB${used:+, cpu $used s}"
}
