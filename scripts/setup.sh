# Sourced by run.sh and test.sh: installs the Debian packages that are missing
# (apt-get; sudo when not root). Nothing is installed when all are present.

# What the companion, the poller and the simulator build with: no Qt (scripts/package.sh --headless).
ZT_HEADLESS_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config help2man nlohmann-json3-dev libcli11-dev
                            libmosquitto-dev libtomlplusplus-dev)
ZT_BUILD_PACKAGES=("${ZT_HEADLESS_BUILD_PACKAGES[@]}" qt6-base-dev qt6-base-private-dev qt6-serialport-dev qt6-charts-dev
                   libqt6opengl6-dev libgl-dev libgtest-dev fonts-wqy-zenhei qt6-translations-l10n)
# wine64 runs the Windows build of the portable tests (scripts/cross_check.sh) against
# GoogleTest built from googletest's sources. It is amd64 alone: wine32, which would need
# the i386 architecture, is only recommended, and recommends are not installed. pdftotext
# (poppler-utils) reads the calibration report back. systemd brings systemd-analyze, which
# checks the poller's unit (it need not run as the init system).
ZT_TEST_PACKAGES=(clang libclang-rt-14-dev mbpoll socat python3-pymodbus python3-serial python3-serial-asyncio file poppler-utils
                  desktop-file-utils dpkg-dev g++-mingw-w64-x86-64-posix googletest wine64 lintian man-db mosquitto
                  systemd)
# The benchmark only: mbpoll as the peer (and beside the companion, against pymodbus on a socat
# pty), Xvfb for the figures with the window on an X server, mosquitto for the poller's rows
# (its clients for scripts/command_pace.py).
ZT_BENCH_PACKAGES=(mbpoll xvfb valgrind socat python3-pymodbus mosquitto mosquitto-clients)
# scripts/fresh-check.sh only.
ZT_FRESH_CHECK_PACKAGES=(debootstrap git)

zt_ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

zt_jobs() { nproc 2>/dev/null || echo 2; }

# zt_configure SOURCE BUILD [CMAKE ARGS]: configures a build directory, with Ninja when it is there (it keeps both cores busy
# across targets and checks a built tree at once); a directory already configured keeps
# the generator it was made with.
zt_configure() {
  local src=$1 dir=$2
  shift 2
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    set -- -G Ninja "$@"
  fi
  cmake -S "$src" -B "$dir" "$@" >/dev/null
}
