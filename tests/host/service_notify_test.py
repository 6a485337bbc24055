#!/usr/bin/env python3
"""The program under a service manager, played by the test with a datagram
socket it names in NOTIFY_SOCKET (a path, or an abstract name with "@").
READY=1 comes once the page's port listens, STOPPING=1 at the stop. With
WATCHDOG_USEC, WATCHDOG=1 comes every half of it while the scan gets on,
also while the PLC does not answer; none while the scan is held (the test
hook TARNPLC_TEST_HOLD_SCAN), and again once it is let go; none when
WATCHDOG_PID names another process. Log lines written to the journal
(JOURNAL_STREAM names stderr) begin with their priority, and only then.

    service_notify_test.py TARNPLC_SIM TARNPLC
"""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report, stop, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import LineReader, Sim  # noqa: E402

WATCHDOG_USEC = 1000000
PING = WATCHDOG_USEC / 2e6  # seconds between pings
LATE = PING + 0.3  # the longest gap between pings that counts as steady
OPEN_LINE = re.compile(r"open http://127\.0\.0\.1:(\d+)/\?key=[0-9a-f]+")
# What the test's own environment may say of its own manager and journal.
MANAGER_VARIABLES = ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM")


def environment(**extra):
    return {**os.environ, **extra}


class Manager:
    """The manager's socket: a file's path, or "@name" for an abstract one."""

    def __init__(self, address):
        self.address = address
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + address[1:] if address.startswith("@") else address)

    def receive(self, timeout):
        """The next notice, or None when none came within `timeout` seconds."""
        ready, _, _ = select.select([self.sock], [], [], max(0, timeout))
        return self.sock.recv(4096).decode() if ready else None

    def notices(self, seconds):
        """(monotonic time, text) of each notice in the next `seconds`."""
        end = time.monotonic() + seconds
        got = []
        while True:
            text = self.receive(end - time.monotonic())
            if text is None:
                return got
            got.append((time.monotonic(), text))

    def pings(self, seconds):
        """(start, times of the WATCHDOG=1 in the next `seconds`, end)."""
        start = time.monotonic()
        times = [t for t, text in self.notices(seconds) if text == "WATCHDOG=1"]
        return start, times, time.monotonic()

    def close(self):
        self.sock.close()
        if not self.address.startswith("@"):
            os.unlink(self.address)


def steady(pings):
    """Whether pings came all through the window, none later than LATE."""
    start, times, end = pings
    marks = [start] + times + [end]
    return len(times) >= 2 and max(b - a for a, b in zip(marks, marks[1:])) <= LATE


def gaps(pings):
    start, times, _ = pings
    return [round(t - start, 2) for t in times]


def ready_case(program, folder, name, address, extra_env):
    """READY=1 only once the page's port listens, STOPPING=1 at the stop, and
    nothing else."""
    manager = Manager(address)
    work = os.path.join(folder, name)
    os.mkdir(work)
    proc = subprocess.Popen([program, "--no-browser", "--loopback-only", "--workdir", work],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=environment(NOTIFY_SOCKET=address, **extra_env))
    try:
        notice = manager.receive(15)
        # As READY arrives, the open line is already out and its port listens.
        printed = select.select([proc.stdout], [], [], 0)[0]
        check(f"{name}: READY=1 first", notice == "READY=1", repr(notice))
        check(f"{name}: READY=1 after the open line", bool(printed))
        match = OPEN_LINE.match(LineReader(proc.stdout).readline(10) or "")
        check(f"{name}: the open line", bool(match))
        if match:
            try:
                socket.create_connection(("127.0.0.1", int(match.group(1))), timeout=5).close()
                listened = True
            except OSError:
                listened = False
            check(f"{name}: the port takes a connection at READY=1", listened)
        quiet = manager.notices(1.5)
        status = stop(proc, signal.SIGTERM, 15)
        check(f"{name}: a clean stop", status == 0, status)
        said = [text for _, text in quiet + manager.notices(0.5)]
        check(f"{name}: STOPPING=1 at the stop and nothing else", said == ["STOPPING=1"], said)
    finally:
        stop(proc, signal.SIGKILL, 5)
        proc.stdout.close()
        manager.close()


def watchdog_case(sim_exe, program, folder):
    """Pings while the scan runs, answered or not; none while it is held."""
    work = os.path.join(folder, "watchdog")
    os.mkdir(work)
    ptys = tempfile.mkdtemp(dir="/tmp")  # short: "config" keeps port names of at most 15 bytes
    link = os.path.join(ptys, "s")
    hold = os.path.join(folder, "hold")
    manager = Manager(os.path.join(folder, "notify"))
    sim = Sim(sim_exe, pty=link)
    # As the manager starts it: WATCHDOG_PID is the program's own.
    as_service = ["sh", "-c", 'WATCHDOG_PID=$$ exec "$0" "$@"', program]
    env = {"NOTIFY_SOCKET": manager.address, "WATCHDOG_USEC": str(WATCHDOG_USEC), "TARNPLC_TEST_HOLD_SCAN": hold}
    try:
        with Host(as_service, work, serial=[link], env=env) as host:
            client = host.client()
            client.call({"cmd": "write_menu", "protocol_sel": 1, "com_sel": link, "devqty_sel": 1, "devid_sel": 1})
            client.call({"cmd": "get_data", "protocol": "RK-PLC-485", "slave_id": 1})
            opened = client.call({"cmd": "com_open", "protocol": "RK-PLC-485", "com_port": link})
            check("the link opens", '"success"' in opened, opened)

            def comm():
                return '"comm":1' in client.call({"cmd": "get_data", "protocol": "RK-PLC-485", "slave_id": 1})

            check("the PLC answers", wait_for(comm, 10))
            pings = manager.pings(3)
            check("WATCHDOG=1 every half period while the scan runs", steady(pings), gaps(pings))

            os.kill(sim.proc.pid, signal.SIGSTOP)
            try:
                check("the PLC stops answering", wait_for(lambda: not comm(), 10))
                pings = manager.pings(3)
                check("WATCHDOG=1 goes on while the PLC does not answer", steady(pings), gaps(pings))
            finally:
                os.kill(sim.proc.pid, signal.SIGCONT)

            open(hold, "w").close()
            manager.notices(2 * PING + 0.3)  # pings of the progress before the hold
            pings = manager.pings(2.5)
            check("no WATCHDOG=1 while the scan is held", not pings[1], gaps(pings))
            os.unlink(hold)
            pings = manager.pings(3)
            check("WATCHDOG=1 again once the scan is let go", steady(pings), gaps(pings))
            client.close()
    finally:
        sim.stop()
        manager.close()
        shutil.rmtree(ptys, ignore_errors=True)


def journal_case(program, folder):
    """Each line the program logs begins with its priority when stderr is
    the journal, and is as before otherwise."""
    cases = [
        # Refuses to start: its two lines are errors.
        {"name": "error", "args": ["--allow-remote"], "files": {},
         "line": rf"<3>{re.escape(program)}: --allow-remote: there is no account to log in with; add one first with"},
        # Starts with its notification settings left off.
        {"name": "warning", "args": [], "files": {"notify.json": "x"},
         "line": rf"<4>{re.escape(program)}: notify\.json: not a JSON object"},
    ]
    other = os.path.join(folder, "not-stderr")
    open(other, "w").close()
    for case in cases:
        work = os.path.join(folder, "journal-" + case["name"])
        os.mkdir(work)
        for file, text in case["files"].items():
            with open(os.path.join(work, file), "w") as f:
                f.write(text)
        said = {}
        for stream in ("journal", "another file", "unset"):
            path = os.path.join(work, "stderr")
            with open(path, "w+") as err:
                st = os.stat(other if stream == "another file" else path)
                env = environment() if stream == "unset" else environment(JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
                proc = subprocess.Popen([program, "--no-browser", "--loopback-only", "--workdir", work] + case["args"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, env=env)
                LineReader(proc.stdout).readline(10)  # the open line, or the end
                stop(proc, signal.SIGTERM, 15)
                proc.stdout.close()
            with open(path) as f:
                said[stream] = f.read().splitlines()
        name, journal = case["name"], said["journal"]
        check(f"{name}: the line with its priority", any(re.fullmatch(case["line"], line) for line in journal), journal)
        check(f"{name}: every line in the journal has its priority", journal and
              all(re.match(r"<[3-6]>", line) for line in journal), journal)
        check(f"{name}: the same text after the priority", [line[3:] for line in journal] == said["unset"],
              f"{journal} / {said['unset']}")
        check(f"{name}: as before when stderr is not the journal", said["another file"] == said["unset"]
              and not any(line.startswith("<") for line in said["unset"]), said)


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    for name in MANAGER_VARIABLES:
        os.environ.pop(name, None)
    folder = tempfile.mkdtemp(prefix="tarnplc-service-notify-")
    try:
        # The manager of another process's watchdog: this one sends it nothing.
        ready_case(program, folder, "path", os.path.join(folder, "notify"),
                   {"WATCHDOG_USEC": str(WATCHDOG_USEC), "WATCHDOG_PID": str(os.getpid())})
        ready_case(program, folder, "abstract", f"@tarnplc-notify-test-{os.getpid()}", {})
        watchdog_case(sim_exe, program, folder)
        journal_case(program, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
