#!/usr/bin/env bash
# Compiles the code that must build without Qt and without POSIX for Windows,
# with Debian's MinGW-w64, so that POSIX calls cannot creep back into it: the
# protocol core, the simulator core (answers, framing, argument parsing), the
# companion's argument parsing, the settings file's text, and the Windows-only
# console code of the window and the companion, which nothing else here builds.
#   scripts/cross_check.sh [OUTPUT_DIR]     (default build-mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${ZT_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
out=${1:-build-mingw}

portable=(protocol/*.cpp sim/answer.cpp sim/sensor_core.cpp sim/sim_args.cpp
          cli/cli_options.cpp link/settings_text.cpp)
windows_only=(cli/console_windows.cpp app/windows_console.cpp)

# MinGW carries some POSIX headers of its own (unistd.h, pthread.h), which MSVC
# does not; the portable files must not lean on them.
if grep -nE '^\s*#\s*include\s*<(unistd|pthread|poll|termios|pty|fcntl|dirent|dlfcn|sys/[a-z_/]+)\.h>' \
        "${portable[@]}" $(ls protocol/*.h sim/sensor_core.h sim/sim_args.h cli/cli_options.h link/settings_text.h); then
  echo "cross_check: a POSIX header in code that must build on Windows (above)" >&2
  exit 1
fi

mkdir -p "$out"
rm -f "$out"/*.o
for f in "${portable[@]}" "${windows_only[@]}"; do
  obj="$out/$(echo "$f" | tr / _).o"
  "$cxx" -std=c++17 -O1 -Wall -Wextra -Werror -Iprotocol -Isim -Icli -Ilink -Iapp -c "$f" -o "$obj"
done
# Linked into one program, so the Windows libraries they need are known to be enough.
cat > "$out/link_check.cpp" <<'CPP'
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
    zt::SimOptions sim;
    bool help = false;
    zt::ParseSimArgs({"--baud", "19200"}, &sim, &help, &error);
    zt::SensorCore core(sim, zt::SensorCore::Clock::now());
    const unsigned char read[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    zt::StopRequests stops;
    return static_cast<int>(core.Receive(read, sizeof read, zt::SensorCore::Clock::now()).size()) +
           zt::ProgressLineWorks() + stops.Wait(0);
}
CPP
"$cxx" -std=c++17 -O1 -Wall -Wextra -Werror -Iprotocol -Isim -Icli -Ilink -Iapp \
  "$out/link_check.cpp" "$out"/*.o -static -lshell32 -o "$out/link_check.exe"
echo "cross_check: ${#portable[@]} portable and ${#windows_only[@]} Windows-only files compiled and linked with $cxx"
