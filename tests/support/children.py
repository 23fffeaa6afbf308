"""Child processes for the Python tests and the companion's benchmark: a pty pair from socat, and
stopping what was started, so that a hung child fails its run instead of outliving it."""

import os
import subprocess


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


def stop(procs):
    """Ends every process (the last started first): SIGTERM, then SIGKILL after 10 s."""
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
