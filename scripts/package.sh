#!/usr/bin/env bash
# Builds the Debian packages from a Release build in build-release and prints
# their paths: zt55w31 (the window) and zt55w31-cli (the companion, the poller's
# service and the simulator, without Qt). (cpack packs for /usr whatever the
# build's install prefix.)
#   scripts/package.sh [--headless] [CMAKE ARGUMENTS]
# --headless: zt55w31-cli alone, built without Qt, which it neither installs nor
# needs (a gateway); then in build-headless-release.
# Other arguments go to cmake's configure step, e.g. the package's maintainer:
#   scripts/package.sh -DZT_PACKAGE_MAINTAINER="Jane Roe <jane@example.org>"
#   then: sudo apt install ./build-release/zt55w31*_*.deb   (a gateway: zt55w31-cli_*.deb alone)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
if [ "${1:-}" = --headless ]; then
  shift
  dir=build-headless-release
  packages=("${ZT_HEADLESS_BUILD_PACKAGES[@]}")
  # Qt made unavailable, so that nothing of the headless build can lean on it where it is installed.
  # (CMake would call that setting unused, as with the window off nothing asks for Qt.)
  window=(-DZT_WINDOW=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON --no-warn-unused-cli)
else
  dir=build-release
  packages=("${ZT_BUILD_PACKAGES[@]}")
  window=(-DZT_WINDOW=ON)
fi
# dpkg-dev brings dpkg-shlibdeps, which computes the library dependencies.
zt_ensure_packages "${packages[@]}" dpkg-dev

# Compiled with Debian's hardening flags, as a package built by Debian would be.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF -DZT_FLEET=ON "${window[@]}" \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build "$dir" -j"$(zt_jobs)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/*.deb
