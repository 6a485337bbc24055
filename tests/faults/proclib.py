"""Real processes for the fault, settings and soak tests: the simulator driven
through its control channel, and the program driven line by line over
--stdio. Every process started here is stopped by its owner (use `with`)."""
import json
import os
import select
import subprocess
import time


class LineReader:
    """Reads whole lines from a pipe with a deadline, never blocking past it."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buffer = b""
        self.closed = False

    def readline(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.fd, 65536)
            if not chunk:
                self.closed = True
                continue
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace")


def _stop(proc, grace=3.0):
    if proc.poll() is None:
        try:
            proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream:
            try:
                stream.close()
            except OSError:
                pass


class _Child:
    """A process of a test's own (self.proc), stopped when the test leaves it."""

    def kill(self):
        """SIGKILL: its connections and pseudo-terminals vanish at once."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        _stop(self.proc)

    def stop(self):
        _stop(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _command(exe):
    """A program's path, or a command that runs it (["wine", "tarnplc.exe"])."""
    return [exe] if isinstance(exe, str) else list(exe)


class Sim(_Child):
    """tarnplc-sim with its control channel on a pipe."""

    def __init__(self, exe, family="rk", tcp=None, pty=None, devices=1, paced=False):
        args = _command(exe) + ["--family", family, "--devices", str(devices)]
        if paced:
            args.append("--paced")
        if tcp:
            args += ["--tcp", tcp]
        if pty:
            args += ["--pty", pty]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = LineReader(self.proc.stdout)
        self.port = None
        self.pty_link = pty
        self.pty_target = None
        for _ in range((1 if tcp else 0) + (1 if pty else 0)):
            line = self.out.readline(10)
            if line is None:
                self.stop()
                raise RuntimeError("simulator did not get ready")
            if line.startswith("ready tcp "):
                self.port = int(line.rsplit(":", 1)[1])
            elif line.startswith("ready pty "):
                self.pty_target = line.split(" -> ")[1]

    def kill(self):
        """SIGKILL, as an adapter pulled out. The link the simulator made is
        pointed at nothing: left as it is, it names a freed pseudo-terminal
        that a test running beside this one may be given next."""
        super().kill()
        if self.pty_link and os.path.islink(self.pty_link):
            gone = self.pty_link + ".unplugged"
            os.symlink(gone, gone + ".tmp")
            os.replace(gone + ".tmp", self.pty_link)

    def ctl(self, line, timeout=10):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return self.out.readline(timeout)

    def send(self, line):
        """A control line whose answer is not waited for (the simulator may be
        asleep inside a delayed answer)."""
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()



class Program(_Child):
    """tarnplc --stdio: one UTF-8 command per line in, one reply per line out."""

    def __init__(self, exe, workdir, modbus_port=502, serial=(), extra=()):
        args = _command(exe) + ["--stdio", "--workdir", workdir, "--loopback-only",
                                "--modbus-port", str(modbus_port)]
        for path in serial:
            args += ["--serial", path]
        self.proc = subprocess.Popen(args + list(extra), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = LineReader(self.proc.stdout)

    @property
    def pid(self):
        return self.proc.pid

    def call_text(self, text, timeout):
        """The reply line, or None when none came within timeout seconds."""
        self.proc.stdin.write((text + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        return self.out.readline(timeout)

    def call(self, command, timeout=30):
        """Sends a command object; gives (reply object or text, seconds taken)."""
        start = time.monotonic()
        line = self.call_text(json.dumps(command, ensure_ascii=False), timeout)
        took = time.monotonic() - start
        if line is None:
            raise AssertionError(f"no reply within {timeout} s to {command} "
                                 f"(alive: {self.proc.poll() is None})")
        try:
            return json.loads(line), took
        except ValueError:
            return line, took

    def alive(self):
        return self.proc.poll() is None

    def rss_kb(self):
        return rss_kb(self.proc.pid)


def rss_kb(pid, field="VmRSS"):
    """Resident memory in kB: all of it (VmRSS), or the part that is heap and
    stacks (RssAnon) rather than pages of the program's files (RssFile)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0
