#!/bin/sh
# Independent peer: mbpoll (libmodbus) talks to zt55w31-sim over its pty.
# Usage: mbpoll_peer.sh <path of zt55w31-sim>
# Fails (does not skip) when mbpoll is missing.
#
# mbpoll needs no extra tty setting on the pty: libmodbus sets the line itself
# (raw, 9600 8N1) and a pty accepts any rate and parity. -P none is given
# because mbpoll's default parity is even; -r is 1-based (-r 1 = register 0,
# -r 2568 = 0x0A07). A single value makes mbpoll use function 6; 16-bit
# register values must be given as 0..65535 (-1.50 is 65386).
set -u

SIM=${1:?usage: mbpoll_peer.sh <zt55w31-sim>}
if ! command -v mbpoll >/dev/null 2>&1; then
    echo "FAIL: mbpoll not found (apt-get install mbpoll)" >&2
    exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zt-mbpoll.XXXXXX") || exit 1
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill -KILL "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- sim stderr:" >&2
    cat "$WORK/sim.err" >&2
    exit 1
}

# Line emulation on (the default), as a real sensor at 9600 baud.
"$SIM" --values 2534,6000,10000 --baud 9600 >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!

i=0
while ! grep -q '^READY ' "$WORK/sim.out" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 100 ] && fail "no READY line within 5 s"
    sleep 0.05
done
DEV=$(sed -n 's/^READY //p' "$WORK/sim.out")
[ -c "$DEV" ] || fail "READY names '$DEV', not a character device"
echo "sim ready on $DEV"

MB="mbpoll -m rtu -a 1 -b 9600 -P none -o 2"

expect() {  # expect <file> <reference> <value>
    grep -Eq "^\[$2\]:[[:space:]]+$3([[:space:]]|\$)" "$1" || { cat "$1" >&2; fail "expected [$2] = $3"; }
}

# Measurement registers 0..2, function 3 and function 4.
$MB -r 1 -c 3 -t 4 -1 "$DEV" >"$WORK/r1" 2>&1 || { cat "$WORK/r1" >&2; fail "read holding registers"; }
expect "$WORK/r1" 1 2534
expect "$WORK/r1" 2 6000
expect "$WORK/r1" 3 10000
$MB -r 1 -c 3 -t 3 -1 "$DEV" >"$WORK/r2" 2>&1 || { cat "$WORK/r2" >&2; fail "read input registers"; }
expect "$WORK/r2" 1 2534
expect "$WORK/r2" 3 10000

# Humidity offset (row 1, register 0x0A08 = 1-based 2569) := -1.50, then read back at register 8 (-r 9).
$MB -r 2569 -t 4 "$DEV" 65386 >"$WORK/w1" 2>&1 || { cat "$WORK/w1" >&2; fail "write offset"; }
grep -q "Written 1 references" "$WORK/w1" || { cat "$WORK/w1" >&2; fail "write not confirmed"; }
$MB -r 8 -c 3 -t 4 -1 "$DEV" >"$WORK/r3" 2>&1 || { cat "$WORK/r3" >&2; fail "read offsets"; }
expect "$WORK/r3" 8 0
expect "$WORK/r3" 9 65386
expect "$WORK/r3" 10 0

# Beyond register 9: an exception, which mbpoll reports.
if $MB -r 1 -c 11 -t 4 -1 "$DEV" >"$WORK/r4" 2>&1; then
    cat "$WORK/r4" >&2
    fail "read of 11 registers should fail"
fi
grep -qi "illegal data address" "$WORK/r4" || { cat "$WORK/r4" >&2; fail "expected 'Illegal data address'"; }

kill -TERM "$SIM_PID"
wait "$SIM_PID"
RC=$?
SIM_PID=
[ $RC -eq 0 ] || fail "sim exit code $RC after SIGTERM"
grep -q "requests=5 replies=5" "$WORK/sim.err" || fail "unexpected summary"
cat "$WORK/sim.err"
echo "PASS"
