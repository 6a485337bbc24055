#!/usr/bin/env python3
"""The bus watch with the real program and the paced simulator: eight cabinets
on one RS-485 line (a pseudo-terminal keeping the time of a 9600 baud wire), a
client that opens the link and polls cabinet 1 once a second as the page does,
and reads GET /watch.

- The poll's replies are the same with the watch as without it, and its
  period stays near one second.
- Smoke raised in any of cabinets 2 to 8 shows in /watch within 2.5 s, and in
  the history as an event of that cabinet.
- With seven cabinets silent the poll's period stays within 1.1 s; one that
  comes back is seen within 11 s.

    watch_test.py BUILD_DIR rk|siemes
"""
import http.client
import json
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

SELECTIONS = {"rk": "RK-PLC-485", "siemes": "SIEMES-PLC-485"}
CABINETS = 8
# Members of the live status that change by themselves.
MOVING = {"time", "year", "month", "mday", "hour", "min", "sec", "wday", "power"}

failures = []


def check(what, ok, detail=""):
    print("ok  " if ok else "FAIL", what, detail, flush=True)
    if not ok:
        failures.append(what)


class Poller(threading.Thread):
    """Polls cabinet 1 on the page's one-second timer, skipping a tick while
    a poll still runs; keeps (start, end, reply) of each."""

    def __init__(self, host, protocol):
        super().__init__(daemon=True)
        self.client = host.client()
        self.protocol = protocol
        self.polls = []
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def run(self):
        tick = time.monotonic()
        while not self.stop.is_set():
            start = time.monotonic()
            reply = self.client.call({"cmd": "get_data", "protocol": self.protocol, "slave_id": 1})
            end = time.monotonic()
            with self.lock:
                self.polls.append((start, end, json.loads(reply)))
            while tick <= end:
                tick += 1.0
            self.stop.wait(tick - time.monotonic())

    def since(self, t):
        with self.lock:
            return [p for p in self.polls if p[0] >= t]


def get(host, path):
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
    conn.request("GET", path, headers={"X-Tarnplc-Call": "1", "Cookie": host.cookie})
    response = conn.getresponse()
    body = response.read().decode("utf-8")
    conn.close()
    if response.status != 200:
        raise AssertionError(f"GET {path}: {response.status}")
    return json.loads(body)


def states(host):
    return {c["id"]: c["state"] for c in get(host, "/watch")["cabinets"]}


def await_state(host, cabinet, state, limit):
    """Seconds until /watch shows the cabinet in that state, or None."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if states(host).get(cabinet) == state:
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def stable(reply):
    return {k: v for k, v in reply.items() if k not in MOVING}


def periods(polls):
    return [b[1] - a[1] for a, b in zip(polls, polls[1:])]


class Line:
    """The paced simulator with eight cabinets on a pseudo-terminal, the
    program serving the page, the link open and cabinet 1 polled once a
    second as the page does, with `count` cabinets declared. Stops them all."""

    def __init__(self, build, family, count):
        self.family = family
        self.work = tempfile.mkdtemp(prefix="tarnplc-watch-")
        self.link = os.path.join(self.work, "ttyWATCH")
        self.sim = Sim(os.path.join(build, "sim", "tarnplc-sim"), family=family, pty=self.link,
                       devices=CABINETS, paced=True)
        self.host = self.poller = None
        try:
            self.sim.ctl("drift off")
            self.host = Host(os.path.join(build, "src", "host", "tarnplc"), self.work, serial=[self.link])
            self.client = self.host.client()
            self.declare(count)
            # The page opens the port as "RK-PLC-485" for either family.
            self.opened = json.loads(self.client.call({"cmd": "com_open", "protocol": "RK-PLC-485",
                                                       "com_port": self.link}))
            self.poller = Poller(self.host, SELECTIONS[family])
            self.poller.start()
        except BaseException:
            self.stop()
            raise

    def declare(self, count):
        """The settings as the page stores them before it opens the link."""
        self.client.call({"cmd": "write_menu", "protocol_sel": 1 if self.family == "rk" else 3,
                          "com_sel": self.link, "devqty_sel": count, "devid_sel": 1})

    def stop(self):
        if self.poller:
            self.poller.stop.set()
            self.poller.join(5)
        if self.host:
            self.host.stop()
        self.sim.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main():
    build, family = sys.argv[1], sys.argv[2]
    protocol = SELECTIONS[family]
    with Line(build, family, 1) as line:
        host, sim, poller = line.host, line.sim, line.poller
        check("com_open", line.opened.get("res") == "success", line.opened)

        # One cabinet declared: nothing is watched.
        time.sleep(5)
        alone = poller.since(0)[1:]
        check("polls answered", all(p[2].get("temp") != "?" for p in alone), alone[-1][2])
        check("one cabinet: no watch", states(host) == {1: "normal"}, states(host))

        # Eight: the others are asked between the polls, the poll unchanged.
        # Each is first given room for a silence, one a second at worst.
        line.declare(CABINETS)
        t = time.monotonic()
        all_seen = None
        while time.monotonic() - t < 12:
            if all(s == "normal" for s in states(host).values()) and len(states(host)) == CABINETS:
                all_seen = time.monotonic() - t
                break
            time.sleep(0.1)
        check("all eight seen", all_seen is not None, states(host))
        time.sleep(4)
        watched = poller.since(t + (all_seen or 0) + 1)
        check("poll replies the same with the watch",
              all(stable(p[2]) == stable(alone[-1][2]) for p in watched),
              [stable(p[2]) for p in watched if stable(p[2]) != stable(alone[-1][2])][:1])
        longest_alone = max(p[1] - p[0] for p in alone)
        longest_watched = max(p[1] - p[0] for p in watched)
        check("poll takes no longer with the watch", longest_watched <= longest_alone + 0.05,
              f"{longest_alone:.3f} s alone, {longest_watched:.3f} s watched")
        check("poll once a second", max(periods(watched)) <= 1.1, f"{max(periods(watched)):.3f} s")

        # Smoke anywhere is seen within 2.5 s, and kept in the history.
        latencies = []
        for n in range(2, CABINETS + 1):
            time.sleep(0.37 * n % 1)  # at different points of the second
            sim.ctl(f"smoke on {n}")
            took = await_state(host, n, "smoke", 5)
            latencies.append(took)
            sim.ctl(f"smoke off {n}")
            await_state(host, n, "normal", 5)
        check("smoke seen within 2.5 s", all(x is not None and x <= 2.5 for x in latencies),
              " ".join("-" if x is None else f"{x:.2f}" for x in latencies))
        now_ms = int(time.time() * 1000)
        events = get(host, f"/history/events?from={now_ms - 120000}&to={now_ms + 60000}")["events"]
        smoke_sources = {e.get("source") for e in events if e.get("text") == "烟雾报警"}
        check("smoke events with their cabinet", f"{protocol} 设备5" in smoke_sources, smoke_sources)

        # Seven silent: the poll keeps its second.
        for n in range(2, CABINETS + 1):
            sim.ctl(f"silent {n}")
        time.sleep(5)  # each is found silent once, by a check meant for a cabinet that answers
        t = time.monotonic()
        time.sleep(12)
        silent_polls = poller.since(t)
        longest = max(periods(silent_polls))
        check("seven silent: period within 1.1 s", longest <= 1.1, f"{longest:.3f} s")
        check("seven silent shown", all(states(host)[n] == "silent" for n in range(2, CABINETS + 1)),
              states(host))

        sim.ctl("talk 5")
        took = await_state(host, 5, "normal", 12)
        check("a cabinet back is seen within 11 s", took is not None and took <= 11,
              "never" if took is None else f"{took:.2f} s")
    print("FAILED: " + ", ".join(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
