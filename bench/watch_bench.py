#!/usr/bin/env python3
"""The bus watch's figures on the paced line with eight cabinets: the real
program and tarnplc-sim --paced, a client polling cabinet 1 once a second as
the page does, GET /watch read every 20 ms. Prints, asserts nothing.

    watch_bench.py BUILD_DIR [rk|siemes] [SECONDS] [ALARMS]
"""
import os
import random
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "watch"))
from watch_test import CABINETS, Line, get  # noqa: E402

CHAR_MS = 11 / 9600 * 1000  # one 8E1 character on the wire
SAMPLE_S = 0.02


def poll_wire_bytes(family):
    """Request and reply bytes of one live status poll (17 reads)."""
    # function and count of each read, as the address maps lay them out
    reads = {"rk": [(1, 8), (3, 7)] + [(1, 1)] * 6 + [(3, 1)] * 8 + [(3, 2)],
             "siemes": [(1, 8), (3, 7), (3, 1), (2, 1), (3, 1), (2, 1)] + [(3, 1)] * 10 + [(3, 2)]}[family]
    return sum(8 + 5 + (2 * n if f == 3 else (n + 7) // 8) for f, n in reads)


def main():
    build = sys.argv[1]
    family = sys.argv[2] if len(sys.argv) > 2 else "rk"
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    alarms = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    with Line(build, family, CABINETS) as line:
        host, sim, poller = line.host, line.sim, line.poller
        # Until every cabinet answered once.
        while any(c["state"] != "normal" for c in get(host, "/watch")["cabinets"]):
            time.sleep(0.1)
        time.sleep(2)

        # Steady watch: line use and the gaps between two checks of a cabinet.
        start = time.monotonic()
        first = get(host, "/watch")["line"]
        gaps = {}
        last_ago = {}
        while time.monotonic() - start < seconds:
            for c in get(host, "/watch")["cabinets"]:
                ago = c["answered_ms_ago"]
                if c["id"] != 1 and ago is not None:
                    # answered_ms_ago falls back at each check; its peak is the gap
                    if ago < last_ago.get(c["id"], 0):
                        gaps[c["id"]] = max(gaps.get(c["id"], 0), last_ago[c["id"]])
                    last_ago[c["id"]] = ago
            time.sleep(SAMPLE_S)
        elapsed = time.monotonic() - start
        last = get(host, "/watch")["line"]
        polls = poller.since(start)
        poll_s = sum(p[1] - p[0] for p in polls)
        periods = [b[0] - a[0] for a, b in zip(polls, polls[1:])]
        watch_ms = last["line_ms"] - first["line_ms"]
        watch_bytes = last["wire_bytes"] - first["wire_bytes"]
        checks = last["checks"] - first["checks"]
        used = (poll_s * 1000 + watch_ms) / elapsed
        wire_ms = (len(polls) * poll_wire_bytes(family) + watch_bytes) * CHAR_MS

        # Alarm latency: smoke raised in a random cabinet at a random moment.
        latencies = []
        rng = random.Random(1)
        for _ in range(alarms):
            n = rng.randint(2, CABINETS)
            time.sleep(rng.random())
            raised = time.monotonic()
            sim.ctl(f"smoke on {n}")
            while get(host, "/watch")["cabinets"][n - 1]["state"] != "smoke":
                time.sleep(SAMPLE_S / 4)
            latencies.append(time.monotonic() - raised)
            sim.ctl(f"smoke off {n}")
            while get(host, "/watch")["cabinets"][n - 1]["state"] != "normal":
                time.sleep(SAMPLE_S)

        print(f"bus watch, {family}, {CABINETS} cabinets, paced 9600 baud line, {elapsed:.0f} s")
        print(f"  line time used:            {used:.0f} ms/s (poll {poll_s * 1000 / elapsed:.0f}, "
              f"watch {watch_ms / elapsed:.0f} in {checks / elapsed:.1f} checks/s)")
        print(f"  shown cabinet poll period: median {statistics.median(periods):.3f} s, "
              f"max {max(periods):.3f} s; poll {statistics.median([p[1] - p[0] for p in polls]):.3f} s")
        print(f"  longest gap between checks of one cabinet: {max(gaps.values()) / 1000:.2f} s "
              f"(sampled every {SAMPLE_S * 1000:.0f} ms)")
        print(f"  alarm latency ({alarms} alarms): median {statistics.median(latencies):.2f} s, "
              f"max {max(latencies):.2f} s")
        print(f"  line time used / wire time of the bytes sent: {used * elapsed / wire_ms:.2f} "
              f"(watch alone {watch_ms / max(watch_bytes * CHAR_MS, 1):.2f})")


if __name__ == "__main__":
    main()
