#!/usr/bin/env python3
"""The history while the PC's clock is set back an hour under a running
program. The real tarnplc runs under libfaketime, which shifts its wall clock
through a file read at every call and leaves its monotonic clock alone; a
page shows two devices of tarnplc-sim over TCP loopback (slave_id 1 and 2:
over TCP the simulator answers both as its one cabinet, the history keeps
them apart by the device asked for), so the program polls both once a
second; the clock goes back an hour, the polling goes on, and the smoke
alarm is raised.

Every poll the program made must be kept at the time its clock gave it (the
ones after the step an hour earlier, among the older rows, not bent to
follow the last one), none lost and none added; the trend and the event list
over the set-back hour must answer them, and the minute rows count them.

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


def now_ms(rounding):
    return int(rounding(time.time() * 1000))


def poll_all(client, failures):
    """The page's poll of both devices; whether smoke shows."""
    smoke = True
    for slave in SLAVES:
        reply = json.loads(client.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": slave}))
        if reply.get("temp") == "?":
            failures.append(f"slave {slave}: the simulator did not answer a poll: {reply}")
        smoke = smoke and reply.get("smoke") == 1
    return smoke


def in_phases(what, times, before, after):
    """Problems unless every time lies in the window of real time before the
    step or, an hour earlier, in the one after it, with some in each."""
    times = sorted(times)
    early = [t for t in times if after[0] - HOUR_MS <= t <= after[1] - HOUR_MS]
    late = [t for t in times if before[0] <= t <= before[1]]
    problems = []
    if len(early) + len(late) != len(times):
        problems.append(f"{what}: times outside the program's clock: {times} vs {before}, {after} - 1 h")
    if len(late) < TICKS_BEFORE - 1 or len(early) < TICKS_AFTER - 1:
        problems.append(f"{what}: {len(late)} polls before the step, {len(early)} after: {times}")
    return problems


def trend_times(client, slave, start, end):
    status, text = client.get(f"/history/trend?from={start}&to={end}&width=4096&slave={slave}")
    if status != 200:
        return None
    trend = json.loads(text)
    series = [v for k, v in trend.items() if isinstance(v, list) and k != "t"]
    # A point whose measurements are all null only breaks the line where polling paused.
    return [round(t * 1000) for i, t in enumerate(trend["t"]) if any(s[i] is not None for s in series)]


MEASUREMENTS = ("temp", "humi", "volt_u", "volt_v", "volt_w", "curr_u", "curr_v", "curr_w", "power")


def file_rows(db):
    """The polls kept, those of them that read a measurement (the trend's
    points), and the minute rows."""
    measured = " OR ".join(f'"{m}" IS NOT NULL' for m in MEASUREMENTS)
    conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        samples = conn.execute("SELECT slave, t FROM samples").fetchall()
        points = conn.execute(f"SELECT slave, t FROM samples WHERE {measured}").fetchall()
        minutes = {(t, slave): n for t, slave, n in conn.execute("SELECT t, slave, n FROM minutes")}
    finally:
        conn.close()
    return samples, points, minutes


def check_queries(client, points, smoke_window, start, end):
    """The trend of each device over the set-back hour answers the rows in it
    (a poll the link's close cut short before any measurement is no point);
    the smoke alarm is raised at the program's clock, an hour back."""
    failures = []
    for slave in SLAVES:
        times = trend_times(client, slave, start, end)
        if times is None:
            failures.append(f"slave {slave}: the trend query failed")
            continue
        kept = sorted(t for s, t in points if s == slave and start <= t < end)
        if sorted(times) != kept:
            failures.append(f"trend of slave {slave}: {sorted(times)}, the file holds {kept}")
    status, text = client.get(f"/history/events?from={start}&to={end}&kinds={1 << (ALARM_KIND - 1)}")
    if status != 200:
        return failures + [f"events query: HTTP {status} {text}"]
    events = json.loads(text)["events"]
    low, high = smoke_window[0] - HOUR_MS, smoke_window[1] - HOUR_MS
    for slave in SLAVES:
        raised = [e["t"] for e in events if e["source"] == f"{PROTOCOL} 设备{slave}"]
        if len(raised) != 1 or not low <= raised[0] <= high:
            failures.append(f"smoke alarm of slave {slave}: raised at {raised}, wanted one in [{low}, {high}]")
    return failures


def check_file(samples, minutes, polls_made, before, after):
    """Every poll the program made once in the file, at its own time; each
    minute row counts the polls it holds."""
    failures = []
    if len(samples) != polls_made:
        failures.append(f"history.db holds {len(samples)} polls, the program made {polls_made}")
    for slave in SLAVES:
        failures += in_phases(f"history.db, slave {slave}", [t for s, t in samples if s == slave], before, after)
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
        db = os.path.join(work, "history.db")
        with Sim(os.path.join(build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0") as sim, \
                Host(os.path.join(build, "src", "host", "tarnplc"), work, modbus_port=sim.port,
                     env=clock.env) as host:
            client = host.client(timeout=10)
            # Both devices declared, as the page stores them before it connects.
            client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": len(SLAVES),
                         "devid_sel": 1, "ip_byte3": 127, "ip_byte2": 0, "ip_byte1": 0, "ip_byte0": 1})
            began = now_ms(math.floor)
            reply = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
            if reply.get("res") != "success":
                raise SystemExit(f"tcp_connect: {reply}")
            start = time.monotonic()
            smoke_window = None
            for tick in range(TICKS_BEFORE + TICKS_AFTER):
                time.sleep(max(0.0, start + tick - time.monotonic()))
                if tick == TICKS_BEFORE:
                    # A poll ending meanwhile takes either time.
                    step = now_ms(math.floor)
                    clock.set(-3600)
                    stepped = now_ms(math.ceil)
                if tick == TICKS_BEFORE + SMOKE_AFTER_TICK:
                    if sim.ctl("smoke on") != "ok":
                        raise SystemExit("the simulator refused \"smoke on\"")
                    smoke_window = [now_ms(math.floor), None]
                if poll_all(client, failures) and smoke_window and smoke_window[1] is None:
                    smoke_window[1] = now_ms(math.ceil)
            # The program's own polls end with the link.
            client.call({"cmd": "tcp_disconnect", "protocol": PROTOCOL})
            ended = now_ms(math.ceil)
            if smoke_window is None or smoke_window[1] is None:
                raise SystemExit("the page never saw the smoke")
            time.sleep(1.5)  # committed within a second
            status, text = client.get("/watch")
            polls_made = json.loads(text)["polls"]["polls"] if status == 200 else -1
            samples, points, minutes = file_rows(db)
            # The set-back hour: from an hour before the step to the last poll.
            failures += check_queries(client, points, smoke_window, step - HOUR_MS, ended - HOUR_MS + 1)
            client.close()
        failures += check_file(samples, minutes, polls_made, (began, stepped), (step, ended))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{TICKS_BEFORE + TICKS_AFTER} ticks of a page's polls, {TICKS_AFTER} of them after the clock went "
          "back an hour")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
