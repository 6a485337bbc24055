#!/usr/bin/env python3
"""The bus watch behind a Modbus TCP gateway: the simulator serving eight
cabinets as units 1 to 8 of one address, the real program with eight
cabinets declared, and a page polling cabinet 1 over the TCP selection once a
second, as the page does.

- Every cabinet 2 to 8 is asked at its own unit and "normal" on GET /watch.
- Smoke in cabinet 6 is on the alarm board within 2.5 s.
- A silent cabinet 7 is "silent" on /watch and "PLC无应答" on the board.
- With the count 1 the address is taken for one PLC, asked at unit 0 only:
  the simulator hears nothing for units 1 to 8 (behind it, with eight
  cabinets, 0 is the broadcast, which none answers).

    gateway_test.py TARNPLC_SIM TARNPLC rk|siemes
"""
import json
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

# The TCP selection and its value in "config".
SELECTIONS = {"rk": ("RK-PLC-网口", 2), "siemes": ("SIEMES-PLC-网口", 4)}
CABINETS = 8
OTHERS = [str(n) for n in range(2, CABINETS + 1)]


def get(client, path):
    status, text = client.get(path)
    if status != 200:
        raise AssertionError(f"GET {path}: {status}")
    return json.loads(text)


def watch_states(client):
    return {c["id"]: c["state"] for c in get(client, "/watch")["cabinets"]}


def on_board(client, name, slave):
    """Whether the board has the alarm `name` of cabinet `slave` standing."""
    return any(a["name"] == name and a["slave"] == slave and a["state"].startswith("active")
               for a in get(client, "/alarms")["alarms"])


def counts(sim):
    return json.loads(sim.ctl("counts"))["requests"]


def took(predicate, limit):
    """Seconds until predicate() holds, or None past `limit`."""
    start = time.monotonic()
    return wait_for(lambda: predicate() and max(time.monotonic() - start, 0.001), limit, every=0.05)


class Page(threading.Thread):
    """Polls cabinet 1 once a second; keeps the last reply's "comm"."""

    def __init__(self, host, protocol):
        super().__init__(daemon=True)
        self.client = host.client(timeout=30)
        self.protocol = protocol
        self.comm = None
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            reply = json.loads(self.client.call({"cmd": "get_data", "protocol": self.protocol, "slave_id": 1}))
            self.comm = reply.get("comm")
            self.stop.wait(1)


def main():
    sim_exe, program, family = sys.argv[1], sys.argv[2], sys.argv[3]
    protocol, selection = SELECTIONS[family]
    work = tempfile.mkdtemp(prefix="tarnplc-gateway-")
    sim = Sim(sim_exe, family=family, tcp="127.0.0.1:0", devices=CABINETS)
    page = None
    try:
        with Host(program, work, modbus_port=sim.port) as host:
            client = host.client(timeout=30)

            def declare(count):
                client.call({"cmd": "write_menu", "protocol_sel": selection, "com_sel": "COM1",
                             "devqty_sel": count, "devid_sel": 1})

            declare(CABINETS)
            opened = json.loads(client.call({"cmd": "tcp_connect", "protocol": protocol, "ip": "127.0.0.1"}))
            check("tcp_connect", opened.get("res") == "success", opened)
            page = Page(host, protocol)
            page.start()

            # Every cabinet watched at its own unit.
            seen = took(lambda: watch_states(client) == {n: "normal" for n in range(1, CABINETS + 1)}, 12)
            check("all eight normal on /watch", seen, watch_states(client))
            heard = counts(sim)
            check("units 2 to 8 asked", all(heard.get(n, 0) > 0 for n in OTHERS), heard)
            check("cabinet 1 answers the page", wait_for(lambda: page.comm == 1, 5), page.comm)

            # Smoke in cabinet 6 on the board.
            sim.ctl("smoke on 6")
            smoke = took(lambda: on_board(client, "烟雾报警", 6), 5)
            check("smoke in cabinet 6 on the board within 2.5 s", smoke and smoke <= 2.5,
                  "never" if not smoke else f"{smoke:.2f} s")
            sim.ctl("smoke off 6")

            # A silent cabinet.
            sim.ctl("silent 7")
            silent = took(lambda: watch_states(client).get(7) == "silent", 5)
            check("silent cabinet 7 silent on /watch", silent, watch_states(client))
            alarm = took(lambda: on_board(client, "PLC无应答", 7), 8)
            check("silent cabinet 7 PLC无应答 on the board", alarm, get(client, "/alarms")["alarms"])
            if smoke and silent and alarm:
                print(f"smoke on the board {smoke:.2f} s after it rose; cabinet 7 silent on /watch after "
                      f"{silent:.2f} s, PLC无应答 after {silent + alarm:.2f} s", flush=True)
            sim.ctl("talk 7")

            # One PLC: unit 0 only.
            declare(1)
            time.sleep(1.5)  # a check under way when the count changed
            before = counts(sim)
            time.sleep(4)
            after = counts(sim)
            check("count 1: unit 0 asked", after.get("0", 0) > before.get("0", 0), f"{before} {after}")
            check("count 1: no other unit asked", all(after.get(n) == before.get(n) for n in ["1"] + OTHERS),
                  f"{before} {after}")
            page.stop.set()
            page.join(10)
    finally:
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
