#!/usr/bin/env python3
"""The history while the PC's clock is set back an hour under a running
program. The real tarnplc runs under libfaketime, which shifts its wall clock
through a file read at every call and leaves its monotonic clock alone; a
page polls tarnplc-sim over TCP loopback once a second for two devices
(slave_id 1 and 2: over TCP the simulator answers both as its one cabinet,
the history keeps them apart by the device asked for), the clock goes back an
hour, the polling goes on, and the smoke alarm is raised.

Every poll must be kept at the time the program's clock gave it (the ones
after the step an hour earlier, among the older rows, not bent to follow the
last one), none lost and none added; the trend and the event list over the
set-back hour must answer them, and the minute rows count them.

    clock_step_test.py BUILD_DIR
"""
import collections
import glob
import json
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-网口"
SLAVES = (1, 2)
HOUR_MS = 3600 * 1000
TICKS_BEFORE = 3
TICKS_AFTER = 4
SMOKE_AFTER_TICK = 1  # of those after the step: the next tick sees it raised
ALARM_KIND = 1


def libfaketime():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not found:
        raise SystemExit("libfaketime.so.1 not found: install the faketime package (scripts/setup.sh)")
    return found[0]


class FakeClock:
    """The environment that puts a program's wall clock `offset` seconds from
    the real one, changeable while it runs. The monotonic clock stays real:
    faked, it would jump with the wall clock (libfaketime's default)."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "faketime.rc")
        self.set(0)
        self.env = {"LD_PRELOAD": libfaketime(), "FAKETIME_TIMESTAMP_FILE": self.path,
                    "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}

    def set(self, offset):
        # Replaced whole: a reader never sees a half-written offset.
        with open(self.path + ".new", "w") as f:
            f.write(f"{offset:+d}\n")
        os.replace(self.path + ".new", self.path)

    def probe(self):
        """(wall, monotonic) of a process under this clock, less our own, in seconds."""
        script = "import time; print(time.time(), time.monotonic())"
        out = subprocess.run([sys.executable, "-c", script], env={**os.environ, **self.env},
                             capture_output=True, text=True, timeout=10, check=True).stdout
        wall, mono = (float(x) for x in out.split())
        return wall - time.time(), mono - time.monotonic()


class Poll:
    """One answered get_data: the device, and the window of real time (ms)
    and the clock offset within which the program took its time."""

    def __init__(self, slave, offset_ms, before, after):
        self.slave = slave
        self.low = before + offset_ms
        self.high = after + offset_ms


def now_ms(rounding):
    return int(rounding(time.time() * 1000))


def poll_all(client, offset_ms, polls, failures):
    for slave in SLAVES:
        before = now_ms(math.floor)
        reply = client.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": slave})
        after = now_ms(math.ceil)
        if json.loads(reply).get("temp") == "?":
            failures.append(f"slave {slave}: the simulator did not answer a poll: {reply}")
        polls.append(Poll(slave, offset_ms, before, after))


def compare(what, times, polls):
    """Problems unless `times` holds exactly one time within each poll's window."""
    times = sorted(times)
    windows = sorted((p.low, p.high) for p in polls)
    if len(times) != len(windows):
        return [f"{what}: {len(times)} times for {len(windows)} polls: {times} vs {windows}"]
    return [f"{what}: {t} outside its poll's clock [{low}, {high}]"
            for t, (low, high) in zip(times, windows) if not low <= t <= high]


def trend_times(client, slave, start, end):
    status, text = client.get(f"/history/trend?from={start}&to={end}&width=4096&slave={slave}")
    if status != 200:
        return None
    trend = json.loads(text)
    series = [v for k, v in trend.items() if isinstance(v, list) and k != "t"]
    # A point whose measurements are all null only breaks the line where polling paused.
    return [round(t * 1000) for i, t in enumerate(trend["t"]) if any(s[i] is not None for s in series)]


def check_queries(client, polls, smoke_polls, start, end):
    """The trend of each device and the alarms over the set-back hour."""
    failures = []
    for slave in SLAVES:
        times = trend_times(client, slave, start, end)
        if times is None:
            failures.append(f"slave {slave}: the trend query failed")
            continue
        failures += compare(f"trend of slave {slave}", times, [p for p in polls if p.slave == slave])
    status, text = client.get(f"/history/events?from={start}&to={end}&kinds={1 << (ALARM_KIND - 1)}")
    if status != 200:
        return failures + [f"events query: HTTP {status} {text}"]
    events = json.loads(text)["events"]
    for slave in SLAVES:
        raised = [e["t"] for e in events if e["source"] == f"{PROTOCOL} 设备{slave}"]
        failures += compare(f"smoke alarm of slave {slave}", raised, [p for p in smoke_polls if p.slave == slave])
    return failures


def check_file(db, polls):
    """Every poll once in the file at its own time; each minute row counts the polls it holds."""
    conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        samples = conn.execute("SELECT slave, t FROM samples").fetchall()
        minutes = {(t, slave): n for t, slave, n in conn.execute("SELECT t, slave, n FROM minutes")}
    finally:
        conn.close()
    failures = []
    for slave in SLAVES:
        failures += compare(f"history.db, slave {slave}", [t for s, t in samples if s == slave],
                            [p for p in polls if p.slave == slave])
    expected = collections.Counter((t // 60000 * 60000, slave) for slave, t in samples)
    if minutes != dict(expected):
        failures.append(f"minute rows {minutes}, the polls make {dict(expected)}")
    return failures


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-clock-step-")
    failures = []
    try:
        clock = FakeClock(work)
        clock.set(-3600)
        wall, mono = clock.probe()
        if abs(wall + 3600) > 5 or abs(mono) > 5:
            raise SystemExit(f"libfaketime: wall clock off by {wall:.1f} s, monotonic by {mono:.1f} s; "
                             "wanted -3600 and 0")
        clock.set(0)
        polls = []
        smoke_polls = []
        with Sim(os.path.join(build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0") as sim, \
                Host(os.path.join(build, "src", "host", "tarnplc"), work, modbus_port=sim.port,
                     env=clock.env) as host:
            client = host.client(timeout=10)
            # Both devices declared, as the page stores them before it connects.
            client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": len(SLAVES),
                         "devid_sel": 1, "ip_byte3": 127, "ip_byte2": 0, "ip_byte1": 0, "ip_byte0": 1})
            reply = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
            if reply.get("res") != "success":
                raise SystemExit(f"tcp_connect: {reply}")
            start = time.monotonic()
            for tick in range(TICKS_BEFORE + TICKS_AFTER):
                time.sleep(max(0.0, start + tick - time.monotonic()))
                if tick == TICKS_BEFORE:
                    clock.set(-3600)
                    step = now_ms(math.floor)
                offset = -HOUR_MS if tick >= TICKS_BEFORE else 0
                if tick == TICKS_BEFORE + SMOKE_AFTER_TICK:
                    if sim.ctl("smoke on") != "ok":
                        raise SystemExit("the simulator refused \"smoke on\"")
                    poll_all(client, offset, smoke_polls, failures)
                    polls += smoke_polls
                else:
                    poll_all(client, offset, polls, failures)
            # The set-back hour: from an hour before the step to the last poll.
            hour = (step - HOUR_MS, now_ms(math.ceil) + 1)
            # Committed within a second of each call.
            deadline = time.monotonic() + 5
            while True:
                problems = check_queries(client, polls, smoke_polls, *hour)
                if not problems or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            failures += problems
            client.close()
        failures += check_file(os.path.join(work, "history.db"), polls)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(polls)} polls, {TICKS_AFTER} ticks of them after the clock went back an hour")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
