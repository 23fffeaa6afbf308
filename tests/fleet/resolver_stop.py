#!/usr/bin/python3
"""A stop while the poller looks a name up at a name server that drops every query.

Run inside a user, mount and network namespace of its own (unshare -rmn), so that its
/etc/resolv.conf can name a server on that namespace's 127.0.0.1, which reads the queries and
never answers; nothing leaves the machine. Usage: resolver_stop.py ZT55W31-CLI
"""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import children  # noqa: E402

OBEY_S = 20  # far past a stop's goal, far short of the resolver's 150 s of retries


def setup(tmp):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    conf = os.path.join(tmp, "resolv.conf")
    with open(conf, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
    subprocess.run(["mount", "--bind", conf, "/etc/resolv.conf"], check=True)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 53))
    return dns


def query_name(packet):
    # The question's name: labels after the 12-byte header.
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        n = packet[at]
        labels.append(packet[at + 1:at + 1 + n].decode("ascii", "replace"))
        at += 1 + n
    return ".".join(labels)


def case(cli, dns, name, args, says):
    poller = subprocess.Popen([cli, "poll"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 15
    asked = False
    while time.monotonic() < deadline and not asked:
        ready, _, _ = select.select([dns], [], [], 0.2)
        if ready:
            asked = query_name(dns.recv(4096)).startswith(name)
        if poller.poll() is not None:
            break
    if not asked:
        poller.kill()
        out, err = poller.communicate()
        return f"{name}: the poller never asked for the name: {err.strip()}"
    since = time.monotonic()
    poller.send_signal(signal.SIGTERM)
    try:
        out, err = poller.communicate(timeout=OBEY_S)
    except subprocess.TimeoutExpired:
        poller.kill()
        out, err = poller.communicate()
        return f"{name}: the stop was not obeyed within {OBEY_S} s: {err.strip()}"
    print(f"{name}: stopped {time.monotonic() - since:.2f} s after SIGTERM (exit {poller.returncode})")
    if poller.returncode != 0:
        return f"{name}: exit {poller.returncode}, not 0: {err.strip()}"
    if says not in err:
        return f"{name}: '{says}' not said: {err.strip()}"
    return None


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zt-resolver-") as tmp:
        dns = setup(tmp)
        broker, port = children.broker(tmp, "user root\n")
        try:
            failures = [
                case(cli, dns, "broker.zt-test", ["--port", "tcp://127.0.0.1:1", "--stations", "1",
                                                  "--broker", "broker.zt-test:1883"],
                     "stopped before the MQTT broker at broker.zt-test:1883 answered"),
                case(cli, dns, "device.zt-test", ["--port", "tcp://device.zt-test:502", "--stations", "1",
                                                  "--broker", f"127.0.0.1:{port}"],
                     "messages acknowledged by the broker"),
            ]
        finally:
            broker.terminate()
            broker.wait(timeout=10)
    failures = [f for f in failures if f]
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
