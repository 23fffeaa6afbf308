#!/bin/bash
# zt55w31 as a user and help2man start it.
#
# usage: app_process_test.sh ZT55W31 VERSION SCRATCH
set -u
exe=$1 version=$2 scratch=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

# --help and --version answer where no display exists at all (help2man at
# build time, a terminal over ssh) and print nothing else.
for option in --help -h --version -v; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR "$exe" $option >out 2>err
  rc=$?
  [ $rc -eq 0 ] || fail "zt55w31 $option without a display exited $rc: $(cat err)"
  [ -s err ] && fail "zt55w31 $option wrote to stderr: $(cat err)"
  case $option in
    --help | -h)
      grep -q '^Usage: .*zt55w31 \[options\]$' out || fail "zt55w31 $option: no usage line: $(head -3 out)"
      for documented in --demo --port --settings-dir --log --version; do
        grep -q -- "$documented" out || fail "zt55w31 $option does not mention $documented"
      done
      ;;
    *)
      [ "$(cat out)" = "zt55w31 $version" ] || fail "zt55w31 $option printed '$(cat out)'"
      ;;
  esac
done

# A bad option still gets its message and exit code (the window's own parse).
env QT_QPA_PLATFORM=offscreen "$exe" --bogus >out 2>err
rc=$?
[ $rc -eq 1 ] || fail "zt55w31 --bogus exited $rc"
grep -q "bogus" err || fail "zt55w31 --bogus: $(cat err)"

# The window on the simulated sensor, with XDG_RUNTIME_DIR unset as for root or in
# a container: its own line about the sensor, no warning from Qt about that
# variable. It runs until stopped, so timeout's 124 is the good outcome.
mkdir -p settings
env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen timeout 5 "$exe" --demo --settings-dir settings >out 2>err
rc=$?
[ $rc -eq 124 ] || fail "the demo window exited $rc: $(cat err)"
grep -q "^zt55w31: simulated sensor as COM1$" err || fail "no line about the simulated sensor: $(cat err)"
grep -q "XDG_RUNTIME_DIR" err && fail "a warning about XDG_RUNTIME_DIR: $(cat err)"

# Pins kept in ports.set beside comm.set: a network endpoint stands for COM1 (on 127.0.0.1, a
# port nobody listens on: refused at once), a bad line is named and skipped, and --port wins.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
kept=$(free_port) given=$(free_port)
mkdir -p pins
printf '1,9600\r\n' >pins/comm.set
printf '# the gateway\n1=tcp://127.0.0.1:%s\n2=tcp://nowhere\n' "$kept" >pins/ports.set
env QT_QPA_PLATFORM=offscreen timeout 5 "$exe" --settings-dir pins >out 2>err
grep -q "^zt55w31: cannot open COM1 (tcp://127.0.0.1:$kept): connection refused$" err ||
  fail "the pin in ports.set: $(cat err)"
grep -q "^zt55w31: ports.set line 3: 2=tcp://nowhere: tcp://nowhere: no port (HOST:PORT) (.*ports.set): skipped$" err ||
  fail "the bad line of ports.set: $(cat err)"
env QT_QPA_PLATFORM=offscreen timeout 5 "$exe" --settings-dir pins --port "1=modbus-tcp://127.0.0.1:$given" >out 2>err
grep -q "^zt55w31: cannot open COM1 (modbus-tcp://127.0.0.1:$given): connection refused$" err ||
  fail "--port over ports.set: $(cat err)"
[ "$(printf '1,9600\r\n')" = "$(cat pins/comm.set)" ] || fail "comm.set changed: $(od -c pins/comm.set)"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok"
