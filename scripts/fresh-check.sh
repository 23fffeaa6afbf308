#!/usr/bin/env bash
# Repeats a newcomer's first minutes on a machine that has nothing yet, to run
# before a release: makes a minimal Debian 12 root with debootstrap (minbase,
# plus git and sudo, nothing else), clones the committed HEAD of this
# repository into it, and there, as an ordinary user with sudo, runs both
# README commands: ./test.sh, then ./run.sh --demo offscreen for a while.
# Needs root, network access to a Debian mirror and some 6 GB of disk; takes
# about an hour on two busy cores, plus the downloads (some 300 MB).
#   scripts/fresh-check.sh [DIR]     the root is made in DIR (must not exist;
#                                    default: a new directory under /var/tmp)
# Environment: ZT_MIRROR (default http://deb.debian.org/debian),
# ZT_DEMO_SECONDS (default 30), ZT_KEEP_ROOT=1 keeps the root after a pass
# (after a failure it is always kept for a look inside), ZT_APT_CACHE=DIR keeps
# the downloaded .deb files in DIR for the next run (the root is as fresh, only
# the mirror is spared).
set -euo pipefail
# In braces, so bash reads the whole script before it runs: a checkout during
# the hour-long run must not change what the rest of it does.
{
cd "$(dirname "$0")/.."
repo=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (debootstrap, chroot, mounts)" >&2
  exit 2
fi
source scripts/setup.sh
zt_ensure_packages "${ZT_FRESH_CHECK_PACKAGES[@]}"

mirror=${ZT_MIRROR:-http://deb.debian.org/debian}
demo_seconds=${ZT_DEMO_SECONDS:-30}
root=${1:-}
if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/zt55w31-fresh.XXXXXX)
  rmdir "$root"
fi
if [ -e "$root" ]; then
  echo "fresh-check: $root exists; give a new directory" >&2
  exit 2
fi
root=$(realpath -m "$root")
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-check: note: uncommitted changes are not part of the check (it clones HEAD)"
fi

mounted=()
cleanup() {
  local rc=$?
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" || true
  done
  if grep -q " $root/" /proc/mounts; then
    echo "fresh-check: something is still mounted under $root; not removing it" >&2
  elif [ $rc -eq 0 ] && [ "${ZT_KEEP_ROOT:-0}" != 1 ]; then
    rm -rf --one-file-system "$root"
  fi
  [ -d "$root" ] && echo "fresh-check: the root stays in $root"
  exit $rc
}
trap cleanup EXIT

start=$SECONDS
step() { echo "== fresh-check [$(( (SECONDS - start) / 60 )) min]: $*"; }

cache_args=()
if [ -n "${ZT_APT_CACHE:-}" ]; then
  mkdir -p "$ZT_APT_CACHE"
  ZT_APT_CACHE=$(realpath "$ZT_APT_CACHE")
  cache_args=(--cache-dir="$ZT_APT_CACHE")
fi

step "debootstrap bookworm into $root"
debootstrap --variant=minbase --include=git,sudo "${cache_args[@]}" bookworm "$root" "$mirror" \
  >"$root.debootstrap.log" 2>&1 || {
  tail -20 "$root.debootstrap.log" >&2
  exit 1
}
rm -f "$root.debootstrap.log"

# What a booted machine has and a bare chroot lacks: kernel file systems,
# pseudo-terminals (the tests open many), a writable lock directory for
# serial ports, and name resolution.
for fs in proc sys dev run ${ZT_APT_CACHE:+var/cache/apt/archives}; do
  case $fs in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --rbind /dev "$root/dev"; mount --make-rslave "$root/dev" ;;
    run) mount -t tmpfs -o mode=755 run "$root/run"; install -d -m 1777 "$root/run/lock" ;;
    var/cache/apt/archives) mkdir -p "$ZT_APT_CACHE/partial"; mount --bind "$ZT_APT_CACHE" "$root/$fs" ;;
  esac
  mounted+=("$root/$fs")
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

step "user 'newcomer' with sudo, clone of $(git -C "$repo" rev-parse --short HEAD)"
chroot "$root" useradd --create-home --shell /bin/bash newcomer
echo "newcomer ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/newcomer"
chmod 440 "$root/etc/sudoers.d/newcomer"
git -C "$repo" bundle create "$root/tmp/zt55w31.bundle" HEAD 2>/dev/null
as_newcomer() { chroot "$root" su - newcomer -c "$1"; }
as_newcomer "git clone -q -c advice.detachedHead=false /tmp/zt55w31.bundle zt55w31"

step "./test.sh"
as_newcomer "cd zt55w31 && ./test.sh"

step "./run.sh --demo, offscreen for $demo_seconds s"
# The build is done by now; --version makes sure, so the time below is the demo's.
as_newcomer "cd zt55w31 && QT_QPA_PLATFORM=offscreen ./run.sh --version"
rc=0
as_newcomer "cd zt55w31 && QT_QPA_PLATFORM=offscreen timeout $demo_seconds ./run.sh --demo" || rc=$?
if [ $rc -ne 124 ]; then
  echo "fresh-check: the demo ended by itself (exit $rc) before $demo_seconds s" >&2
  exit 1
fi

step "passed: ./test.sh and the demo on a minimal Debian 12"
exit 0
}
