#!/usr/bin/python3
"""zt55w31-cli on the network when things go wrong, and against the simulator's --listen.

Every peer is on 127.0.0.1 and a free port. The simulator answers what pymodbus
cannot (the address query to station 250, the address change); small peers here
misbehave on purpose: nobody listening, a peer that accepts and never answers,
one that closes in the middle of its reply, and a Modbus TCP reply with the
wrong transaction id.

Usage: network_faults.py PATH-TO-zt55w31-cli PATH-TO-zt55w31-sim
Exits 0 when every check holds.
"""

import os
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import children  # noqa: E402

failures = []


def check(what, ok, detail=""):
    print(("ok     " if ok else "FAILED ") + what + ("" if ok else "\n       " + detail))
    if not ok:
        failures.append(what)


def run(cli, port, *args):
    r = subprocess.run([cli, "--port", port, *args], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


class Peer:
    """One connection at a time on 127.0.0.1; `answer(request_bytes, conn)` answers as the peer would."""

    def __init__(self, answer):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.answer = answer
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                try:
                    request = conn.recv(260)
                    if request:
                        self.answer(request, conn)
                        conn.recv(260)  # until the companion goes
                except OSError:
                    pass

    def close(self):
        self.sock.close()


def silent(request, conn):
    conn.recv(260)


def half_rtu(request, conn):
    conn.sendall(bytes.fromhex("01 03 06 09 E6"))
    conn.shutdown(socket.SHUT_RDWR)


def half_mbap(request, conn):
    conn.sendall(request[:2] + bytes.fromhex("00 00 00 09 01 03 06"))
    conn.shutdown(socket.SHUT_RDWR)


def other_transaction(request, conn):
    tid = (request[0] << 8 | request[1]) + 1
    conn.sendall(bytes([tid >> 8 & 0xFF, tid & 0xFF]) + bytes.fromhex("00 00 00 09 01 03 06 09 E6 17 70 27 10"))
    silent(request, conn)


def faults(cli):
    # A port nobody listens on: bound to find a free one, then closed.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    free = s.getsockname()[1]
    s.close()
    for scheme in ("tcp", "modbus-tcp"):
        code, out, err = run(cli, f"{scheme}://127.0.0.1:{free}", "read")
        check(f"{scheme}: nobody listening: exit 2, connection refused",
              code == 2 and out == "" and "connection refused" in err, f"exit {code}, out {out!r}, err {err!r}")

    cases = [
        ("tcp", silent, 3, "station 1: no reply within 300 ms"),
        ("modbus-tcp", silent, 3, "station 1: no reply within 300 ms"),
        ("tcp", half_rtu, 4, "connection closed by the peer"),
        ("modbus-tcp", half_mbap, 3, "connection closed by the peer"),
        ("modbus-tcp", other_transaction, 3, "dropped for its transaction id: transaction id 2 (awaited 1)"),
    ]
    for scheme, answer, exit_code, said in cases:
        peer = Peer(answer)
        code, out, err = run(cli, f"{scheme}://127.0.0.1:{peer.port}", "--timeout", "300", "read")
        peer.close()
        check(f"{scheme}: {answer.__name__}: exit {exit_code}, no value",
              code == exit_code and out == "" and said in err, f"exit {code}, out {out!r}, err {err!r}")


def against_sim(cli, sim):
    for framing in ("rtu", "mbap"):
        proc = subprocess.Popen([sim, "--listen", "127.0.0.1:0", "--framing", framing, "--no-line-emulation",
                                 "--values", "2534,6000,10000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        try:
            ready = proc.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "READY":
                check(f"{framing}: the simulator started", False, repr(ready))
                continue
            port = ready[1]
            code, out, err = run(cli, port, "address")
            check(f"{port.split(':')[0]}: address query at station 250", code == 0 and out == "address 1\n",
                  f"exit {code}, out {out!r}, err {err!r}")
            code, out, err = run(cli, port, "address", "set", "9")
            check(f"{port.split(':')[0]}: address set 9", code == 0, f"exit {code}, out {out!r}, err {err!r}")
            code, out, err = run(cli, port, "--station", "9", "read")
            check(f"{port.split(':')[0]}: read at station 9",
                  code == 0 and out.startswith("temperature 25.34 °C"), f"exit {code}, out {out!r}, err {err!r}")
        finally:
            children.stop([proc])

    # A reply damaged on the bus behind a Modbus TCP gateway comes back as the gateway's exception.
    proc = subprocess.Popen([sim, "--listen", "127.0.0.1:0", "--framing", "mbap", "--no-line-emulation",
                             "--fault", "bad-crc"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = proc.stdout.readline().split()[1]
        code, out, err = run(cli, port, "read")
        check("modbus-tcp: bad CRC on the bus: the gateway's exception 0B, exit 4",
              code == 4 and out == "" and "exception 0B" in err, f"exit {code}, out {out!r}, err {err!r}")
    finally:
        children.stop([proc])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    faults(sys.argv[1])
    against_sim(sys.argv[1], sys.argv[2])
    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
