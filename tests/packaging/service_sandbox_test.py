#!/usr/bin/python3
"""The poller inside its unit's system call filter, address families and write-or-execute memory
rule, doing its whole job.

systemd is not needed: the filter is made here, as systemd makes it, from the unit's own
SystemCallFilter=, SystemCallErrorNumber=, RestrictAddressFamilies= and MemoryDenyWriteExecute=
lines and systemd's own system call groups (`systemd-analyze syscall-filter`), and put on the
poller's process before it starts (seccomp, with no new privileges). Under it the companion
starts the poller, which polls a serial line (the simulator on a pseudo-terminal) and a network
line (the simulator on 127.0.0.1), publishes to a real mosquitto on 127.0.0.1 (plain, then on
TLS), rides out the broker's going away, and at SIGTERM writes its spool and ends. First the filter itself is checked on a small probe: a
call or a socket family the unit leaves out is refused, one it keeps is not.

Usage: service_sandbox_test.py UNIT-FILE zt55w31-cli zt55w31-sim C++-COMPILER SCRATCH-DIR
"""

import ctypes
import errno
import os
import platform
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import children  # noqa: E402
from service_unit_test import service_settings  # noqa: E402

failures = []


def check(what, ok, detail=""):
    print(("ok     " if ok else "FAILED ") + what + ("" if ok else "\n       " + detail))
    if not ok:
        failures.append(what)


# ---- the filter, as systemd makes it from the unit

def group_members(name, analyze, seen):
    """The system calls of a group of systemd's, its nested groups resolved."""
    if name in seen:
        return set()
    seen.add(name)
    out = subprocess.run([analyze, "syscall-filter", name], capture_output=True, text=True, timeout=30).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        calls |= group_members(item, analyze, seen) if item.startswith("@") else {item}
    return calls


def names_of(items, analyze):
    calls = set()
    for item in items:
        calls |= group_members(item, analyze, set()) if item.startswith("@") else {item}
    return calls


def syscall_numbers(cxx):
    """This machine's system call numbers by name, from the C library's own header."""
    out = subprocess.run([cxx, "-E", "-dM", "-x", "c", "-include", "sys/syscall.h", "/dev/null"],
                         capture_output=True, text=True, timeout=60).stdout
    numbers = {}
    for m in re.finditer(r"^#define __NR_(\w+) (\d+)$", out, re.M):
        numbers[m.group(1)] = int(m.group(2))
    return numbers


class SockFilter(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint)]


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(SockFilter))]


LD_ABS_W, JEQ_K, JGE_K, JSET_K, AND_K, RET_K = 0x20, 0x15, 0x35, 0x45, 0x54, 0x06
RET_ALLOW, RET_ERRNO = 0x7FFF0000, 0x00050000
# struct seccomp_data: nr, arch, instruction pointer, then the arguments (low half first here).
NR_AT, ARCH_AT, ARG0_AT, ARG2_AT = 0, 4, 16, 32
PROT_WRITE, PROT_EXEC = 0x2, 0x4
AUDIT_ARCH = {"x86_64": 0xC000003E, "aarch64": 0xC00000B7}
X32_BIT = 0x40000000


def build_filter(allowed_numbers, numbers, families, refused_errno, deny_write_execute):
    """The BPF program: other architectures and x32 refused (SystemCallArchitectures=native),
    with `deny_write_execute` no memory mapped writable and executable nor made executable later
    (MemoryDenyWriteExecute=), socket() only for `families`, the allowed calls, every other call
    refused."""
    prog = []
    arch = AUDIT_ARCH.get(platform.machine())
    if arch is not None:
        prog += [(LD_ABS_W, 0, 0, ARCH_AT), (JEQ_K, 1, 0, arch), (RET_K, 0, 0, RET_ERRNO | refused_errno)]
    prog.append((LD_ABS_W, 0, 0, NR_AT))
    if platform.machine() == "x86_64":
        prog += [(JGE_K, 0, 1, X32_BIT), (RET_K, 0, 0, RET_ERRNO | refused_errno)]
    if deny_write_execute:
        # Each block ends on a fresh load of the call's number, where its misses land.
        prog += [(JEQ_K, 0, 4, numbers["mmap"]), (LD_ABS_W, 0, 0, ARG2_AT), (AND_K, 0, 0, PROT_WRITE | PROT_EXEC),
                 (JEQ_K, 0, 1, PROT_WRITE | PROT_EXEC), (RET_K, 0, 0, RET_ERRNO | errno.EPERM),
                 (LD_ABS_W, 0, 0, NR_AT)]
        for call in ("mprotect", "pkey_mprotect"):
            if call in numbers:
                prog += [(JEQ_K, 0, 3, numbers[call]), (LD_ABS_W, 0, 0, ARG2_AT), (JSET_K, 0, 1, PROT_EXEC),
                         (RET_K, 0, 0, RET_ERRNO | errno.EPERM), (LD_ABS_W, 0, 0, NR_AT)]
    n = len(families)
    prog.append((JEQ_K, 0, n + 3, numbers["socket"]))
    prog.append((LD_ABS_W, 0, 0, ARG0_AT))
    for i, family in enumerate(families):
        prog.append((JEQ_K, n - i, 0, family))
    prog += [(RET_K, 0, 0, RET_ERRNO | errno.EAFNOSUPPORT), (RET_K, 0, 0, RET_ALLOW)]
    for number in sorted(allowed_numbers):
        prog += [(JEQ_K, 0, 1, number), (RET_K, 0, 0, RET_ALLOW)]
    prog.append((RET_K, 0, 0, RET_ERRNO | refused_errno))
    array = (SockFilter * len(prog))(*[SockFilter(*i) for i in prog])
    return SockFprog(len(prog), array), array


def sandboxed(fprog):
    """A preexec_fn that puts the filter on the child before it runs the program."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2

    def apply():
        if libc.prctl(pr_set_no_new_privs, 1, None, 0, 0) != 0 or \
                libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.addressof(fprog), 0, 0) != 0:
            os._exit(125)
    return apply


# ---- the children, each awaited by what it says, with a deadline

class Lines:
    """A child's output pipe read by lines as they come, straight from its descriptor (a buffered
    reader would hold lines that select() no longer reports)."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.partial = b""
        self.seen = []

    def until(self, pattern, seconds):
        """Reads lines into `seen` until one matches: the match, or None at the deadline or the end."""
        deadline = time.monotonic() + seconds
        while True:
            while b"\n" in self.partial:
                raw, self.partial = self.partial.split(b"\n", 1)
                line = raw.decode(errors="replace")
                self.seen.append(line)
                m = re.search(pattern, line)
                if m:
                    return m
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.partial += chunk

    def rest(self, seconds):
        """Everything up to the end of the pipe (or the deadline), as text."""
        self.until(r"(?!)", seconds)
        if self.partial:
            self.seen.append(self.partial.decode(errors="replace"))
            self.partial = b""
        return "\n".join(self.seen)


def hold_port():
    """A port on 127.0.0.1 held by a bound, never listening socket (SO_REUSEADDR): mosquitto can
    still listen on it, nothing else can take it."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s, s.getsockname()[1]


PROBE = r"""
import errno, mmap, os, socket
def attempt(f):
    try:
        f()
        return 0
    except OSError as e:
        return e.errno
print("inet", attempt(lambda: socket.socket(socket.AF_INET, socket.SOCK_STREAM).close()))
print("unix", attempt(lambda: socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).close()))
print("netlink", attempt(lambda: socket.socket(socket.AF_NETLINK, socket.SOCK_RAW).close()))
print("packet", attempt(lambda: socket.socket(socket.AF_PACKET, socket.SOCK_RAW).close()))
print("setpriority", attempt(lambda: os.setpriority(os.PRIO_PROCESS, 0, os.getpriority(os.PRIO_PROCESS, 0) + 1)))
print("mmap-rw", attempt(lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE).close()))
print("mmap-wx", attempt(lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_EXEC).close()))
"""


def probe_filter(apply):
    out = subprocess.run(["/usr/bin/python3", "-I", "-c", PROBE], preexec_fn=apply, capture_output=True,
                         text=True, timeout=30)
    got = dict(line.split() for line in out.stdout.splitlines() if len(line.split()) == 2)
    # (what, errno wanted: 0 for success)
    for what, wanted in [("inet", 0), ("unix", 0), ("netlink", errno.EAFNOSUPPORT),
                         ("packet", errno.EAFNOSUPPORT), ("setpriority", errno.EPERM), ("mmap-rw", 0),
                         ("mmap-wx", errno.EPERM)]:
        check(f"the filter {'keeps' if wanted == 0 else 'refuses'} {what}"
              + ("" if wanted == 0 else f" ({errno.errorcode[wanted]})"),
              got.get(what) == str(wanted), f"got {got.get(what)}; stdout {out.stdout!r} stderr {out.stderr[-400:]!r}")


def make_certificates(work):
    """A CA and the broker's certificate for 127.0.0.1, by openssl; the CA's path, or None."""
    make = ("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt"
            " -subj /CN=zt-sandbox-ca -days 1"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
            " -out server.csr -subj /CN=127.0.0.1"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
            " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1"
            " -extfile san.ext")
    done = subprocess.run(["sh", "-c", make], cwd=work, capture_output=True, text=True, timeout=60)
    check("openssl makes the broker's certificates", done.returncode == 0, done.stderr[-600:])
    return os.path.join(work, "ca.crt") if done.returncode == 0 else None


def run_poller(apply, cli, sim, scratch, tls):
    """One run of the poller under the filter; with `tls`, to a broker on TLS, checked against its CA."""
    print(f"-- {'TLS' if tls else 'plain MQTT'}")
    os.makedirs(scratch)
    ca = make_certificates(scratch) if tls else None
    if tls and not ca:
        return
    procs = []
    holder, broker_port = hold_port()

    def start(argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p
    try:
        conf = os.path.join(scratch, "mosquitto.conf")
        me = pwd.getpwuid(os.getuid()).pw_name  # as root, mosquitto would become a user who cannot read it
        with open(conf, "w") as f:
            f.write(f"user {me}\nlistener {broker_port} 127.0.0.1\nallow_anonymous true\nlog_dest stderr\n")
            if ca:
                f.write(f"cafile {ca}\ncertfile {scratch}/server.crt\nkeyfile {scratch}/server.key\n")
        broker = start([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        broker_log = Lines(broker.stderr)
        if not broker_log.until(r"mosquitto version \S+ running", 10):
            check("mosquitto starts", False, "\n".join(broker_log.seen))
            return

        net_sim = start([sim, "--listen", "127.0.0.1:0", "--stations", "1-3"], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
        link = os.path.join(scratch, "ttyBUS")
        serial_sim = start([sim, "--stations", "1-2", "--link", link], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        net_said, serial_said = Lines(net_sim.stdout), Lines(serial_sim.stdout)
        net = net_said.until(r"^READY (tcp://127\.0\.0\.1:\d+)$", 10)
        serial = serial_said.until(r"^READY ", 10)
        if not net or not serial:
            check("the simulators are ready", False, "\n".join(net_said.seen + serial_said.seen))
            return

        spool = os.path.join(scratch, "spool.jsonl")
        config = os.path.join(scratch, "site.toml")
        with open(config, "w") as f:
            f.write(f'[mqtt]\nhost = "127.0.0.1"\nport = {broker_port}\nflush_ms = 1000\nspool_file = "{spool}"\n'
                    + (f'tls_ca_file = "{ca}"\n' if ca else "")
                    + f'[[line]]\nname = "serial"\nport = "{link}"\nstations = "1-2"\ninterval_ms = 200\n'
                    f'[[line]]\nname = "net"\nport = "{net.group(1)}"\nstations = "1-3"\ninterval_ms = 200\n')
        poller = start([cli, "poll", "--config", config], preexec_fn=apply, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
        err = Lines(poller.stderr)
        # Each station says once that it is online (a line says up to five such things at once).
        expected = {("serial", "1"), ("serial", "2"), ("net", "1"), ("net", "2"), ("net", "3")}
        online = set()
        deadline = time.monotonic() + 20
        while online != expected and time.monotonic() < deadline:
            m = err.until(r"line (\w+) station (\d+) online", deadline - time.monotonic())
            if not m:
                break
            online.add(m.groups())
        check("under the filter every station of both lines comes online", online == expected, "\n".join(err.seen))
        # The broker goes: what the poller holds at its stop must go to the spool.
        broker.terminate()
        broker.wait(timeout=10)
        check("the poller sees the broker go", err.until(r"MQTT: lost the connection", 20) is not None,
              "\n".join(err.seen))
        poller.send_signal(signal.SIGTERM)
        stderr = err.rest(30)
        out = Lines(poller.stdout).rest(10)
        try:
            poller.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        print("       " + "\n       ".join((out + "\n" + stderr).splitlines()))
        check("the poller ends at SIGTERM with exit 0", poller.returncode == 0, f"exit {poller.returncode}")
        stations = re.findall(r"^line (\w+) station (\d+): (\d+) replies, \d+ timeouts, (\d+) bad replies", out, re.M)
        check("every station answered, none badly",
              len(stations) == 5 and all(int(r) > 0 and b == "0" for _, _, r, b in stations), out)
        check("the broker acknowledged readings", re.search(r"[1-9]\d* messages acknowledged", stderr) is not None,
              stderr)
        check("what the broker could not take is in the spool",
              os.path.exists(spool) and os.path.getsize(spool) > 0 and "kept in " + spool in stderr, stderr)
        refused = [l for l in stderr.splitlines() if re.search(r"not permitted|EPERM|Bad system call|not supported",
                                                               l, re.I)]
        check("nothing refused by the sandbox is said", not refused, "\n".join(refused))
    finally:
        children.stop(procs)
        for p in procs:
            for pipe in (p.stdout, p.stderr):
                if pipe:
                    pipe.close()
        holder.close()


def main():
    unit_path, cli, sim, cxx, scratch = sys.argv[1:6]
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("FAILED systemd-analyze not installed (package systemd)")
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    with open(unit_path, encoding="utf-8") as f:
        settings = service_settings(f.read())

    allowed, refused = set(), set()
    for value in settings.get("SystemCallFilter", []):
        if value.startswith("~"):
            refused |= names_of(value[1:].split(), analyze)
        else:
            allowed |= names_of(value.split(), analyze)
    allowed -= refused
    numbers = syscall_numbers(cxx)
    allowed_numbers = {numbers[n] for n in allowed if n in numbers}
    families = [getattr(socket, f) for f in " ".join(settings.get("RestrictAddressFamilies", [])).split()]
    refused_errno = getattr(errno, settings.get("SystemCallErrorNumber", ["EPERM"])[0])
    check("the unit names an allow list, address families and an error number",
          bool(allowed_numbers) and bool(families) and "socket" in numbers,
          f"{len(allowed_numbers)} calls, families {families}")
    if failures:
        return 1
    print(f"       {len(allowed_numbers)} system calls allowed of {len(numbers)}, "
          f"families {' '.join(settings['RestrictAddressFamilies'])}")
    deny_write_execute = settings.get("MemoryDenyWriteExecute") == ["yes"]
    check("MemoryDenyWriteExecute=yes", deny_write_execute, str(settings.get("MemoryDenyWriteExecute")))
    fprog, keep = build_filter(allowed_numbers, numbers, families, refused_errno, deny_write_execute)
    apply = sandboxed(fprog)

    probe_filter(apply)
    for tls in (False, True):
        run_poller(apply, cli, sim, os.path.join(scratch, "tls" if tls else "plain"), tls)
    del keep
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
