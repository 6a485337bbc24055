#!/usr/bin/env python3
"""A station's cost of publishing: the real program scanning eight cabinets
of tarnplc-sim behind one TCP address (the link kept open from before, every
cabinet declared and shown, each on a page of its own asking once a second,
their values drifting so that each poll is a change), for SECONDS with MQTT
off and then on (Debian's mosquitto on loopback, a command
key set, a subscriber on tarnplc/# as a site would be). Each run in a fresh
folder, measured after a warm-up: the program's CPU (user and system time)
as a share of one core, its resident memory at the end and its peak, and
the messages the subscriber heard. Prints, asserts nothing.

    mqtt_station_bench.py BUILD_DIR [SECONDS]
"""
import json
import os
import shutil
import struct
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
for folder in ("mqtt", "watch", "faults", "load"):
    sys.path.insert(0, os.path.join(here, "..", "tests", folder))
from brokerlib import Broker, Subscriber  # noqa: E402
from hostlib import Host  # noqa: E402
from linelib import Poller, states  # noqa: E402
from proclib import Sim  # noqa: E402

CABINETS = 8
WARM_UP_S = 5
RK_TCP = 2  # the page's value of "RK-PLC-网口"
PROTOCOL = "RK-PLC-网口"


def station(folder, mqtt_port):
    """Eight RK cabinets behind 127.0.0.1, the TCP link open from before;
    publishing to the broker when a port is given."""
    with open(os.path.join(folder, "config"), "wb") as f:
        f.write(struct.pack("<H16sHH4B", RK_TCP, b"COM1", CABINETS, 1, 127, 0, 0, 1))
    with open(os.path.join(folder, "links"), "w", encoding="utf-8") as f:
        f.write(f"tarnplc-links 1\nserial closed 0 0\ntcp open {RK_TCP} 1 127.0.0.1\n")
    if mqtt_port:
        with open(os.path.join(folder, "mqtt.json"), "w") as f:
            json.dump({"version": 1, "url": f"mqtt://127.0.0.1:{mqtt_port}", "station": "bench",
                       "command_key": "0" * 64}, f)
        os.chmod(os.path.join(folder, "mqtt.json"), 0o600)


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kb(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def run(program, sim, base, seconds, broker):
    folder = tempfile.mkdtemp(dir=base)
    station(folder, broker.port if broker else None)
    sub = Subscriber(broker.port) if broker else None
    host = Host(program, folder, modbus_port=sim.port)
    pages = []
    try:
        deadline = time.monotonic() + 30
        while set(states(host).values()) != {"normal"} and time.monotonic() < deadline:
            time.sleep(0.2)
        pages = [Poller(host, PROTOCOL, n, phase=n / CABINETS) for n in range(1, CABINETS + 1)]
        for page in pages:
            page.start()
        time.sleep(WARM_UP_S)
        heard = len(sub.messages) if sub else 0
        cpu0, t0 = cpu_s(host.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, t1 = cpu_s(host.pid), time.monotonic()
        rss, peak = memory_kb(host.pid)
        heard = (len(sub.messages) - heard) / (t1 - t0) if sub else 0
        polls = sum(len(page.since(t0, t1)) for page in pages) / (t1 - t0)
        return {"cpu": 100 * (cpu1 - cpu0) / (t1 - t0), "rss": rss / 1024, "peak": peak / 1024, "heard": heard,
                "polls": polls}
    finally:
        for page in pages:
            page.halt()
        host.stop()
        if sub:
            sub.close()


def main():
    build = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    program = os.path.join(build, "src", "host", "tarnplc")
    base = tempfile.mkdtemp(prefix="tarnplc-mqtt-bench-")
    sim = Sim(os.path.join(build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0", devices=CABINETS)
    broker = None
    try:
        sim.ctl("drift on")
        off = run(program, sim, base, seconds, None)
        broker = Broker(base)
        on = run(program, sim, base, seconds, broker)
        print(f"station with {CABINETS} cabinets behind one TCP address, each shown on a page, values drifting, "
              f"{seconds} s each")
        for name, r in (("MQTT off", off), ("MQTT on", on)):
            note = f", {r['heard']:.1f} messages/s published" if name == "MQTT on" else ""
            print(f"  {name}: {r['cpu']:.2f} % of a core, RSS {r['rss']:.1f} MiB (peak {r['peak']:.1f} MiB), "
                  f"{r['polls']:.1f} page polls/s answered{note}")
        print(f"  MQTT's extra: {on['cpu'] - off['cpu']:+.2f} % of a core, RSS {on['rss'] - off['rss']:+.1f} MiB "
              f"(peak {on['peak'] - off['peak']:+.1f} MiB)")
    finally:
        if broker:
            broker.stop()
        sim.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
