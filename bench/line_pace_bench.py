#!/usr/bin/python3
"""Transactions per second of the companion and the poller on 8 stations polled back to back.

One simulator (zt55w31-sim --stations 1-8, line emulation on, its default 5 ms turnaround) on a
pseudo-terminal, at 9600 and at 115200 baud. The companion: `scan --from 1 --to 8` with a traffic
log, the pace taken from request to request in the log (its start-up left out), over several runs.
The poller: `poll` on the 8 stations with the shortest interval (50 ms, shorter than a round at
either rate, so the rounds follow back to back) publishing to a mosquitto on 127.0.0.1; the pace is
the replies of a long run less those of a short one over the difference of their times, so the
start-up and the broker's connect cancel out.

Each row is set against two limits: the line's, (8 + 11) characters x 10 bits at the rate, the
turnaround and the silent interval before each request (3.5 characters, 1.75 ms above 19200 baud);
and the pseudo-terminal's, on which the request takes no line time (only the reply is paced by the
simulator). Goal: at least 95 % of the limit that applies. Prints markdown rows (progress on stderr).

Usage: line_pace_bench.py PATH-TO-zt55w31-cli PATH-TO-zt55w31-sim [PATH-TO-zt55w31-poll]
"""

import datetime
import json
import os
import pwd
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import children  # noqa: E402

TURNAROUND_MS = 5
STATIONS = 8


def silent_ms(baud):
    return 1.75 if baud > 19200 else 35 * 1000 / baud


def limits(baud):
    line = (8 + 11) * 10 * 1000 / baud + TURNAROUND_MS + silent_ms(baud)
    pty = 11 * 10 * 1000 / baud + TURNAROUND_MS + silent_ms(baud)
    return 1000 / line, 1000 / pty


def start_sim(sim, baud, procs):
    return children.sim(sim, ["--stations", f"1-{STATIONS}", "--baud", str(baud)], procs)


def start_broker(work, procs):
    # Started as root, mosquitto would become the user mosquitto, who cannot read the configuration.
    broker, port = children.broker(work, f"user {pwd.getpwuid(os.getuid()).pw_name}\n")
    procs.append(broker)
    return port


def companion_pace(cli, dev, baud, work, runs=10):
    intervals = []
    for i in range(runs):
        log = os.path.join(work, f"traffic-{baud}-{i}.log")
        subprocess.run([cli, "--port", dev, "--baud", str(baud), "--timeout", "200", "--log", log, "scan", "--from",
                        "1", "--to", str(STATIONS)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        sent = []
        with open(log) as f:
            for line in f:
                stamp, kind = line.split(" ", 2)[:2]
                if kind == "TX":
                    sent.append(datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00")).timestamp())
        intervals += [b - a for a, b in zip(sent, sent[1:])]
    return len(intervals) / sum(intervals)


def poller_replies(poll, dev, baud, broker, seconds):
    p = subprocess.Popen([poll, "--port", dev, "--baud", str(baud), "--stations", f"1-{STATIONS}", "--interval", "50",
                          "--broker", f"127.0.0.1:{broker}", "--json"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    time.sleep(seconds)
    p.send_signal(signal.SIGTERM)
    out, _ = p.communicate(timeout=30)
    replies = 0
    for line in out.splitlines():
        try:
            replies += json.loads(line).get("replies", 0)
        except ValueError:
            pass
    return replies


def main():
    cli, sim = sys.argv[1], sys.argv[2]
    poll = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(cli), "zt55w31-poll")
    procs = []
    print("| program | baud | transactions/s | line's limit | share | pty's limit | share |")
    print("|---|---|---|---|---|---|---|")
    try:
        with tempfile.TemporaryDirectory() as work:
            broker = start_broker(work, procs)
            for baud in (9600, 115200):
                dev = start_sim(sim, baud, procs)
                line_limit, pty_limit = limits(baud)
                print(f"baud {baud}: companion", file=sys.stderr)
                rows = [("companion scan", companion_pace(cli, dev, baud, work))]
                print(f"baud {baud}: poller", file=sys.stderr)
                short, long_ = 2, 12
                r_short = poller_replies(poll, dev, baud, broker, short)
                r_long = poller_replies(poll, dev, baud, broker, long_)
                rows.append(("poller", (r_long - r_short) / (long_ - short)))
                for name, tps in rows:
                    print(f"| {name} | {baud} | {tps:.1f} | {line_limit:.1f} | {100 * tps / line_limit:.0f} % | "
                          f"{pty_limit:.1f} | {100 * tps / pty_limit:.0f} % |", flush=True)
                procs[-1].terminate()
                procs[-1].wait()
                procs.pop()
    finally:
        for p in procs:
            p.terminate()
            p.wait()


if __name__ == "__main__":
    main()
