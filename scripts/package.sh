#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-release and prints
# its path. (cpack packs for /usr whatever the build's install prefix.)
#   scripts/package.sh                 then: sudo apt install ./build-release/zt55w31_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
# dpkg-dev brings dpkg-shlibdeps, which computes the library dependencies.
zt_ensure_packages "${ZT_BUILD_PACKAGES[@]}" dpkg-dev

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j"$(zt_jobs)"
rm -f build-release/*.deb
(cd build-release && cpack -G DEB >/dev/null)
ls "$PWD"/build-release/*.deb
