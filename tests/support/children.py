"""Child processes for the Python tests, the benchmarks and the figures scripts: a pty pair from
socat, the simulator, a mosquitto on 127.0.0.1, and stopping what was started, so that a hung child fails its run
instead of outliving it."""

import os
import socket
import subprocess
import time


def pty_pair(work):
    """socat joining two ptys linked as WORK/server and WORK/cli: (socat's process, server end, cli end),
    the ends None when socat ended before the pair was ready."""
    server_end, cli_end = os.path.join(work, "server"), os.path.join(work, "cli")
    bridge = subprocess.Popen(["socat", "-d", "-d", f"pty,raw,echo=0,link={server_end}",
                               f"pty,raw,echo=0,link={cli_end}"], stderr=subprocess.PIPE, text=True)
    # socat says so once both ptys and their links exist.
    for line in bridge.stderr:
        if "starting data transfer loop" in line:
            return bridge, server_end, cli_end
    return bridge, None, None


def sim(exe, args, procs):
    """The simulator EXE with ARGS, appended to PROCS: the device it serves, from its ready line."""
    p = subprocess.Popen([exe] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(p)
    line = p.stdout.readline().split()
    if len(line) != 2 or line[0] != "READY":
        raise RuntimeError("the simulator did not start")
    return line[1]


def broker(work, extra=""):
    """mosquitto on a free port of 127.0.0.1, its configuration in WORK with EXTRA lines:
    (its process, its port) once it accepts, within 10 s; SystemExit when it does not."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n{extra}")
    proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    proc.wait()
    raise SystemExit("mosquitto did not start")


def stop(procs):
    """Ends every process (the last started first): SIGTERM, then SIGKILL after 10 s."""
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
