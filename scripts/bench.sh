#!/usr/bin/env bash
# Builds and runs the exchange benchmark; prints a markdown table on stdout
# (progress on stderr). Options go to the benchmark: --quick for a short smoke run.
# Takes about five minutes; run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
zt_ensure_packages "${ZT_BUILD_PACKAGES[@]}" "${ZT_BENCH_PACKAGES[@]}"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-bench zt55w31 >&2
QT_QPA_PLATFORM=offscreen build-bench/bench/zt55w31-bench "$@"
