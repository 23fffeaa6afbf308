#!/usr/bin/env bash
# Builds and runs the exchange benchmark; prints a markdown table on stdout
# (progress on stderr). Options go to the benchmark: --quick for a short smoke run;
# --trend first runs the trend benchmark instead (a day of samples in the trend
# window, the cycle with the trend window open and recording); --companion runs only the
# companion's rows: zt55w31-cli watch beside mbpoll against a pymodbus peer on a pty, CPU per
# transaction (bench/companion_bench.py, 3 rounds of 15 s each), which otherwise follow the table;
# --fleet runs only the poller's rows: zt55w31-cli poll with 4 lines x 8 simulated stations publishing
# to mosquitto, at 1 s and at 200 ms (there also once running, start-up less), beside mbpoll polling one
# sensor, and a scale row of 8 lines x 32 stations at 1 s (bench/fleet_bench.py, 20 s each), which
# otherwise follow the companion's; --pace runs only the line's pace: the companion and the poller on 8
# simulated stations back to back at 9600 and 115200 baud, against the line's limit (bench/line_pace_bench.py,
# about a minute); --babble runs only the window against peers that stream while nothing is awaited (RTU
# over TCP, Modbus TCP, a pty): a screen reader's read beside a quiet line, and the main thread's CPU
# (bench/babble_bench.cpp; --seconds S per row, default 10).
# Each row names its target; nothing here fails on a missed one.
# Takes about eight minutes (--trend: three, --companion: two, --fleet: two); run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
zt_ensure_packages "${ZT_BUILD_PACKAGES[@]}" "${ZT_BENCH_PACKAGES[@]}"

companion_rows() {
  cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-cli >&2
  /usr/bin/python3 bench/companion_bench.py build-bench/cli/zt55w31-cli
}

pace_rows() {
  cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-cli zt55w31-sim >&2
  /usr/bin/python3 bench/line_pace_bench.py build-bench/cli/zt55w31-cli build-bench/sim/zt55w31-sim
}

fleet_rows() {
  cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-cli zt55w31-sim >&2
  /usr/bin/python3 bench/fleet_bench.py build-bench/cli/zt55w31-cli build-bench/sim/zt55w31-sim
}

zt_configure . build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_BUILD_BENCH=ON
if [ "${1:-}" = "--trend" ]; then
  shift
  cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-trend-bench >&2
  QT_QPA_PLATFORM=offscreen exec build-bench/bench/zt55w31-trend-bench "$@"
fi
if [ "${1:-}" = "--babble" ]; then
  shift
  cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-babble-bench >&2
  QT_QPA_PLATFORM=offscreen exec build-bench/bench/zt55w31-babble-bench "$@" 2>/dev/null
fi
if [ "${1:-}" = "--companion" ]; then
  companion_rows
  exit
fi
if [ "${1:-}" = "--pace" ]; then
  pace_rows
  exit
fi
if [ "${1:-}" = "--fleet" ]; then
  fleet_rows
  exit
fi
cmake --build build-bench -j"$(zt_jobs)" --target zt55w31-bench zt55w31 >&2
QT_QPA_PLATFORM=offscreen build-bench/bench/zt55w31-bench "$@"
if [ "${1:-}" != "--quick" ]; then
  companion_rows
  fleet_rows
  pace_rows
fi
