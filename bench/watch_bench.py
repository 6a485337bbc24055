#!/usr/bin/env python3
"""The scan's figures with eight cabinets: the real program and tarnplc-sim,
on a paced RS-485 line (a 9600 baud wire's time) or behind one TCP address
(a gateway, each cabinet a unit), the link kept open from before ("links"
beside "config") with cabinet 1 shown. For 0, 1 and 3 pages polling cabinet 1
once a second and for 2 pages on cabinets 1 and 4: the line time used, each
page's answer period and the longest it was shown one reading, the longest
gap between two requests to a cabinet no page shows (sampled every quarter
second at the simulator), alarm latency (smoke in a cabinet no page shows,
seen on GET /watch), and the line time over the wire time of what was sent
(its bytes and the 3.5 characters of silence before each frame).
Prints, asserts nothing.

    watch_bench.py BUILD_DIR [rk|siemes] [serial|tcp] [SECONDS] [ALARMS]
"""
import os
import random
import shutil
import statistics
import struct
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
for folder in ("watch", "faults", "load"):
    sys.path.insert(0, os.path.join(here, "..", "tests", folder))
from hostlib import Host  # noqa: E402
from linelib import Poller, Wire, get, held, periods, states  # noqa: E402
from proclib import Sim  # noqa: E402

CABINETS = 8
CHAR_MS = 11 / 9600 * 1000  # one 8E1 character on the wire
# The page's values of the selections.
SELECTIONS = {("rk", "serial"): (1, "RK-PLC-485"), ("rk", "tcp"): (2, "RK-PLC-网口"),
              ("siemes", "serial"): (3, "SIEMES-PLC-485"), ("siemes", "tcp"): (4, "SIEMES-PLC-网口")}
# Pages: the cabinets they show.
SCENARIOS = [("0 pages", []), ("1 page", [1]), ("3 pages, cabinet 1", [1, 1, 1]), ("2 pages, cabinets 1 and 4", [1, 4])]


def station(folder, value, line, where):
    with open(os.path.join(folder, "config"), "wb") as f:
        f.write(struct.pack("<H16sHH4B", value, b"COM1", CABINETS, 1, 127, 0, 0, 1))
    serial = f"open {value} 1 {where}" if line == "serial" else "closed 0 0"
    tcp = f"open {value} 1 {where}" if line == "tcp" else "closed 0 0"
    with open(os.path.join(folder, "links"), "w", encoding="utf-8") as f:
        f.write(f"tarnplc-links 1\nserial {serial}\ntcp {tcp}\n")


def cost(watch):
    """Line time, wire bytes, requests and polls so far."""
    return (watch["polls"]["line_ms"] + watch["line"]["line_ms"],
            watch["polls"]["wire_bytes"] + watch["line"]["wire_bytes"],
            watch["polls"]["requests"] + watch["line"]["requests"], watch["polls"]["polls"])


def measure(host, wire, protocol, shown, seconds, alarms, rng):
    pages = [Poller(host, protocol, slave, phase=i * 0.3) for i, slave in enumerate(shown)]
    for page in pages:
        page.start()
    time.sleep(3)
    start = time.monotonic()
    line_ms0, bytes0, requests0, polls0 = cost(get(host, "/watch"))
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    line_ms1, bytes1, requests1, polls1 = cost(get(host, "/watch"))
    watched = [n for n in range(2, CABINETS + 1) if n not in shown]
    gap = max(wire.longest_unasked(n, start, start + elapsed) for n in watched)
    answers = [(periods(p.since(start)), held(p.since(start))) for p in pages]
    latencies = []
    for _ in range(alarms):
        n = rng.choice(watched)
        time.sleep(rng.random())
        raised = time.monotonic()
        wire.ctl(f"smoke on {n}")
        while states(host).get(n) != "smoke":
            time.sleep(0.005)
        latencies.append(time.monotonic() - raised)
        wire.ctl(f"smoke off {n}")
        while states(host).get(n) != "normal":
            time.sleep(0.02)
    for page in pages:
        page.halt()
    # On the wire each request and each reply comes after 3.5 characters of
    # silence that end the frame before it.
    frames = 2 * (requests1 - requests0)
    return {"used": (line_ms1 - line_ms0) / elapsed, "bytes": (bytes1 - bytes0) * CHAR_MS / elapsed,
            "wire": ((bytes1 - bytes0) + 3.5 * frames) * CHAR_MS / elapsed,
            "polls": (polls1 - polls0) / elapsed, "gap": gap, "answers": answers, "latencies": latencies}


def main():
    build = sys.argv[1]
    family = sys.argv[2] if len(sys.argv) > 2 else "rk"
    line = sys.argv[3] if len(sys.argv) > 3 else "serial"
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    alarms = int(sys.argv[5]) if len(sys.argv) > 5 else 10
    value, protocol = SELECTIONS[(family, line)]
    work = tempfile.mkdtemp(prefix="tarnplc-watch-bench-")
    link = os.path.join(work, "ttyS")
    sim = host = wire = None
    try:
        if line == "serial":
            sim = Sim(os.path.join(build, "sim", "tarnplc-sim"), family=family, pty=link, devices=CABINETS,
                      paced=True)
            station(work, value, line, link)
            host = Host(os.path.join(build, "src", "host", "tarnplc"), work, serial=[link])
        else:
            sim = Sim(os.path.join(build, "sim", "tarnplc-sim"), family=family, tcp="127.0.0.1:0",
                      devices=CABINETS)
            station(work, value, line, "127.0.0.1")
            host = Host(os.path.join(build, "src", "host", "tarnplc"), work, modbus_port=sim.port)
        sim.ctl("drift off")
        wire = Wire(sim)
        wire.start()
        while len(states(host)) != CABINETS or set(states(host).values()) != {"normal"}:
            time.sleep(0.1)
        rng = random.Random(1)
        print(f"scan, {family}, {CABINETS} cabinets, "
              f"{'paced 9600 baud line' if line == 'serial' else 'behind one TCP address'}, "
              f"{seconds} s each, {alarms} alarms each")
        for name, shown in SCENARIOS:
            r = measure(host, wire, protocol, shown, seconds, alarms, rng)
            wire_note = (f", {r['used'] / r['wire']:.2f} times its wire time (bytes and the silence before each "
                         f"frame; {r['used'] / r['bytes']:.2f} times the bytes' alone)") if line == "serial" else ""
            print(f"  {name}: line time used {r['used']:.0f} ms/s{wire_note}; {r['polls']:.2f} polls/s")
            for i, (period, longest) in enumerate(r["answers"]):
                print(f"    page {i + 1}: answered every {statistics.median(period):.3f} s (max {max(period):.3f}), "
                      f"one reading shown at most {longest:.2f} s")
            print(f"    longest gap between requests to a cabinet no page shows: {r['gap']:.2f} s")
            print(f"    alarm latency: median {statistics.median(r['latencies']):.2f} s, "
                  f"max {max(r['latencies']):.2f} s")
    finally:
        if wire:
            wire.halt()
        if host:
            host.stop()
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
