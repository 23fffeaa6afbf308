#!/usr/bin/python3
"""CPU per transaction and peak RSS of `zt55w31-cli poll` with 32 sensors (4 lines x 8 stations), beside mbpoll.

Four simulators (zt55w31-sim --stations 1-8, line emulation on, 19200 baud) each on a pseudo-terminal, a
mosquitto broker on 127.0.0.1 and a free port, and one poller reading all 32 sensors and publishing every
reading at QoS 1. In the same run, side by side, mbpoll polls one sensor of a fifth simulator at the same
interval. Each one's CPU time (user + system, from wait4, start-up included) is divided by the transactions
it made; the poller's from its --json summary (replies, timeouts and bad replies), mbpoll's from its output.
Once at 1 s and once at 200 ms; at 200 ms also once running, each one's start-up less (the poller's:
its CPU up to the first reading its lines could take, measured as a run of `poll --help` and the
broker's connect, i.e. a poll run of 1 s with no station answering; mbpoll's: `mbpoll -1`). Then a scale
row: 256 sensors on 8 lines at 1 s, the share of one core and the peak RSS. Prints markdown rows
(progress on stderr).

Usage: fleet_bench.py PATH-TO-zt55w31-cli PATH-TO-zt55w31-sim [--seconds S]
"""

import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from companion_bench import children, mbpoll_transactions, missing_tool, option, peak_rss_mb  # noqa: E402

BAUD = 19200


def start_sim(sim, args, procs):
    return children.sim(sim, ["--baud", str(BAUD)] + args, procs)


def start_broker(work, procs):
    # Started as root, mosquitto would become the user mosquitto, who cannot read the configuration.
    broker, port = children.broker(work, f"user {pwd.getpwuid(os.getuid()).pw_name}\n")
    procs.append(broker)
    return port


def run_side_by_side(cli, config, mb_args, seconds):
    """The poller and mbpoll for `seconds`, stopped with SIGINT; their transactions, CPU seconds and peak RSS."""
    poller = subprocess.Popen([cli, "poll", "--config", config, "--json"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    mb = subprocess.Popen(mb_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(seconds)
    rss = peak_rss_mb(poller.pid)
    mb_rss = peak_rss_mb(mb.pid)
    for p in (poller, mb):
        p.send_signal(signal.SIGINT)
    out = poller.stdout.read()
    _, _, usage = os.wait4(poller.pid, 0)
    poller.returncode = 0
    mb_out = mb.stdout.read()
    _, _, mb_usage = os.wait4(mb.pid, 0)
    mb.returncode = 0
    transactions = 0
    for line in out.splitlines():
        j = json.loads(line)
        transactions += j["replies"] + j["timeouts"] + j["bad_replies"]
    return (transactions, usage.ru_utime + usage.ru_stime, rss,
            mbpoll_transactions(mb_out), mb_usage.ru_utime + mb_usage.ru_stime, mb_rss)


def cpu_of(args, seconds=None):
    """CPU seconds of a program, run to its end or stopped with SIGINT after `seconds`."""
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if seconds is not None:
        time.sleep(seconds)
        p.send_signal(signal.SIGINT)
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    return usage.ru_utime + usage.ru_stime


def write_config(path, port, devices, stations, interval):
    with open(path, "w") as f:
        f.write(f'[mqtt]\nhost = "127.0.0.1"\nport = {port}\nclient_id = "fleet-bench"\n')
        for i, dev in enumerate(devices):
            f.write(f'\n[[line]]\nname = "l{i + 1}"\nport = "{dev}"\nbaud = {BAUD}\nstations = "{stations}"\n'
                    f'interval_ms = {interval}\ntimeout_ms = 100\n')


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    cli, sim = sys.argv[1], sys.argv[2]
    seconds = option("--seconds", 20)
    if missing_tool("fleet poller", ("mosquitto", "mbpoll")):
        return 1
    work = tempfile.mkdtemp(prefix="zt-fleet-bench-")
    procs = []
    try:
        port = start_broker(work, procs)
        lines = [start_sim(sim, ["--stations", "1-8"], procs) for _ in range(4)]
        single = start_sim(sim, ["--station", "1"], procs)
        for interval in (1000, 200):
            config = os.path.join(work, f"site-{interval}.toml")
            write_config(config, port, lines, "1-8", interval)
            mb_args = ["mbpoll", "-m", "rtu", "-a", "1", "-b", str(BAUD), "-P", "none", "-r", "1", "-c", "3", "-t",
                       "4", "-o", "1", "-l", str(interval), single]
            print(f"4 x 8 sensors at {interval} ms beside mbpoll, {seconds:g} s...", file=sys.stderr)
            n, cpu, rss, m, mcpu, mrss = run_side_by_side(cli, config, mb_args, seconds)
            if n == 0 or m == 0:
                print(f"| fleet poller at {interval} ms | not measured: {n} and {m} transactions | | |")
                return 1
            ours, peer = cpu / n * 1e6, mcpu / m * 1e6
            print(f"  poller {n} transactions, {ours:.0f} us each, {rss:.1f} MB; mbpoll {m}, {peer:.0f} us, "
                  f"{mrss:.1f} MB", file=sys.stderr)
            label = f"poll, 4 lines x 8 stations at {interval} ms ({BAUD} baud, QoS 1 to mosquitto, {seconds:g} s)"
            print(f"| {label}: CPU per transaction / mbpoll on one sensor beside it | {ours:.0f} us / {peer:.0f} us "
                  f"| <= mbpoll | {'met' if ours <= peer else 'NOT met'} |")
            print(f"| {label}: peak RSS (mbpoll {mrss:.1f} MB) | {rss:.1f} MB | < 8 MB | "
                  f"{'met' if rss < 8 else 'NOT met'} |")
            if interval == 200:
                # Start-up: the poller reaching the broker and opening its lines, with stations that
                # never answer (a station no simulator has), for one second; mbpoll's one read.
                idle = os.path.join(work, "site-idle.toml")
                write_config(idle, port, lines, "200", 100000)
                start = cpu_of([cli, "poll", "--config", idle], 1.0)
                mstart = cpu_of(mb_args[:-3] + ["-1", single])
                run, mrun = (cpu - start) / max(n, 1) * 1e6, (mcpu - mstart) / max(m - 1, 1) * 1e6
                print(f"| {label}, once running (start-up less: {start * 1e3:.0f} ms / {mstart * 1e3:.0f} ms): "
                      f"CPU per transaction / mbpoll | {run:.0f} us / {mrun:.0f} us | <= mbpoll | "
                      f"{'met' if run <= mrun else 'NOT met'} |")
        # How it grows: 256 sensors on 8 lines at 1 s.
        scale = [start_sim(sim, ["--stations", "1-32"], procs) for _ in range(8)]
        config = os.path.join(work, "site-scale.toml")
        write_config(config, port, scale, "1-32", 1000)
        print(f"8 x 32 sensors at 1000 ms, {seconds:g} s...", file=sys.stderr)
        poller = subprocess.Popen([cli, "poll", "--config", config, "--json"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        began = time.monotonic()
        time.sleep(seconds)
        rss = peak_rss_mb(poller.pid)
        poller.send_signal(signal.SIGINT)
        out = poller.stdout.read()
        _, _, usage = os.wait4(poller.pid, 0)
        poller.returncode = 0
        elapsed = time.monotonic() - began
        n = sum(json.loads(line)["replies"] for line in out.splitlines())
        share = (usage.ru_utime + usage.ru_stime) / elapsed * 100
        print(f"| poll, 8 lines x 32 stations at 1 s ({BAUD} baud, {seconds:g} s): share of one core, peak RSS, "
              f"replies | {share:.1f} %, {rss:.1f} MB, {n} | | |")
        return 0
    finally:
        children.stop(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
