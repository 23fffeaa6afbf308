#!/usr/bin/python3
"""The pace of a line's polls while offset commands run on it: the gaps between one station's
readings (as the broker delivers them) with no command, during 8 set commands to another
station and during an adjust of another station to the line's reference. A simulated line of
3 stations at interval_ms 200, a mosquitto of our own; all on 127.0.0.1.
Usage: command_pace.py BUILD_DIR (needs mosquitto and mosquitto-clients)"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import children  # noqa: E402

SETS = 8  # as many as a line lets wait at once

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sim_exe = os.path.join(build, "sim", "zt55w31-sim")
cli_exe = os.path.join(build, "cli", "zt55w31-cli")
work = tempfile.mkdtemp(prefix="zt-pace-")

procs = []
try:
    broker, port = children.broker(work)
    procs.append(broker)
    device = children.sim(sim_exe, ["--stations", "1-3", "--values", "2500,5000,10000", "--noise", "0.02",
                                    "--bias", "2:0.5,0,0", "--seed", "1"], procs)
    config = os.path.join(work, "site.toml")
    with open(config, "w") as f:
        f.write(f"[mqtt]\nport = {port}\nclient_id = \"pace\"\ncommands = true\n"
                f"command_record = \"{work}/commands.csv\"\n[[line]]\nname = \"a\"\nport = \"{device}\"\n"
                "stations = \"1-3\"\ninterval_ms = 200\nreference_station = 1\nstability_window_s = 2\n"
                "stability_interval_s = 0.5\nstability_limit_s = 60\nstability_slope_per_min = [3, 3, 3]\n")
    # Every message with the broker's delivery time, in microseconds.
    sub = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-t", "zt55w31/a/#", "-F", "%U %t %p"],
                           stdout=subprocess.PIPE, text=True)
    procs.append(sub)
    poller = subprocess.Popen([cli_exe, "poll", "--config", config], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    procs.append(poller)
    deadline = time.monotonic() + 20
    said = ""
    while time.monotonic() < deadline and "subscribed" not in said:
        line = poller.stderr.readline()
        if not line:
            raise SystemExit("the poller ended: " + said)
        said += line

    def pub(station, payload):
        subprocess.run(["mosquitto_pub", "-p", str(port), "-q", "1", "-t", f"zt55w31/a/{station}/set", "-m",
                        json.dumps(payload)], check=True)

    marks = {}
    time.sleep(10)  # measuring a pace is waiting: 50 rounds without a command
    marks["idle"] = time.time()
    for i in range(SETS):
        pub(2, {"id": f"s{i}", "offsets": {"pressure": (i % 5) / 100}})
    time.sleep(4)
    marks["sets"] = time.time()
    pub(2, {"id": "adj", "adjust": ["temperature"]})
    time.sleep(12)
    marks["adjust"] = time.time()
finally:
    children.stop(procs)

readings, results, ok = [], {}, {}
for line in sub.stdout.read().splitlines():
    when, topic, payload = line.split(" ", 2)
    t = float(when[:10] + "." + when[10:]) if "." not in when else float(when)
    if topic == "zt55w31/a/3":
        readings.append(t)
    elif topic.endswith("/result"):
        answer = json.loads(payload)
        results[answer.get("id")] = t
        ok[answer.get("id")] = answer.get("ok")
start = readings[0] if readings else 0
# The command phases with a second either side: the polls just before and after them count.
phases = [("no command", start, marks["idle"], 0),
          (f"{SETS} set commands to station 2", marks["idle"], results.get(f"s{SETS - 1}", marks["sets"]), 1),
          ("an adjust of station 2", marks["sets"], results.get("adj", marks["adjust"]), 1)]
print("station 3's readings, interval_ms 200 (3 stations on one simulated line at 9600 baud):")
print(f"{'while (a command: 1 s either side)':34} {'took s':>7} {'readings':>8} {'mean gap ms':>12} {'max gap ms':>11}")
for name, a, b, margin in phases:
    ts = [t for t in readings if a - margin <= t <= b + margin]
    gaps = [(y - x) * 1000 for x, y in zip(ts, ts[1:])]
    if gaps:
        print(f"{name:34} {b - a:7.2f} {len(ts):8d} {sum(gaps) / len(gaps):12.1f} {max(gaps):11.1f}")
    else:
        print(f"{name:34} {b - a:7.2f} {len(ts):8d} {'-':>12} {'-':>11}")
print(f"set commands answered ok: {sum(1 for k in ok if k.startswith('s') and ok[k])} of {SETS}, the last "
      f"{results.get(f's{SETS - 1}', 0) - marks['idle']:.2f} s after the first was sent; adjust ok: {ok.get('adj')}")
