#!/usr/bin/env bash
# Runs the test command of a clean clone of this repository's HEAD in a fresh
# Debian root made with debootstrap: what CI's first run on a new machine
# costs, with nothing cached (packages, Windows dependencies, ccache).
#   scripts/fresh-machine.sh [DIR]   default DIR: /var/tmp/launcher-fresh-root
# Needs root. The root gets what a new build machine comes with (compiler,
# CMake, git, Python); the test command installs the rest. Every output line
# is prefixed with the seconds since the start.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/var/tmp/launcher-fresh-root}
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
"$root/scripts/install-packages.sh" debootstrap git python3

mounts=(proc sys dev dev/pts dev/shm)
unmount() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "$dir/${mounts[i]}"; then
      umount "$dir/${mounts[i]}" || return 1
    fi
  done
}
trap unmount EXIT
# The root's /dev, /proc and /sys are this machine's: nothing is deleted
# while one is still mounted there, nor across a file system's edge.
unmount || { echo "fresh-machine.sh: cannot unmount what is mounted under $dir" >&2; exit 1; }
rm -rf --one-file-system "$dir"

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
debootstrap --variant=minbase "$codename" "$dir" "$("$root/scripts/debian-archive.sh")" >/dev/null
# The same archive and apt settings as this machine.
rm -f "$dir/etc/apt/sources.list"
cp -a /etc/apt/sources.list "$dir/etc/apt/" 2>/dev/null || true
find /etc/apt/sources.list.d -maxdepth 1 \( -name '*.list' -o -name '*.sources' \) \
  -exec cp -a {} "$dir/etc/apt/sources.list.d/" \;
cp -a /etc/apt/apt.conf.d/. "$dir/etc/apt/apt.conf.d/"
cp /etc/resolv.conf "$dir/etc/"
for m in "${mounts[@]}"; do
  mount --bind "/$m" "$dir/$m"
done

in_root() {
  chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$1"
}
in_root 'apt-get update -qq && apt-get install -y -qq --no-install-recommends \
           g++ cmake git python3 procps ca-certificates curl xz-utils file sudo' >/dev/null
git clone -q "$root" "$dir/root/launcher"

set +e
in_root 'cd /root/launcher && .ci/run' 2>&1 | python3 -u -c '
import sys, time
start = time.monotonic()
for line in sys.stdin:
    sys.stdout.write("%7.1f %s" % (time.monotonic() - start, line))
'
status=${PIPESTATUS[0]}
echo "fresh-machine.sh: the test command exited with $status"
exit "$status"
