#!/usr/bin/python3
"""zt55w31-cli against a Modbus server that no one here wrote, on three transports.

A pymodbus 3 RTU server sits on one end of a socat pty pair; the companion
opens the other end. Then pymodbus serves TCP on 127.0.0.1 (a free port), with
its RTU framer (RTU over TCP) and with its socket framer (Modbus TCP), and the
companion runs the same commands through tcp:// and modbus-tcp://. Station 1 behaves like the sensor (an offset written at
0x0A07 + row is read back at 7 + row); station 2 keeps the two addresses apart,
so a written offset never reads back and verification must fail.

Usage: pymodbus_peer.py PATH-TO-zt55w31-cli
       pymodbus_peer.py --serve tcp:rtu|tcp:socket   (a peer for other tests: prints READY PORT)
Exits 0 when every check holds; socat or pymodbus missing is a failure.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import children  # noqa: E402

MEASURED = "temperature 25.34 °C, humidity 60.00 %RH, pressure 100.00 kPa\n"


def serve(port):
    """The server process: prints READY once its end of the line is open, READY PORT for TCP
    ("tcp:rtu" or "tcp:socket" instead of a device; 127.0.0.1 only, on a free port)."""
    import asyncio
    import logging

    from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
    from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
    from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

    logging.disable(logging.CRITICAL)

    class SensorRegisters(ModbusSparseDataBlock):
        """Offsets written at 0x0A07..0x0A09 show up at registers 7..9."""

        def setValues(self, address, values, use_as_default=False):  # noqa: N802 (pymodbus's name)
            super().setValues(address, values, use_as_default)
            if 0x0A07 <= address <= 0x0A09:
                super().setValues(address - 0x0A00, values, use_as_default)

    # 0x0B00 takes the window's address change and echoes it, though the station stays 1.
    registers = {0: [2534, 6000, 10000, 0, 0, 0, 0, 0, 65386, 50], 0x0A07: [0, 0, 0], 0x0B00: [1]}
    context = ModbusServerContext(
        slaves={
            1: ModbusSlaveContext(hr=SensorRegisters(dict(registers)), zero_mode=True),
            2: ModbusSlaveContext(hr=ModbusSparseDataBlock(dict(registers)), zero_mode=True),
        },
        single=False,
    )

    async def run_tcp(framer):
        server = await StartAsyncTcpServer(context=context, framer=framer, address=("127.0.0.1", 0),
                                           defer_start=True)
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print("READY %d" % server.server.sockets[0].getsockname()[1], flush=True)
        await task

    async def run():
        if port in ("tcp:rtu", "tcp:socket"):
            await run_tcp(ModbusRtuFramer if port == "tcp:rtu" else ModbusSocketFramer)
            return
        server = await StartAsyncSerialServer(
            context=context, framer=ModbusRtuFramer, port=port, baudrate=9600, defer_start=True
        )
        await server.start()
        if server.transport is None:
            print("FAILED to open " + port, flush=True)
            return
        print("READY", flush=True)
        await server.serve_forever()

    asyncio.run(run())


failures = []


def check(what, ok, detail=""):
    print(("ok     " if ok else "FAILED ") + what + ("" if ok else "\n       " + detail))
    if not ok:
        failures.append(what)


def checks(cli, port):
    """The companion's commands against the peer at `port` (a device or an endpoint)."""
    def run(*args):
        r = subprocess.run([cli, "--port", port, *args], capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout, r.stderr

    code, out, err = run("read")
    check("read", code == 0 and out == MEASURED, f"exit {code}, out {out!r}, err {err!r}")

    code, out, err = run("offsets")
    check("offsets", code == 0 and out ==
          "temperature offset 0.00 °C, humidity offset -1.50 %RH, pressure offset 0.50 kPa\n",
          f"exit {code}, out {out!r}, err {err!r}")

    for name, value, back in [("temperature", "1.5", "1.50 °C"), ("humidity", "-2.25", "-2.25 %RH"),
                              ("pressure", "-327.67", "-327.67 kPa")]:
        code, out, err = run("offset", "set", name, value)
        check(f"offset set {name} {value}", code == 0 and f"reads back {back}: the sensor holds it" in out,
              f"exit {code}, out {out!r}, err {err!r}")

    # 400 would be held as the word 40000 and read back as -255.36: refused, nothing sent.
    code, out, err = run("offset", "set", "pressure", "400")
    check("offset set pressure 400 refused", code == 1 and "would read back as another value" in err,
          f"exit {code}, out {out!r}, err {err!r}")

    code, out, err = run("offsets")
    check("offsets after the writes", code == 0 and out ==
          "temperature offset 1.50 °C, humidity offset -2.25 %RH, pressure offset -327.67 kPa\n",
          f"exit {code}, out {out!r}, err {err!r}")

    code, out, err = run("--station", "2", "offset", "set", "temperature", "1.5")
    check("offset set on a peer that does not hold it: exit 5",
          code == 5 and "the sensor does NOT hold it" in out and "verification failed" in err,
          f"exit {code}, out {out!r}, err {err!r}")

    # The one failure the simulator cannot give, as JSON too: the result line, then the error.
    code, out, err = run("--json", "--station", "2", "offset", "set", "temperature", "1.5")
    try:
        lines = [json.loads(line) for line in out.splitlines()]
    except ValueError:
        lines = None
    check("--json offset set on a peer that does not hold it: exit 5",
          code == 5 and lines is not None and len(lines) == 2 and lines[0]["held"] is False
          and lines[0]["written_word"] == 150 and lines[1]["exit"] == 5
          and lines[1]["error"].startswith("verification failed"),
          f"exit {code}, out {out!r}, err {err!r}")

    code, out, err = run("raw", "01 03 00 63 00 01")
    check("exception from the peer named: exit 4",
          code == 4 and out.startswith(" 01 83 02") and "exception 02: illegal data address" in err,
          f"exit {code}, out {out!r}, err {err!r}")

    code, out, err = run("--json", "read")
    try:
        values = json.loads(out)
    except ValueError:
        values = None
    check("--json read", code == 0 and values == {"station": 1, "temperature_C": 25.34, "humidity_RH": 60.0,
                                                 "pressure_kPa": 100.0}, f"exit {code}, out {out!r}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    cli = sys.argv[1]
    if shutil.which("socat") is None:
        print("FAILED: socat is not installed (apt-get install socat)")
        return 1
    try:
        import pymodbus  # noqa: F401
    except ImportError:
        print("FAILED: pymodbus is not installed for " + sys.executable + " (apt-get install python3-pymodbus)")
        return 1

    work = tempfile.mkdtemp(prefix="zt-cli-peer-")
    procs = []
    try:
        bridge, server_end, cli_end = children.pty_pair(work)
        procs.append(bridge)
        if server_end is None:
            print("FAILED: socat ended before the pty pair was ready")
            return 1

        # The serial line first, then the two network forms: the same commands, the same answers.
        for where, port_text in [(server_end, lambda ready: cli_end),
                                 ("tcp:rtu", lambda ready: "tcp://127.0.0.1:" + ready.split()[1]),
                                 ("tcp:socket", lambda ready: "modbus-tcp://127.0.0.1:" + ready.split()[1])]:
            server = subprocess.Popen([sys.executable, __file__, "--serve", where],
                                      stdout=subprocess.PIPE, text=True)
            procs.append(server)
            ready = server.stdout.readline().strip()
            if not ready.startswith("READY"):
                print("FAILED: the pymodbus server did not start: " + ready)
                return 1
            port = port_text(ready)
            print("-- " + port)
            checks(cli, port)
            server.terminate()
            server.wait(timeout=10)
    finally:
        children.stop(procs)
        shutil.rmtree(work, ignore_errors=True)

    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
