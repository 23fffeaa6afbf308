#!/usr/bin/python3
"""The poller's figures where it used to hang or grow: the time a stop takes while packets are
dropped (the broker, a line's device, a name server), and the peak memory and time of a start
with a spool of 200 MB and with /dev/zero as the credentials file. All on 127.0.0.1 (the name
server in namespaces of its own). Usage: poller_figures.py ZT55W31-CLI [SPOOL_MB]"""
import json
import os
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import children  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT_S = 60  # a stop not obeyed by then is told as such


def peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def dropping_listener():
    listen = socket.socket()
    listen.bind(("127.0.0.1", 0))
    listen.listen(0)
    port = listen.getsockname()[1]
    fillers = []
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(c)
    return listen, fillers, port


def syn_sent(port):
    remote = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return sum(1 for line in f if line.split()[2:4] == [remote, "02"])


def stop_time(cli, args, ready):
    p = subprocess.Popen([cli, "poll"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not ready():
        time.sleep(0.01)
    since = time.monotonic()
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=LIMIT_S)
        return f"{time.monotonic() - since:6.2f} s (exit {p.returncode})"
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return f"not obeyed in {LIMIT_S} s (SIGKILL)"


def bounded():
    # A poller that reads an endless file grows without end: held to 2 GB of address space.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def start_figures(cli, args, said, limit_s=LIMIT_S):
    """Seconds to the line `said` on stderr (or the end, or limit_s), and the peak memory then."""
    since = time.monotonic()
    p = subprocess.Popen([cli, "poll"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         preexec_fn=bounded)
    err = b""
    deadline = since + limit_s
    while time.monotonic() < deadline and said.encode() not in err:
        r, _, _ = select.select([p.stderr], [], [], 0.1)
        if r:
            chunk = os.read(p.stderr.fileno(), 65536)
            if not chunk:
                break
            err += chunk
    took = time.monotonic() - since
    peak = peak_kb(p.pid)
    code, usage = None, None
    pid, status, usage = os.wait4(p.pid, os.WNOHANG)
    if pid == p.pid:
        code = os.waitstatus_to_exitcode(status)
    else:
        p.send_signal(signal.SIGTERM)
    stop_deadline = time.monotonic() + LIMIT_S
    while code is None:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid == p.pid:
            code = os.waitstatus_to_exitcode(status)
        elif time.monotonic() > stop_deadline:
            os.kill(p.pid, signal.SIGKILL)
        else:
            time.sleep(0.01)
    p.returncode = code
    peak = max(peak, usage.ru_maxrss)
    first = err.decode(errors="replace").strip().splitlines()[:1]
    return f"{took:6.2f} s, peak {peak / 1024:7.1f} MB, exit {p.returncode}: {first[0][:110] if first else ''}"


def main():
    cli = os.path.abspath(sys.argv[1])
    spool_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    print(f"figures for {cli}")
    with tempfile.TemporaryDirectory(prefix="zt-poller-figures-") as tmp:
        b, bport = children.broker(tmp, "user root\n")
        try:
            listen, fillers, port = dropping_listener()
            base = syn_sent(port)
            print("stop while connecting to a broker whose packets are dropped:",
                  stop_time(cli, ["--port", "tcp://127.0.0.1:1", "--stations", "1", "--broker", f"127.0.0.1:{port}"],
                            lambda: syn_sent(port) > base))
            base = syn_sent(port)
            print("stop while connecting to a line's device whose packets are dropped:",
                  stop_time(cli, ["--port", f"tcp://127.0.0.1:{port}", "--stations", "1",
                                  "--broker", f"127.0.0.1:{bport}"], lambda: syn_sent(port) > base))
            for c in fillers:
                c.close()
            listen.close()

            r = subprocess.run(["unshare", "-rmn", "/usr/bin/python3",
                                os.path.join(HERE, "..", "tests", "fleet", "resolver_stop.py"), cli],
                               capture_output=True, text=True, timeout=300)
            for line in (r.stdout + r.stderr).strip().splitlines():
                print("stop while a name is looked up (" + line.strip() + ")")

            print("--credentials /dev/zero:", start_figures(
                cli, ["--port", "tcp://127.0.0.1:1", "--stations", "1", "--broker", f"127.0.0.1:{bport}",
                      "--credentials", "/dev/zero"], "polling", 10))

            spool = os.path.join(tmp, "spool.jsonl")
            made = time.monotonic()
            n = 0
            with open(spool, "w") as f:
                while f.tell() < spool_mb * 1000 * 1000:
                    lines = []
                    for _ in range(10000):
                        n += 1
                        payload = json.dumps({"station": 1 + n % 8, "line": "a",
                                              "time": "2027-01-03T12:00:00.%03d+00:00" % (n % 1000),
                                              "temperature_C": 25.34, "humidity_RH": 60.0,
                                              "pressure_kPa": 100.0, "n": n}, separators=(",", ":"))
                        lines.append(json.dumps({"topic": f"zt55w31/a/{1 + n % 8}", "payload": payload,
                                                 "retain": False, "reading": True}, separators=(",", ":")))
                    f.write("\n".join(lines) + "\n")
            size = os.path.getsize(spool)
            print(f"spool of {size / 1e6:.0f} MB ({n} readings) made in {time.monotonic() - made:.1f} s")
            print(f"start with that spool, buffer 10000, to its first word on the spool:", start_figures(
                cli, ["--port", "tcp://127.0.0.1:1", "--stations", "1", "--broker", f"127.0.0.1:{bport}",
                      "--spool", spool], "from the spool file"))
        finally:
            b.terminate()
            b.wait(timeout=10)


if __name__ == "__main__":
    main()
