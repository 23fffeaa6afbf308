#!/usr/bin/env bash
# Builds the Debian packages from a Release build in build-release and prints
# their paths: zt55w31 (the window and the simulator) and zt55w31-cli (the
# companion and the poller's service, without Qt). (cpack packs for /usr
# whatever the build's install prefix.)
# Arguments go to cmake's configure step, e.g. the package's maintainer:
#   scripts/package.sh -DZT_PACKAGE_MAINTAINER="Jane Roe <jane@example.org>"
#   then: sudo apt install ./build-release/zt55w31*_*.deb   (a gateway: zt55w31-cli_*.deb alone)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
# dpkg-dev brings dpkg-shlibdeps, which computes the library dependencies.
zt_ensure_packages "${ZT_BUILD_PACKAGES[@]}" dpkg-dev

# Compiled with Debian's hardening flags, as a package built by Debian would be.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build build-release -j"$(zt_jobs)"
rm -f build-release/*.deb
(cd build-release && cpack -G DEB >/dev/null)
ls "$PWD"/build-release/*.deb
