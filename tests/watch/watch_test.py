#!/usr/bin/env python3
"""The bus watch with the real program and the paced simulator: eight cabinets
on one RS-485 line (a pseudo-terminal keeping the time of a 9600 baud wire), a
client that opens the link and polls cabinet 1 once a second as the page does,
and reads GET /watch.

- The poll's replies are the same with the watch as without it; the scan's
  poll holds the line no longer with it, and comes once a second.
- Smoke raised in any of cabinets 2 to 8 shows in /watch within 2.5 s, and in
  the history as an event of that cabinet.
- With seven cabinets silent the scan's period stays within 1.1 s; one that
  comes back is seen within 11 s.

    watch_test.py BUILD_DIR rk|siemes
"""
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostlib import Host  # noqa: E402
from linelib import (SELECTIONS, Poller, ScanPeriods, await_state, check, get, periods, report,  # noqa: E402
                     stable, states)
from proclib import Sim  # noqa: E402

CABINETS = 8


def poll_cost(host):
    """The scan's polls so far and their time on the line, in ms."""
    polls = get(host, "/watch")["polls"]
    return polls["polls"], polls["line_ms"]


def ms_per_poll(before, after):
    return (after[1] - before[1]) / max(1, after[0] - before[0])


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
        self.host = self.poller = self.scan = None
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
            self.scan = ScanPeriods(self.host)
            self.scan.start()
        except BaseException:
            self.stop()
            raise

    def declare(self, count):
        """The settings as the page stores them before it opens the link."""
        self.client.call({"cmd": "write_menu", "protocol_sel": 1 if self.family == "rk" else 3,
                          "com_sel": self.link, "devqty_sel": count, "devid_sel": 1})

    def stop(self):
        for part in (self.poller, self.scan):
            if part:
                part.halt()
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
        host, sim, poller, scan = line.host, line.sim, line.poller, line.scan
        check("com_open", line.opened.get("res") == "success", line.opened)

        # One cabinet declared: nothing is watched.
        time.sleep(1)
        cost = poll_cost(host)
        time.sleep(4)
        alone_ms = ms_per_poll(cost, poll_cost(host))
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
        time.sleep(1)
        cost = poll_cost(host)
        time.sleep(3)
        watched_ms = ms_per_poll(cost, poll_cost(host))
        watched = poller.since(t + (all_seen or 0) + 1)
        check("poll replies the same with the watch",
              all(stable(p[2]) == stable(alone[-1][2]) for p in watched),
              [stable(p[2]) for p in watched if stable(p[2]) != stable(alone[-1][2])][:1])
        # The page is answered from the scan's latest poll: what the watch
        # could cost it is the poll's own time on the line, and its rhythm.
        check("poll holds the line no longer with the watch", watched_ms <= alone_ms + 50,
              f"{alone_ms:.0f} ms a poll alone, {watched_ms:.0f} ms watched")
        longest = scan.longest(watched[0][0])
        check("the scan polls once a second", longest is not None and longest <= 1.1, f"{longest:.3f} s")
        check("poll answered once a second", max(periods(watched)) <= 1.1, f"{max(periods(watched)):.3f} s")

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

        # Seven silent: the scan keeps its second.
        for n in range(2, CABINETS + 1):
            sim.ctl(f"silent {n}")
        time.sleep(5)  # each is found silent once, by a check meant for a cabinet that answers
        t = time.monotonic()
        time.sleep(12)
        longest = scan.longest(t)
        check("seven silent: the scan's period within 1.1 s", longest is not None and longest <= 1.1,
              f"{longest:.3f} s")
        longest = max(periods(poller.since(t)))
        check("seven silent: poll answered within 1.1 s", longest <= 1.1, f"{longest:.3f} s")
        check("seven silent shown", all(states(host)[n] == "silent" for n in range(2, CABINETS + 1)),
              states(host))

        sim.ctl("talk 5")
        took = await_state(host, 5, "normal", 12)
        check("a cabinet back is seen within 11 s", took is not None and took <= 11,
              "never" if took is None else f"{took:.2f} s")
    return report()


if __name__ == "__main__":
    sys.exit(main())
