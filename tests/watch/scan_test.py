#!/usr/bin/env python3
"""The program's own scan of a serial line, with the real program and the
paced simulator of eight cabinets on a pseudo-terminal (a 9600 baud wire's
time), counting at the simulator what crosses the wire. One start of the
program, its link kept open from before ("links" and "config" written
beside each other first), cabinet 1 the one shown.

- No page at all, not one call: cabinet 1 polled once a second (17 requests
  a second) and every other cabinet asked; smoke in cabinet 5 on the alarm
  board and in the history within 2.5 s, and told to a webhook by a rule of
  zero minutes.
- Three clients polling cabinet 1 once a second each: still one poll a
  second on the wire, each client answered every second with a reading no
  older than a period, the others still asked as before.
- Two clients, on cabinets 1 and 4: the line shared, each answered with its
  own cabinet's reading at least every 2 s, the others still asked, and never
  two transactions at once.

    scan_test.py BUILD_DIR rk|siemes
"""
import json
import os
import shutil
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
sys.path.insert(0, os.path.join(HERE, "..", "notify"))
from hostlib import Host  # noqa: E402
from linelib import (POLL_REQUESTS, SELECTION_VALUES, SELECTIONS, Poller, Wire, check,  # noqa: E402
                     get, held, periods, readings, report, states)
from peers import HttpReceiver  # noqa: E402
from proclib import Sim  # noqa: E402

CABINETS = 8
WINDOW = 10.0  # seconds each phase is measured over


def write_station(folder, family, link, hook_port):
    """What a station that ran before leaves beside "config": eight cabinets
    declared, the serial link open with cabinet 1 shown over it, and smoke
    told to a webhook at once."""
    selection = SELECTION_VALUES[family]
    with open(os.path.join(folder, "config"), "wb") as f:
        f.write(struct.pack("<H16sHH4B", selection, b"COM1", CABINETS, 1, 127, 0, 0, 1))
    with open(os.path.join(folder, "links"), "w", encoding="utf-8") as f:
        f.write(f"tarnplc-links 1\nserial open {selection} 1 {link}\ntcp closed 0 0\n")
    smoke = {"enabled": True, "notify_after_min": 0, "remind_every_min": 0, "escalate_after_min": 0,
             "on_clear": False}
    off = dict(smoke, enabled=False)
    settings = {
        "version": 1,
        "site_name": "测试站",
        "webhook": {"enabled": True, "url": f"http://127.0.0.1:{hook_port}/hook",
                    "body_template": '{"text":"{text}","cabinet":"{cabinet}","state":"{state}"}'},
        "rules": {"smoke": smoke, "hightemp": off, "not_answering": off, "link_lost": off},
    }
    fd = os.open(os.path.join(folder, "notify.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False)


class Station:
    """The simulator, the webhook's receiver and the program started on a
    station written as above; the wire's counts sampled. Stops them all."""

    def __init__(self, build, family):
        self.family = family
        self.protocol = SELECTIONS[family]
        self.work = tempfile.mkdtemp(prefix="tarnplc-scan-")
        self.link = os.path.join(self.work, "ttyS")
        self.receiver = HttpReceiver()
        self.sim = self.host = self.wire = None
        try:
            write_station(self.work, family, self.link, self.receiver.port)
            self.sim = Sim(os.path.join(build, "sim", "tarnplc-sim"), family=family, pty=self.link,
                           devices=CABINETS, paced=True)
            self.sim.ctl("drift off")
            self.wire = Wire(self.sim)
            self.wire.start()
            self.host = Host(os.path.join(build, "src", "host", "tarnplc"), self.work, serial=[self.link])
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for part in (self.wire,):
            if part:
                part.halt()
        if self.host:
            self.host.stop()
        if self.sim:
            self.sim.stop()
        self.receiver.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def others_asked(self, t, until, skip=(1,)):
        """Each other cabinet's longest time unasked in [t, until]."""
        return {n: round(self.wire.longest_unasked(n, t, until), 2)
                for n in range(1, CABINETS + 1) if n not in skip}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def wait_until(predicate, limit, every=0.05):
    """Seconds until predicate() holds, or None after `limit` seconds."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if predicate():
            return time.monotonic() - start
        time.sleep(every)
    return None


def no_page(station):
    """Nothing calls the program: it polls and watches by itself."""
    wire, protocol = station.wire, station.protocol
    asked_all = wait_until(lambda: len(wire.sample()[1]) == CABINETS, 15, every=0.25)
    check("no page: every cabinet asked after the start", asked_all is not None, wire.sample()[1])
    time.sleep(2)
    t = time.monotonic()
    time.sleep(WINDOW)
    until = time.monotonic()
    requests, seconds = wire.requests(1, t, until)
    check("no page: cabinet 1 polled once a second",
          abs(requests - POLL_REQUESTS * seconds) <= POLL_REQUESTS,
          f"{requests} requests in {seconds:.2f} s, {requests / seconds:.1f}/s")
    unasked = station.others_asked(t, until)
    check("no page: every other cabinet asked within 2 s", max(unasked.values()) <= 2.0, unasked)

    # Smoke on the board and in the history, and told.
    now_ms = int(time.time() * 1000)
    start = time.monotonic()
    check("the simulator: smoke on 5", wire.ctl("smoke on 5") == "ok")

    def on_board():
        return any(a["slave"] == 5 and a["kind"] == "smoke" for a in get(station.host, "/alarms")["alarms"])

    def in_history():
        events = get(station.host, f"/history/events?from={now_ms - 5000}&to={now_ms + 60000}")["events"]
        return any(e.get("text") == "烟雾报警" and e.get("source") == f"{protocol} 设备5" for e in events)

    board = wait_until(on_board, 5)
    kept = wait_until(in_history, 5 - (time.monotonic() - start))
    kept = None if kept is None else time.monotonic() - start
    check("no page: smoke in 5 on the board within 2.5 s", board is not None and board <= 2.5,
          "never" if board is None else f"{board:.2f} s")
    check("no page: smoke in 5 in the history within 2.5 s", kept is not None and kept <= 2.5,
          "never" if kept is None else f"{kept:.2f} s")
    told = wait_until(lambda: station.receiver.posts, 10)
    told = None if told is None else time.monotonic() - start
    cabinets = [body and body.get("cabinet") for _, body in station.receiver.posts]
    check("no page: the smoke told to the webhook", told is not None and f"{protocol} 设备5" in cabinets,
          "nothing" if told is None else f"after {told:.2f} s: {cabinets}")
    wire.ctl("smoke off 5")


def run_pages(pollers, settle):
    """Runs the clients for `settle` seconds and then the measured WINDOW;
    gives the window's start and end."""
    for p in pollers:
        p.start()
    try:
        time.sleep(settle)
        t = time.monotonic()
        time.sleep(WINDOW)
        return t, time.monotonic()
    finally:
        for p in pollers:
            p.halt()


def three_pages(station):
    """Three clients showing cabinet 1, as three pages open at once."""
    wire, host = station.wire, station.host
    pollers = [Poller(host, station.protocol, 1, phase) for phase in (0.0, 0.33, 0.67)]
    t, until = run_pages(pollers, settle=2)
    requests, seconds = wire.requests(1, t, until)
    check("three pages: one poll a second on the wire",
          abs(requests - POLL_REQUESTS * seconds) <= POLL_REQUESTS,
          f"{requests} requests in {seconds:.2f} s, {requests / seconds:.1f}/s")
    seen = [p.since(t, until) for p in pollers]
    answered = [all(r[2].get("comm") == 1 and r[2].get("temp") != "?" for r in polls) for polls in seen]
    check("three pages: every reply a reading", all(answered), answered)
    every = [round(max(periods(polls)), 3) for polls in seen]
    check("three pages: each answered every second", max(every) <= 1.1, every)
    # Each of the scan's polls reaches every client: as many readings as
    # seconds, but for one a client's tick may meet twice.
    shown = [readings(polls) for polls in seen]
    check("three pages: a new reading each second", min(shown) >= 0.8 * (until - t),
          f"{shown} in {until - t:.1f} s")
    latency = max(r[1] - r[0] for polls in seen for r in polls)
    print(f"     three pages: longest call {latency * 1000:.0f} ms", flush=True)
    unasked = station.others_asked(t, until)
    check("three pages: every other cabinet asked within 2 s", max(unasked.values()) <= 2.0, unasked)
    check("three pages: the watch sees them all", set(states(host).values()) == {"normal"}, states(host))


def two_cabinets(station):
    """Two clients on cabinets 1 and 4: the line shared between them."""
    wire, host = station.wire, station.host
    wire.ctl("set temp 41 4")  # tells cabinet 4's reading from cabinet 1's
    pollers = [Poller(host, station.protocol, 1, 0.0), Poller(host, station.protocol, 4, 0.5)]
    t, until = run_pages(pollers, settle=3)
    seen = [p.since(t, until) for p in pollers]
    own = [all(r[2].get("comm") == 1 and (r[2].get("temp") == 41) == (p.slave == 4) for r in polls)
           for p, polls in zip(pollers, seen)]
    check("two cabinets: each reply its own cabinet's reading", all(own),
          [[r[2].get("temp") for r in polls] for polls in seen])
    every = [round(max(periods(polls)), 3) for polls in seen]
    check("two cabinets: each answered within 2 s", max(every) <= 2.0, every)
    fresh = [round(held(polls), 3) for polls in seen]
    # Each is polled every second period at worst; its reading may be
    # answered some 150 ms past that while the next poll ends.
    check("two cabinets: no reading shown longer than 2 s", max(fresh) <= 2.2, fresh)
    polled = {n: wire.requests(n, t, until) for n in (1, 4)}
    check("two cabinets: each polled at least every 2 s",
          all(r >= POLL_REQUESTS * (s / 2 - 1) for r, s in polled.values()),
          {n: f"{r / s:.1f}/s" for n, (r, s) in polled.items()})
    unasked = station.others_asked(t, until, skip=(1, 4))
    check("two cabinets: every other cabinet asked within 2 s", max(unasked.values()) <= 2.0, unasked)
    check("two cabinets: the watch sees them all", set(states(host).values()) == {"normal"}, states(host))


def main():
    build, family = sys.argv[1], sys.argv[2]
    with Station(build, family) as station:
        no_page(station)
        three_pages(station)
        two_cabinets(station)
        collisions = station.wire.collisions()
        check("never two transactions at once", collisions == 0, f"{collisions} collisions")
    return report()


if __name__ == "__main__":
    sys.exit(main())
