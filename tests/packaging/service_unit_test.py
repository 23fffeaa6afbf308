#!/usr/bin/python3
"""The poller's systemd unit as shipped, read by systemd's own tools.

systemd need not be running: `systemd-analyze verify` and `security --offline=yes` read a unit
file. The unit is copied under an instance name, with ExecStart pointing at the built companion
(verify wants a real file there). Checked: verify says nothing; the exposure score is at most
2.5 (and printed); the sandbox leaves what the poller needs: the dialout group, the serial
devices, Internet sockets, the state directory for its spool, the configuration in
/etc/zt55w31.

Usage: service_unit_test.py UNIT-FILE PATH-TO-zt55w31-cli SCRATCH-DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys

MAX_EXPOSURE = 2.5
SERIAL_KINDS = ["ttyS", "ttyUSB", "ttyACM", "ttyAMA"]

failures = []


def check(what, ok, detail=""):
    print(("ok     " if ok else "FAILED ") + what + ("" if ok else "\n       " + detail))
    if not ok:
        failures.append(what)


def service_settings(text):
    """Every Key=value of [Service], the values of a repeated key in order."""
    settings = {}
    section = None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#") or line.startswith(";"):
            continue
        if line.startswith("["):
            section = line
            continue
        if section == "[Service]" and "=" in line:
            key, value = line.split("=", 1)
            settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=60)


def main():
    unit_path, cli, scratch = sys.argv[1:4]
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("FAILED systemd-analyze not installed (package systemd)")
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    with open(unit_path, encoding="utf-8") as f:
        text = f.read()
    shipped = "ExecStart=/usr/bin/zt55w31-cli "
    check("ExecStart runs the installed companion", shipped in text)
    unit = os.path.join(scratch, "zt55w31-poll@site.service")
    with open(unit, "w", encoding="utf-8") as f:
        f.write(text.replace(shipped, "ExecStart=" + os.path.abspath(cli) + " "))

    # The manual page is the package's; its test checks that reference.
    verify = run([analyze, "verify", "--man=no", unit], scratch)
    out = (verify.stdout + verify.stderr).strip()
    check("systemd-analyze verify is silent", verify.returncode == 0 and not out, out)

    security = run([analyze, "security", "--offline=yes", unit], scratch)
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\S+)", security.stdout)
    check("systemd-analyze security rates the unit", found is not None, security.stdout[-400:] + security.stderr)
    if found:
        score = float(found.group(1))
        print(f"exposure: {score} {found.group(2)} (at most {MAX_EXPOSURE})")
        check(f"exposure {score} is at most {MAX_EXPOSURE}", score <= MAX_EXPOSURE,
              "\n       ".join(l for l in security.stdout.splitlines() if l.startswith("\u2717")))
    threshold = run([analyze, "security", "--offline=yes", f"--threshold={int(MAX_EXPOSURE * 10)}", unit], scratch)
    check("security --threshold agrees", threshold.returncode == 0, threshold.stderr)

    report = run([analyze, "security", "--offline=yes", "--json=short", unit], scratch)
    items = {item["name"]: item for item in json.loads(report.stdout)} if report.returncode == 0 else {}
    check("security --json=short reads", bool(items), report.stderr)
    # (name of the check, set or not, why). "set" means the protection is in force.
    for name, wanted, why in [
        ("PrivateUsers=", False, "it would map the dialout group to nobody"),
        ("PrivateDevices=", False, "it would hide /dev/tty*"),
        ("PrivateNetwork=", False, "the broker and network lines are on the host's network"),
        ("RestrictAddressFamilies=~AF_(INET|INET6)", False, "MQTT and network lines need Internet sockets"),
        ("RestrictAddressFamilies=~AF_PACKET", True, "raw packets are nothing MQTT needs"),
        ("RestrictAddressFamilies=~\u2026", True, "exotic socket families are nothing MQTT needs"),
        ("CapabilityBoundingSet=~CAP_SYS_ADMIN", True, "the poller needs no capability"),
        ("SystemCallFilter=~@privileged", True, "the poller needs no privileged call"),
    ]:
        item = items.get(name)
        check(f"{name} {'in force' if wanted else 'not in force'}: {why}",
              item is not None and item["set"] == wanted, json.dumps(item))
    acl = items.get("DeviceAllow=", {}).get("description", "")
    for kind in SERIAL_KINDS:
        check(f"the device policy lets char-{kind} be read and written", f"char-{kind}:rw" in acl, acl)

    settings = service_settings(text)
    check("DevicePolicy=closed: the serial devices by the allow list alone",
          settings.get("DevicePolicy") == ["closed"], str(settings.get("DevicePolicy")))
    groups = " ".join(settings.get("SupplementaryGroups", [])).split()
    check("the poller is in the dialout group", "dialout" in groups, str(groups))
    families = " ".join(settings.get("RestrictAddressFamilies", [])).split()
    check("address families AF_INET AF_INET6 AF_UNIX", sorted(families) == ["AF_INET", "AF_INET6", "AF_UNIX"],
          str(families))
    check("the spool's state directory stays", settings.get("StateDirectory") == ["zt55w31/%i"],
          str(settings.get("StateDirectory")))
    check("the configuration is read from /etc/zt55w31",
          any("--config /etc/zt55w31/%i.toml" in e for e in settings.get("ExecStart", [])),
          str(settings.get("ExecStart")))

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
