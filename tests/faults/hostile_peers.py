#!/usr/bin/python3
"""Hostile peers on 127.0.0.1 against the companion's read and the poller.

Each peer misbehaves on purpose and without end: it streams bytes, repeats what
looks like the start of a reply, lies in the Modbus TCP length, floods frames
with the wrong transaction id, accepts and never answers, or closes in the
middle of a frame. Every row must end with a clear verdict (its exit code and
the words that say why), with the program's peak memory and what it wrote on
standard error bounded whatever the peer sends. Each row prints its figures.

Usage: hostile_peers.py PATH-TO-zt55w31-cli [--sanitized]
With --sanitized (an AddressSanitizer build, which keeps freed memory in quarantine and
costs some 30 MB more) peak memory is printed but not bounded.
Exits 0 when every check holds.
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import children  # noqa: E402

failures = []

# The companion alone costs about 15 MB; a peer may not add more than buffers' worth.
MAX_RSS_KB = 40 * 1024
MAX_STDERR = 4096
sanitized = False


def memory_bounded(rss_kb):
    return sanitized or rss_kb < MAX_RSS_KB


def check(what, ok, detail=""):
    print(("ok     " if ok else "FAILED ") + what + ("" if ok else "\n       " + detail), flush=True)
    if not ok:
        failures.append(what)


class Peer:
    """Accepts on 127.0.0.1 and hands each connection to `behave(conn)` on a thread of its own."""

    def __init__(self, behave):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.behave = behave
        self.stopped = threading.Event()
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn:
            conn.settimeout(20)
            try:
                self.behave(conn, self.stopped)
            except OSError:
                pass  # the program went

    def close(self):
        self.stopped.set()
        self.sock.close()


def forever(chunk):
    """Sends `chunk` (bytes, or a function of the request's transaction id) until the program goes."""
    def behave(conn, stopped):
        request = conn.recv(260)
        tid = int.from_bytes(request[:2], "big") if request else 0
        data = chunk(tid) if callable(chunk) else chunk
        data = data * max(1, 65536 // len(data))
        while not stopped.is_set():
            conn.sendall(data)
    behave.__name__ = "forever"
    return behave


def mbap_length(length):
    def behave(conn, stopped):
        request = conn.recv(260)
        conn.sendall(request[:2] + b"\x00\x00" + length.to_bytes(2, "big") + b"\x01\x03\x06" + b"\x00" * 6)
        while not stopped.is_set() and conn.recv(260):
            pass
    return behave


def never_answer(conn, stopped):
    while not stopped.is_set() and conn.recv(260):
        pass


def close_mid_frame(conn, stopped):
    request = conn.recv(260)
    if len(request) == 12:  # Modbus TCP: its header, then half the frame
        conn.sendall(request[:2] + bytes.fromhex("00 00 00 09 01 03 06 09 E6"))
    else:
        conn.sendall(bytes.fromhex("01 03 06 09 E6 17"))
    conn.shutdown(socket.SHUT_RDWR)


NOISE = bytes(range(256))
# The station and function of the reply again and again: a reader that looks for the
# reply's start finds one at every other byte.
STATION_LIKE = bytes.fromhex("01 03")
WRONG_ID = lambda tid: ((tid + 1) & 0xFFFF).to_bytes(2, "big") + bytes.fromhex("00 00 00 09 01 03 06 09 E6 17 70 27 10")

# scheme, peer, name, exit code, words that say why
ROWS = [
    ("tcp", forever(NOISE), "stream of bytes", 4, "no reply from station 1"),
    ("tcp", forever(STATION_LIKE), "station-and-function bytes", 4, "CRC error"),
    ("modbus-tcp", forever(NOISE), "stream of bytes", 4, "no Modbus TCP frame"),
    ("modbus-tcp", mbap_length(0), "MBAP length 0", 4, "no Modbus TCP frame"),
    ("modbus-tcp", mbap_length(1), "MBAP length 1", 4, "no Modbus TCP frame"),
    ("modbus-tcp", mbap_length(65535), "MBAP length 65535", 4, "no Modbus TCP frame"),
    ("modbus-tcp", forever(WRONG_ID), "wrong transaction id flood", 3, "frames more"),
    ("tcp", never_answer, "accept, never answer", 3, "station 1: no reply within 2000 ms"),
    ("modbus-tcp", never_answer, "accept, never answer", 3, "station 1: no reply within 2000 ms"),
    ("tcp", close_mid_frame, "close mid-frame", 4, "connection closed by the peer"),
    ("modbus-tcp", close_mid_frame, "close mid-frame", 3, "connection closed by the peer"),
]


def run_measured(argv, seconds=None, stdin=None):
    """Runs argv; with `seconds`, stops it with SIGTERM after that long. Returns exit code, stdout,
    the start of stderr and its size, peak RSS in KB and the wall time."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        if seconds is not None:
            time.sleep(seconds)
            proc.send_signal(signal.SIGTERM)
        # wait4 gives this child's own peak memory.
        deadline = time.monotonic() + 60
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.02)
        proc.returncode = os.waitstatus_to_exitcode(status)
        took = time.monotonic() - start
        # A flood of standard error is measured, not read: this process's own memory would
        # count in the next child's peak, which starts as its copy.
        err_size = os.fstat(err.fileno()).st_size
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(65536).decode(errors="replace"), \
            err.read(min(err_size, 65536)).decode(errors="replace"), err_size, usage.ru_maxrss, took


def companion(cli):
    for scheme, behave, name, exit_code, said in ROWS:
        peer = Peer(behave)
        try:
            code, out, err, err_size, rss, took = run_measured(
                [cli, "--port", f"{scheme}://127.0.0.1:{peer.port}", "read", "--timeout", "2000"])
        finally:
            peer.close()
        print(f"       read, {scheme} {name}: exit {code}, peak RSS {rss / 1024:.1f} MB, "
              f"standard error {err_size} bytes, {took:.1f} s", flush=True)
        check(f"read, {scheme} {name}: exit {exit_code} saying \"{said}\", bounded",
              code == exit_code and out == "" and said in err and memory_bounded(rss) and err_size < MAX_STDERR,
              f"exit {code}, out {out!r}, err {err[:600]!r}")


def poller(cli):
    """The poller on a line whose peer streams or floods, for several of its intervals: it keeps
    polling (a stop ends it), its memory and standard error stay bounded."""
    with tempfile.TemporaryDirectory() as work:
        broker, broker_port = children.broker(work, "persistence false\n")
        try:
            for scheme, behave, name in (("tcp", forever(NOISE), "stream of bytes"),
                                         ("modbus-tcp", forever(WRONG_ID), "wrong transaction id flood")):
                peer = Peer(behave)
                try:
                    code, out, err, err_size, rss, took = run_measured(
                        [cli, "poll", "--port", f"{scheme}://127.0.0.1:{peer.port}", "--stations", "1",
                         "--interval", "500", "--timeout", "1000", "--broker", f"127.0.0.1:{broker_port}"],
                        seconds=6)
                finally:
                    peer.close()
                print(f"       poll, {scheme} {name}: exit {code}, peak RSS {rss / 1024:.1f} MB, "
                      f"standard error {err_size} bytes, stopped {took - 6:.1f} s after SIGTERM", flush=True)
                check(f"poll, {scheme} {name}: runs until stopped, bounded",
                      code == 0 and memory_bounded(rss) and err_size < 4 * MAX_STDERR and took < 6 + 5,
                      f"exit {code}, err {err[:600]!r}")
        finally:
            broker.terminate()
            broker.wait(timeout=10)


def main():
    global sanitized
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--sanitized"):
        print(__doc__)
        return 2
    sanitized = len(sys.argv) == 3
    companion(sys.argv[1])
    poller(sys.argv[1])
    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
