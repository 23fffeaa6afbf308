#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, the
# headless programs built without Qt and their package, the portable code
# cross-compiled for Windows with its tests run under wine, the same suite under
# AddressSanitizer/UBSan, and a short run of each fuzz target.
# ZT_FUZZ_SECONDS sets the fuzzing time per target (default 15).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zt_ensure_packages "${ZT_BUILD_PACKAGES[@]}" "${ZT_TEST_PACKAGES[@]}"

jobs=$(zt_jobs)
# Most tests wait on a line, a timer or a child process far more than they compute, so
# twice as many run at once as there are cores. Under the sanitizers they compute several
# times more, and a test whose simulated sensor must answer within the line's timeout
# then starves: one a core.
test_jobs=$((jobs * 2))

timings=()
stage_start=$SECONDS
stage() {
  if [ -n "${stage_name:-}" ]; then
    timings+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$stage_name")")
    echo "   (${timings[-1]# })"  # also when a later stage fails
  fi
  stage_name=$1
  stage_start=$SECONDS
  echo "== $1"
}

stage "build"
# Line tables only (-g1): enough for any backtrace a failing test prints, for a fifth less
# build time than full debug information.
zt_configure . build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DZT_BUILD_TESTS=ON -DZT_FLEET=ON -DZT_WINDOW=ON
cmake --build build -j"$jobs"
stage "test"
ctest --test-dir build --output-on-failure -j"$test_jobs"

stage "headless build without Qt, its package"
# The companion, the poller and the simulator with Qt made unavailable, as on a gateway without it;
# their tests ran above, so only the package is checked here: the headless one alone, linking no Qt.
# (With the window off nothing asks for Qt; made unavailable all the same, so that nothing else
# can. CMake would call that setting unused.)
zt_configure . build-headless --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DZT_BUILD_TESTS=ON -DZT_FLEET=ON -DZT_WINDOW=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
cmake --build build-headless -j"$jobs"
ctest --test-dir build-headless --output-on-failure -R '^deb_package$'

stage "portable code for Windows (MinGW-w64), its tests under wine"
scripts/cross_check.sh build-mingw

stage "sanitizers: build"
# With Clang, which builds this tree with the sanitizers in two thirds of GCC's time; and so
# every file is also seen by a second compiler.
zt_configure . build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DZT_SANITIZE=ON -DZT_BUILD_BENCH=OFF \
  -DZT_BUILD_TESTS=ON -DZT_FLEET=ON -DZT_WINDOW=ON
cmake --build build-asan -j"$jobs"
stage "sanitizers: test"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

stage "fuzzing"
zt_configure fuzz build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$jobs"
scripts/fuzz.sh build-fuzz "${ZT_FUZZ_SECONDS:-15}"

stage "all tests passed"
printf '%s\n' "${timings[@]}"
printf '%5d s  in all\n' "$SECONDS"
