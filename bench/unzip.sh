#!/usr/bin/env bash
# Extraction benchmark: the launcher's unzip() against Info-ZIP `unzip -o -q`
# and `bsdtar -xf` on one package of about 1 GiB in a few thousand files of
# mixed sizes and kinds; then the system calls per entry (strace -c) of the
# launcher and bsdtar on 6,000 files of 2 KB, and, with a Windows build, the
# same small package under wine64 against a bare create-write-rename loop.
# Not part of the test command.
#
#   bench/unzip.sh [WORK_FOLDER]    (default /tmp/launcher-bench-unzip)
#   RUNS=10 bench/unzip.sh          (timed rounds over all extractors, default 5)
#   BUILD=build bench/unzip.sh      (a configured tree with LAUNCHER_BUILD_BENCH
#                                    instead of build-bench)
#   BEFORE=path/unzip_bench bench/unzip.sh   (adds an older build as a row)
#   WINE_BUILD=build-windows-x86_64 bench/unzip.sh   (adds the wine64 rows;
#                                    that tree needs LAUNCHER_BUILD_BENCH)
#
# The package is made once and kept in the work folder; every run extracts
# into a fresh folder there. Prints each extractor's median wall time and
# CPU time (user + system, less disturbed by other load on the machine), its
# peak memory, then the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-/tmp/launcher-bench-unzip}")
runs=${RUNS:-5}
build=${BUILD:-build-bench}

scripts/deps.sh --bench
if [ "$build" = build-bench ]; then
  # Its own build folder: build/ is the test command's and has no benchmarks.
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target unzip_bench >/dev/null
bench=$build/bench/unzip_bench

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
"$bench" "$package" "$out" 2>/dev/null
unzip -o -q "$package" -d "$out.reference"
diff -r --no-dereference "$out" "$out.reference" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
rm -rf "$out" "$out.reference"

# Runs alternate between the extractors, round after round, so that load
# from elsewhere on the machine falls on all of them alike.
python3 - "$package" "$out" "$runs" "$bench" "${BEFORE:-}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
package, out, rounds, bench, before = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
extractors = {
    "launcher": [bench, package, out],
    "unzip": ["unzip", "-o", "-q", package, "-d", out],
    "bsdtar": ["bsdtar", "-xf", package, "-C", out],
}
if before:
    extractors["before"] = [before, package, out]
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
pairs = [("launcher", "unzip"), ("launcher", "bsdtar")] + ([("before", "bsdtar"), ("launcher", "before")] if before else [])
for mine, other in pairs:
    print("%-9s / %-13s wall %.2f  cpu %.2f" % (mine, other, wall[mine] / wall[other], cpu[mine] / cpu[other]))
PY

# 6,000 files of 2 KB in 60 folders, half random and half zeros: the shape
# where the calls per file decide.
small=$work/small.zip
if [ ! -f "$small" ]; then
  rm -rf "$work/small"
  python3 - "$work/small" <<'PY'
import os, random, sys
rng = random.Random(5)
for d in range(60):
    os.makedirs(os.path.join(sys.argv[1], "d%02d" % d))
    for f in range(100):
        with open(os.path.join(sys.argv[1], "d%02d" % d, "f%03d.dat" % f), "wb") as out:
            out.write(rng.randbytes(1024) + bytes(1024))
PY
  (cd "$work/small" && zip -q -r "$small" .)
  rm -rf "$work/small"
fi

# System calls per entry: every call of the run (archive reads included)
# over the 6,060 entries, and the calls that name or open a file.
echo
echo "system calls per entry, $(unzip -Z -1 "$small" | wc -l) entries of 2 KB (strace -c -f)"
per_entry() {
  rm -rf "$out" && mkdir -p "$out"
  strace -c -f -o "$out.strace" "$@" >/dev/null 2>&1
  python3 - "$out.strace" "$(unzip -Z -1 "$small" | wc -l)" <<'PY'
import sys
counts = {}
for line in open(sys.argv[1]):
    fields = line.split()
    if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
        counts[fields[-1]] = int(fields[3])
entries = int(sys.argv[2])
top = sorted(counts.items(), key=lambda item: -item[1])[:8]
print("  all %.1f: %s" % (sum(counts.values()) / entries,
                         ", ".join("%s %.2f" % (name, n / entries) for name, n in top)))
PY
  rm -f "$out.strace"
}
for name in launcher ${BEFORE:+before} bsdtar; do
  printf '%s\n' "$name"
  case $name in
    launcher) per_entry "$bench" "$small" "$out" ;;
    before) per_entry "$BEFORE" "$small" "$out" ;;
    bsdtar) per_entry bsdtar -xf "$small" -C "$out" ;;
  esac
done

# Under wine64: the launcher's extraction against the bare loop, each in
# a fresh folder, medians of the rounds, in one Wine session.
if [ -n "${WINE_BUILD:-}" ]; then
  cmake --build "$WINE_BUILD" -j2 --target unzip_bench create_loop >/dev/null
  export WINEPREFIX=${WINEPREFIX:-$work/wine} WINEDEBUG=-all
  unset DISPLAY
  wine=/usr/lib/wine/wine64
  $wine wineboot --init >/dev/null 2>&1
  python3 - "$wine" "$WINE_BUILD/bench" "$small" "$out" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
wine, bench, small, out, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
runs = {
    "launcher": [wine, os.path.join(bench, "unzip_bench.exe"), small, out],
    "bare loop": [wine, os.path.join(bench, "create_loop.exe"), out, "6000", "2048", "60"],
}
samples = {name: [] for name in runs}
for n in range(rounds + 1):
    for name, command in runs.items():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if n > 0:
            samples[name].append(time.monotonic() - start)
shutil.rmtree(out, ignore_errors=True)
print()
print("wine64, 6,000 files of 2 KB: %d rounds, median wall s (process start included)" % rounds)
for name in runs:
    print("  %-10s %6.2f  %.2f ms per file" % (name, statistics.median(samples[name]),
                                               statistics.median(samples[name]) / 6.0))
print("  launcher / bare loop %.2f" % (statistics.median(samples["launcher"]) / statistics.median(samples["bare loop"])))
PY
fi
