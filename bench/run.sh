#!/usr/bin/env bash
# Whole-run benchmark on the demo content (scripts/demo_content.sh) served by
# the local nginx over HTTPS:
#   full install   launcher.exe in a fresh folder: five manifests, four
#                  packages downloaded, checked and extracted, the loader
#                  started; against one `curl` fetching the same manifests and
#                  packages, then `unzip` of each package into its folder
#   nothing new    launcher.exe again on that folder; against `curl` fetching
#                  the five manifests
# The launcher's time runs from its start to the loader started (the time the
# stand-in loader writes its record); the process itself ends up to 400 ms
# later, when the telemetry reporter has made its last flush, which the
# "until exit" column shows. The launcher runs off-screen (no DISPLAY), so the
# times are the run's own and not the window system's. Each round alternates
# which tool goes first; the table gives medians of wall time and the largest
# peak RSS.
#
#   bench/run.sh [ROUNDS]      default 5
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
scripts/deps.sh --bench
build=$PWD/build-demo
cmake -S . -B "$build" -G Ninja -DLAUNCHER_BRAND=demo -DLAUNCHER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null

work=$(mktemp -d /tmp/launcher-run-bench-XXXXXX)
cleanup() {
  scripts/cdn.sh stop "$work/cdn-state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

content=$work/content
cdn=$work/cdn
# shellcheck source=scripts/demo_content.sh
. scripts/demo_content.sh
echo "publishing the demo content..."
publish_demo
scripts/cdn.sh start "$cdn" "$work/cdn-state" >/dev/null
# shellcheck disable=SC1091
. "$work/cdn-state/env"
export CURL_CA_BUNDLE=$CDN_CA XDG_DATA_HOME=$work/user-data
unset DISPLAY WAYLAND_DISPLAY

# What curl fetches: every manifest, and each component's full package with
# the folder it goes to.
demo_downloads

# Runs a command under /usr/bin/time -v in folder $1; prints
# "wall_s peak_kib start_s" (start_s: when it began, seconds since the epoch).
measure() {
  local folder=$1 start end
  shift
  start=$(date +%s.%N)
  (cd "$folder" && /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1) || true
  end=$(date +%s.%N)
  awk -F': ' -v s="$start" -v e="$end" '/Maximum resident set size/ { peak = $2 }
    END { printf "%.3f %d %s\n", e - s, peak, s }' "$work/time.txt"
}

# Prints "to_loader_s peak_kib until_exit_s".
launcher_run() {
  local install=$1 record=$1/Loader/launch-record.txt result
  rm -f "$record"
  result=$(measure "$install" ./launcher.exe)
  for _ in $(seq 50); do [ -f "$record" ] && break; sleep 0.1; done
  [ -f "$record" ] || { echo "the launcher did not start the loader" >&2; exit 1; }
  echo "$result" | awk -v loader="$(stat -c %.9Y "$record")" '{ printf "%.3f %d %.3f\n", loader - $3, $2, $1 }'
}

curl_unzip_install() {
  local install=$1 script="" i=0 fetch=(curl -sS --fail)
  mkdir -p "$install/manifests"
  for url in "${manifests[@]}"; do fetch+=(-o "manifests/$((i++)).json" "$url"); done
  for package in "${packages[@]}"; do
    fetch+=(-o "${package#* }.zip" "${package%% *}")
    script+="unzip -q -o ${package#* }.zip -d ${package#* } && rm ${package#* }.zip && "
  done
  measure "$install" sh -c "$(printf '%q ' "${fetch[@]}") && ${script}true"
  [ -f "$install/Loader/Halvex.exe" ] || { echo "curl + unzip did not install the loader" >&2; exit 1; }
}

curl_manifests() {
  local i=0 fetch=(curl -sS --fail)
  for url in "${manifests[@]}"; do fetch+=(-o "$work/manifest-$((i++)).json" "$url"); done
  measure "$work" "${fetch[@]}"
}

for file in launcher_full curl_full launcher_none curl_none; do : >"$work/$file.txt"; done
for round in $(seq "$rounds"); do
  rm -rf "$work/install" "$work/curl" "$work/user-data"
  make_installation "$work/install"
  mkdir -p "$work/curl"
  if [ $((round % 2)) -eq 1 ]; then order="launcher curl"; else order="curl launcher"; fi
  for tool in $order; do
    if [ "$tool" = launcher ]; then
      launcher_run "$work/install" >>"$work/launcher_full.txt"
      launcher_run "$work/install" >>"$work/launcher_none.txt"
    else
      curl_unzip_install "$work/curl" >>"$work/curl_full.txt"
      curl_manifests >>"$work/curl_none.txt"
    fi
  done
  echo "round $round done"
done

# The median of column $2 (default 1) of the results in $1.
median() {
  cut -d' ' -f"${2:-1}" "$work/$1.txt" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peak() { awk '$2 > p { p = $2 } END { printf "%.1f", p / 1024 }' "$work/$1.txt"; }

echo
echo "| run | launcher s (to loader) | until exit s | curl(+unzip) s | launcher / curl | launcher peak MiB | curl/unzip peak MiB |"
echo "|---|---|---|---|---|---|---|"
for kind in full none; do
  label=$([ "$kind" = full ] && echo "full install" || echo "nothing new")
  awk -v label="$label" -v l="$(median "launcher_$kind")" -v x="$(median "launcher_$kind" 3)" \
    -v c="$(median "curl_$kind")" -v lp="$(peak "launcher_$kind")" -v cp="$(peak "curl_$kind")" \
    'BEGIN { printf "| %s | %.3f | %.3f | %.3f | %.2f | %s | %s |\n", label, l, x, c, l / c, lp, cp }'
done
