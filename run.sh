#!/usr/bin/env bash
# Installs what is missing, builds the three programs (build/app/zt55w31,
# build/sim/zt55w31-sim, build/cli/zt55w31-cli), and starts the window with
# the given options.
#   ./run.sh --demo          the window on the built-in simulated sensor
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zt_ensure_packages "${ZT_BUILD_PACKAGES[@]}"
zt_configure . build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WINDOW=ON
cmake --build build -j"$(zt_jobs)" --target zt55w31 zt55w31-sim zt55w31-cli
exec build/app/zt55w31 "$@"
