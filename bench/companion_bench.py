#!/usr/bin/python3
"""CPU per transaction of the companion's `watch` beside mbpoll's, against the same independent peer.

A pymodbus RTU server (tests/cli/pymodbus_peer.py --serve) sits on one end of a socat pty pair; in each
round `zt55w31-cli watch --interval 100` and then `mbpoll -l 100` poll the same three registers through
the other end for the same time, and each one's CPU time (user + system, from wait4) is divided by the
transactions it made. A one-shot read by each (`read`, `mbpoll -1`) gives the cost of starting, and
from it the cost of a transaction once running. Prints markdown rows (progress on stderr).

Usage: companion_bench.py PATH-TO-zt55w31-cli [--rounds N] [--seconds S]
"""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "tests", "cli", "pymodbus_peer.py")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import children  # noqa: E402


def peak_rss_mb(pid):
    """VmHWM of a running process: wait4's figure would count the interpreter that forked it."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def cpu_of(args):
    """CPU seconds of a program run to its end."""
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime


def measure(args, seconds, count_transactions):
    """Runs `args` for `seconds`, stops it with SIGINT; (transactions, CPU seconds, peak RSS in MB)."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(seconds)
    rss = peak_rss_mb(proc.pid)
    proc.send_signal(signal.SIGINT)
    out = proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0  # reaped by wait4
    return count_transactions(out), usage.ru_utime + usage.ru_stime, rss


def companion_transactions(out):
    m = re.search(r"^(\d+) sent, (\d+) answered", out, re.M)
    return int(m.group(2)) if m else 0


def option(name, default, kind=float):
    """The value after --NAME on the command line, else DEFAULT."""
    return kind(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def missing_tool(row, tools):
    """True, with the table row saying so, when one of TOOLS is not installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"| {row} | not measured: {tool} is not installed | | |")
            return True
    return False


def mbpoll_transactions(out):
    # One "[1]: value" line per answered poll of three registers.
    return len(re.findall(r"^\[1\]:", out, re.M))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cli = sys.argv[1]
    rounds = option("--rounds", 3, int)
    seconds = option("--seconds", 15)
    if missing_tool("companion beside mbpoll", ("socat", "mbpoll")):
        return 1

    work = tempfile.mkdtemp(prefix="zt-cli-bench-")
    procs = []
    try:
        bridge, server_end, cli_end = children.pty_pair(work)
        procs.append(bridge)
        if server_end is None:
            print("| companion beside mbpoll | not measured: socat ended before the pty pair was ready | | |")
            return 1
        server = subprocess.Popen([sys.executable, PEER, "--serve", server_end], stdout=subprocess.PIPE, text=True)
        procs.append(server)
        if not server.stdout.readline().startswith("READY"):
            print("| companion beside mbpoll | not measured: the pymodbus peer did not start | | |")
            return 1

        mb_args = ["mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-r", "1", "-c", "3", "-t", "4",
                   "-o", "1"]
        ours, peer, ratios, rss_ours, rss_peer = [], [], [], [], []
        start_ours, start_peer, run_ours, run_peer = [], [], [], []
        for r in range(rounds):
            print(f"round {r + 1} of {rounds}: {seconds:g} s each...", file=sys.stderr)
            n, cpu, rss = measure([cli, "--port", cli_end, "watch", "--interval", "100"], seconds,
                                  companion_transactions)
            m, mcpu, mrss = measure(mb_args + ["-l", "100", cli_end], seconds, mbpoll_transactions)
            one, mone = cpu_of([cli, "--port", cli_end, "read"]), cpu_of(mb_args + ["-1", cli_end])
            if n == 0 or m == 0:
                print(f"| companion beside mbpoll | not measured: {n} and {m} transactions | | |")
                return 1
            ours.append(cpu / n * 1e6)
            peer.append(mcpu / m * 1e6)
            ratios.append(ours[-1] / peer[-1])
            rss_ours.append(rss)
            rss_peer.append(mrss)
            start_ours.append(one * 1e3)
            start_peer.append(mone * 1e3)
            run_ours.append((cpu - one) / max(n - 1, 1) * 1e6)
            run_peer.append((mcpu - mone) / max(m - 1, 1) * 1e6)
            print(f"  companion {n} transactions, {ours[-1]:.0f} us each; mbpoll {m}, {peer[-1]:.0f} us",
                  file=sys.stderr)

        ratio = statistics.median(ratios)
        what = f"median of {rounds} rounds of {seconds:g} s, pymodbus on a pty, polls every 100 ms"
        print(f"| companion `watch`: CPU per transaction ({what}) | {statistics.median(ours):.0f} us | | |")
        print(f"| mbpoll, the same way: CPU per transaction | {statistics.median(peer):.0f} us | | |")
        print(f"| CPU ratio companion : mbpoll (median of the per-round ratios) | {ratio:.2f} | <= 1.2 | "
              f"{'met' if ratio <= 1.2 else 'NOT met'} |")
        start_ratio = statistics.median(start_ours) / statistics.median(start_peer)
        print(f"| start and one read, CPU: companion / mbpoll | {statistics.median(start_ours):.1f} ms / "
              f"{statistics.median(start_peer):.1f} ms ({start_ratio:.2f}x) | <= 2x | "
              f"{'met' if start_ratio <= 2 else 'NOT met'} |")
        print(f"| CPU per transaction once started (run less one read, per further transaction): companion / "
              f"mbpoll | {statistics.median(run_ours):.0f} us / {statistics.median(run_peer):.0f} us | | |")
        print(f"| peak RSS companion / mbpoll | {max(rss_ours):.1f} MB / {max(rss_peer):.1f} MB | <= 4 MB | "
              f"{'met' if max(rss_ours) <= 4 else 'NOT met'} |")
        return 0
    finally:
        children.stop(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
