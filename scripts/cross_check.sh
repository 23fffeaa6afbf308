#!/usr/bin/env bash
# Builds for Windows, with Debian's MinGW-w64, the code that must build without Qt
# and without POSIX, so that POSIX calls cannot creep back into it: the protocol
# core, the simulator core (answers, framing, argument parsing), the companion's
# argument parsing, the settings file's text, and the Windows-only console code of
# the window and the companion, which nothing else here builds, and the companion's line
# layer (line/) with its Win32 COM ports and winsock. Then builds the
# GoogleTest tests of that code, with GoogleTest compiled from Debian's sources,
# and runs them under wine: the portable code is seen working on Windows, not only
# compiling.
#   scripts/cross_check.sh [OUTPUT_DIR]     (default build-mingw)
# Objects are remade only when a file they were made from (or this script) changed,
# so GoogleTest, most of a first run, is compiled once per OUTPUT_DIR. Wine keeps
# its prefix in OUTPUT_DIR/wine; the first start makes it (about 10 s).
set -euo pipefail
cd "$(dirname "$0")/.."
self=scripts/cross_check.sh
cxx=${ZT_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
ar=${ZT_MINGW_AR:-x86_64-w64-mingw32-ar}
# Debian's wine64 package alone has no wine on PATH; the wrapper is in package wine.
wine=${ZT_WINE:-/usr/lib/wine/wine64}
gtest=${ZT_GTEST_SRC:-/usr/src/googletest/googletest}
out=${1:-build-mingw}
jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}

portable=(protocol/*.cpp demo/answer.cpp demo/sensor_core.cpp demo/sensor_bus.cpp sim/sim_args.cpp
          cli/cli_options.cpp cli/calibrate_options.cpp link/settings_text.cpp)
windows_only=(cli/console_windows.cpp app/windows_console.cpp)
# The line layer: its files choose Win32 or POSIX calls themselves (#ifdef _WIN32), so they are
# kept out of the POSIX header check below; byte_stream_windows.cpp is its Windows half.
line_sources=(line/line_words.cpp line/local_zone.cpp line/net_endpoint.cpp line/port_order.cpp line/port_scan.cpp
              line/traffic_text.cpp line/serial_line.cpp line/record_file.cpp line/exchange_core.cpp line/byte_stream_windows.cpp)
line_tests=(tests/line/line_rules_test.cpp tests/line/exchange_core_test.cpp)
# The tests that need nothing but the portable code, as the executables of
# tests/protocol and tests/sim (protocol_tests, sim_answer_test).
protocol_tests=(tests/protocol/*_test.cpp)
sim_answer_tests=(tests/sim/answer_request_test.cpp tests/sim/sensor_core_test.cpp)

# MinGW carries some POSIX headers of its own (unistd.h, pthread.h), which MSVC
# does not; the portable files must not lean on them.
if grep -nE '^\s*#\s*include\s*<(unistd|pthread|poll|termios|pty|fcntl|dirent|dlfcn|sys/[a-z_/]+)\.h>' \
        "${portable[@]}" $(ls protocol/*.h demo/sensor_core.h demo/sensor_bus.h sim/sim_args.h cli/cli_options.h cli/whole_option.h cli/cli_output.h link/settings_text.h) \
        "${protocol_tests[@]}" tests/protocol/*.h "${sim_answer_tests[@]}" tests/sim/hex_bytes.h; then
  echo "cross_check: a POSIX header in code that must build on Windows (above)" >&2
  exit 1
fi

for tool in "$cxx" "$ar" "$wine"; do
  command -v "$tool" >/dev/null || { echo "cross_check: $tool not found (scripts/setup.sh lists its package)" >&2; exit 1; }
done
[ -f "$gtest/src/gtest-all.cc" ] || { echo "cross_check: no GoogleTest sources in $gtest (package googletest)" >&2; exit 1; }

mkdir -p "$out/obj" "$out/include"
# The header-only libraries of the companion (CLI11, nlohmann-json) from Debian's /usr/include,
# seen through links to their own folders alone: all of /usr/include would hand MinGW glibc's headers.
for lib in CLI nlohmann; do
  [ -d "/usr/include/$lib" ] || { echo "cross_check: /usr/include/$lib missing (scripts/setup.sh lists its package)" >&2; exit 1; }
  ln -sfn "/usr/include/$lib" "$out/include/$lib"
done
flags=(-std=c++17 -O1 -Wall -Wextra -Werror -Iprotocol -Idemo -Isim -Icli -Iline -Ilink -Iapp -isystem "$out/include")
test_flags=("${flags[@]}" -isystem "$gtest/include")
gtest_flags=(-std=c++17 -O1 -isystem "$gtest/include" -I"$gtest")

# True when TARGET exists and is newer than every FILE.
newer_than() {
  local target=$1 f
  shift
  [ -e "$target" ] || return 1
  for f in "$@"; do
    [ "$target" -nt "$f" ] || return 1
  done
}

# The files an object was made from, as the compiler's -MD listed them, system headers too.
made_from() { sed -e 's/^[^:]*://' -e 's/\\$//' "${1%.o}.d"; }

pending=()
# Runs a command in the background, at most $jobs at once; set -e stops the
# script at the wait for one that failed.
spawn() {
  if [ ${#pending[@]} -ge "$jobs" ]; then
    wait "${pending[0]}"
    pending=("${pending[@]:1}")
  fi
  "$@" &
  pending+=($!)
}
wait_all() {
  local p
  for p in "${pending[@]}"; do wait "$p"; done
  pending=()
}

# Compiles SOURCE into OBJECT with FLAGS... unless the object is up to date.
compile() {
  local src=$1 obj=$2
  shift 2
  if [ -f "${obj%.o}.d" ] && newer_than "$obj" "$self" $(made_from "$obj"); then
    return 0
  fi
  spawn "$cxx" "$@" -MD -c "$src" -o "$obj"
}

obj_of() { echo "$out/obj/$(echo "$1" | tr / _).o"; }

portable_objs=()
for f in "${portable[@]}"; do
  compile "$f" "$(obj_of "$f")" "${flags[@]}"
  portable_objs+=("$(obj_of "$f")")
done
windows_objs=()
for f in "${windows_only[@]}"; do
  compile "$f" "$(obj_of "$f")" "${flags[@]}"
  windows_objs+=("$(obj_of "$f")")
done
line_objs=()
for f in "${line_sources[@]}"; do
  compile "$f" "$(obj_of "$f")" "${flags[@]}"
  line_objs+=("$(obj_of "$f")")
done
compile "$gtest/src/gtest-all.cc" "$out/obj/gtest-all.o" "${gtest_flags[@]}"
compile "$gtest/src/gtest_main.cc" "$out/obj/gtest_main.o" "${gtest_flags[@]}"
for f in "${protocol_tests[@]}" "${sim_answer_tests[@]}" "${line_tests[@]}"; do
  compile "$f" "$(obj_of "$f")" "${test_flags[@]}"
done
wait_all

# An archive, so that each program takes only the objects it uses.
lib=$out/libzt_portable.a
if ! newer_than "$lib" "${portable_objs[@]}"; then
  rm -f "$lib"
  "$ar" rcs "$lib" "${portable_objs[@]}"
fi

line_lib=$out/libzt_line.a
if ! newer_than "$line_lib" "${line_objs[@]}"; then
  rm -f "$line_lib"
  "$ar" rcs "$line_lib" "${line_objs[@]}"
fi

# Links PROGRAM from OBJECTS... and the portable archives when something changed.
link() {
  local exe=$1
  shift
  if ! newer_than "$exe" "$@" "$lib" "$line_lib"; then
    spawn "$cxx" "$@" "$line_lib" "$lib" -static -lshell32 -lws2_32 -o "$exe"
  fi
}

# Linked into one program, so the Windows libraries they need are known to be enough.
cat > "$out/link_check.cpp.new" <<'CPP'
#include "byte_stream.h"
#include "cli_options.h"
#include "console.h"
#include "sensor_core.h"
#include "sim_args.h"
#include "windows_console.h"
int main(int argc, char** argv)
{
    zt::AttachParentConsole();
    zt::PrepareConsole();
    zt::CliOptions cli;
    std::string error;
    zt::ParseCliArgs(zt::CommandLineWords(argc, argv), &cli, &error);
    zt::CommandArgs args;
    zt::ReadCommandArgs(cli, &args, &error);
    zt::SimOptions sim;
    bool help = false;
    zt::ParseSimArgs({"--baud", "19200"}, &sim, &help, &error);
    zt::SensorCore core(sim, zt::SensorCore::Clock::now());
    const unsigned char read[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    zt::StopRequests stops;
    // The line layer's Windows half: a COM port and a connection nobody will answer.
    zt::OpenProblem problem;
    zt::NetProblem netProblem;
    std::string detail;
    const bool opened = zt::OpenSerialDevice("COM250", 9600, &problem, &detail) != nullptr ||
                        zt::ConnectTcp({zt::NetEndpoint::Framing::Rtu, "127.0.0.1", 9}, 10, &netProblem, &detail);
    return static_cast<int>(core.Receive(read, sizeof read, zt::SensorCore::Clock::now()).size()) +
           zt::ProgressLineWorks() + stops.Wait(0) + opened;
}
CPP
# Rewritten only when it changed, so that an unchanged one is not compiled again.
if cmp -s "$out/link_check.cpp.new" "$out/link_check.cpp"; then
  rm "$out/link_check.cpp.new"
else
  mv "$out/link_check.cpp.new" "$out/link_check.cpp"
fi
compile "$out/link_check.cpp" "$out/obj/link_check.o" "${flags[@]}"
wait_all

link "$out/link_check.exe" "$out/obj/link_check.o" "${windows_objs[@]}"
test_objs() { local f; for f in "$@"; do obj_of "$f"; done; }
link "$out/protocol_tests.exe" $(test_objs "${protocol_tests[@]}") "$out/obj/gtest-all.o" "$out/obj/gtest_main.o"
link "$out/sim_answer_test.exe" $(test_objs "${sim_answer_tests[@]}") "$out/obj/gtest-all.o" "$out/obj/gtest_main.o"
link "$out/line_rules_test.exe" $(test_objs "${line_tests[@]}") "$out/obj/gtest-all.o" "$out/obj/gtest_main.o"
wait_all
echo "cross_check: ${#portable[@]} portable, ${#line_sources[@]} line layer and ${#windows_only[@]} Windows-only files compiled and linked with $cxx"

export WINEPREFIX
WINEPREFIX=$(cd "$out" && pwd)/wine
export WINEDEBUG=-all
# No menu entries or file types in the user's home, and no offer to fetch Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Made apart from the tests, so that wine's notes on making it stay out of their output.
  if ! "$wine" wineboot --init >"$out/wine-init.log" 2>&1; then
    cat "$out/wine-init.log" >&2
    exit 1
  fi
fi
passed=0
for t in protocol_tests sim_answer_test line_rules_test; do
  echo "-- $t.exe under wine"
  # A hung program must not hold up the whole run; each takes well under a second.
  timeout 300 "$wine" "$out/$t.exe" --gtest_brief=1 | tee "$out/$t.log"
  passed=$((passed + $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$out/$t.log")))
done
echo "cross_check: ${#protocol_tests[@]} + ${#sim_answer_tests[@]} + ${#line_tests[@]} test files, $passed tests passed on Windows (wine)"
