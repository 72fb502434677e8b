#!/usr/bin/env bash
# Extraction benchmark: the launcher's unzip() against Info-ZIP `unzip -o -q`
# and `bsdtar -xf` on one package of about 1 GiB in a few thousand files of
# mixed sizes and kinds, and the launcher's 1 KiB reads against 64 KiB reads.
# Not part of the test command.
#
#   bench/unzip.sh [WORK_FOLDER]    (default /tmp/launcher-bench-unzip)
#   RUNS=10 bench/unzip.sh          (timed rounds over all extractors, default 5)
#
# The package is made once and kept in the work folder; every run extracts
# into a fresh folder there. Prints each extractor's median wall time and
# CPU time (user + system, less disturbed by other load on the machine), its
# peak memory, then the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-/tmp/launcher-bench-unzip}")
runs=${RUNS:-5}

scripts/deps.sh --bench
# Its own build folder: build/ is the test command's and has no benchmarks.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target unzip_bench unzip_bench_64k >/dev/null

package=$work/package.zip
out=$work/out
mkdir -p "$work"
if [ ! -f "$package" ]; then
  rm -rf "$work/content"
  python3 bench/make_package.py "$work/content"
  (cd "$work/content" && zip -q -r "$package" .)
  rm -rf "$work/content"
fi
echo "package: $(stat -c %s "$package") bytes, $(unzip -Z -1 "$package" | wc -l) entries," \
  "$(unzip -Z -t "$package" | sed 's/.*, \([0-9]*\) bytes uncompressed.*/\1/') bytes uncompressed"

# The launcher extracts exactly what Info-ZIP unzip extracts.
rm -rf "$out" "$out.reference" && mkdir -p "$out" "$out.reference"
build-bench/bench/unzip_bench "$package" "$out" 2>/dev/null
unzip -o -q "$package" -d "$out.reference"
diff -r --no-dereference "$out" "$out.reference" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
rm -rf "$out" "$out.reference"

# Runs alternate between the extractors, round after round, so that load
# from elsewhere on the machine falls on all of them alike.
python3 - "$package" "$out" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
package, out, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
extractors = {
    "launcher": ["build-bench/bench/unzip_bench", package, out],
    "launcher-64k": ["build-bench/bench/unzip_bench_64k", package, out],
    "unzip": ["unzip", "-o", "-q", package, "-d", out],
    "bsdtar": ["bsdtar", "-xf", package, "-C", out],
}
samples = {name: [] for name in extractors}
for n in range(rounds + 1):
    names = list(extractors)
    names = names[n % len(names):] + names[:n % len(names)]
    for name in names:
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        start = time.monotonic()
        child = subprocess.Popen(extractors[name], stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        if status != 0:
            sys.exit("%s failed" % name)
        if n > 0:  # the first round warms the caches
            samples[name].append((wall, usage.ru_utime + usage.ru_stime))

# Peak memory from a run of its own: a child of this script would count the
# script's own pages, which it holds until it starts the extractor.
peak = {}
for name, command in extractors.items():
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    report = out + ".peak"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, stderr=subprocess.DEVNULL, check=True)
    peak[name] = int(open(report).read().split()[-1])
    os.remove(report)
shutil.rmtree(out, ignore_errors=True)

wall = {name: statistics.median(run[0] for run in runs) for name, runs in samples.items()}
cpu = {name: statistics.median(run[1] for run in runs) for name, runs in samples.items()}
print("%d rounds; medians" % rounds)
print("%-13s %8s %8s %10s" % ("extractor", "wall s", "cpu s", "peak KiB"))
for name in extractors:
    print("%-13s %8.2f %8.2f %10d" % (name, wall[name], cpu[name], peak[name]))
print()
for mine, other in [("launcher", "unzip"), ("launcher", "bsdtar"), ("launcher", "launcher-64k")]:
    print("%-9s / %-13s wall %.2f  cpu %.2f" % (mine, other, wall[mine] / wall[other], cpu[mine] / cpu[other]))
PY
