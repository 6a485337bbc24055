#!/usr/bin/env python3
"""The scan over a restart, counted at the simulator (eight cabinets). For
each link kind: the link opened and cabinet 1 shown by a page's calls, the
program killed (as by a power cut) and started again with no call at all:
cabinet 1 is polled again within 10 s and the other seven are checked, with
no page. Closed by a call, killed and started again: nothing reaches the line.

    scan_restart_test.py TARNPLC_SIM TARNPLC
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

CABINETS = 8
POLL_READS = 17  # the requests of one poll of the live status
OTHERS = [str(n) for n in range(2, CABINETS + 1)]


def counts(sim):
    """Requests the simulator heard since it started, by address."""
    return json.loads(sim.ctl("counts"))["requests"]


def grew(now, before, address, by=1):
    return now.get(address, 0) - before.get(address, 0) >= by


def watch_states(host):
    status, text = host.client().get("/watch")
    if status != 200:
        raise AssertionError(f"GET /watch: {status}")
    return {c["id"]: c["state"] for c in json.loads(text)["cabinets"]}


def kill(host):
    os.kill(host.pid, signal.SIGKILL)
    host.stop()


def run_case(case, program, folder):
    name, protocol = case["name"], case["protocol"]
    work = os.path.join(folder, name)
    os.mkdir(work)
    sim = case["sim"]()
    try:
        def start():
            return Host(program, work, modbus_port=sim.port or 502, serial=case["serial"])

        # The page declares eight cabinets and shows cabinet 1 (it polls from
        # its load on, the link still closed), opens the link, then closes
        # and opens it again with no poll after: cabinet 1 stays the one kept.
        host = start()
        try:
            client = host.client()
            client.call({"cmd": "write_menu", "protocol_sel": case["protocol_sel"], "com_sel": case["com_sel"],
                         "devqty_sel": CABINETS, "devid_sel": 1})
            client.call({"cmd": "get_data", "protocol": protocol, "slave_id": 1})
            opened = json.loads(client.call(case["open"]))
            check(f"{name}: opened by a call", opened.get("res") == "success", opened)
            for _ in range(3):
                reply = json.loads(client.call({"cmd": "get_data", "protocol": protocol, "slave_id": 1}))
                time.sleep(1)
            check(f"{name}: cabinet 1 answers the page", reply.get("comm") == 1, reply)
            client.call(case["close"])
            opened = json.loads(client.call(case["open"]))
            check(f"{name}: opened again by a call", opened.get("res") == "success", opened)
        finally:
            kill(host)

        # Started again with no call: the scan polls cabinet 1 and checks
        # the others by itself.
        before = counts(sim)
        started = time.monotonic()
        with start() as host:
            polled = wait_for(lambda: grew(counts(sim), before, "1", POLL_READS), 10, every=0.05)
            resumed = time.monotonic() - started
            check(f"{name}: polls of cabinet 1 resume within 10 s", polled, counts(sim))
            if polled:
                print(f"{name}: polls resumed {resumed:.2f} s after the start", flush=True)
            checked = wait_for(lambda: all(grew(counts(sim), before, n) for n in OTHERS), 12)
            check(f"{name}: the other cabinets checked", checked, counts(sim))
            normal = wait_for(lambda: set(watch_states(host).values()) == {"normal"}
                              and len(watch_states(host)) == CABINETS, 5)
            check(f"{name}: all eight normal on /watch", normal, watch_states(host))

            # Closed by the operator, then killed: nothing goes out again.
            closed = json.loads(host.client().call(case["close"]))
            check(f"{name}: closed by a call", closed.get("res") == "success", closed)
            after_close = counts(sim)
            kill(host)
        with start():
            time.sleep(4)
            check(f"{name}: closed and restarted, nothing on the line", counts(sim) == after_close,
                  f"{after_close} then {counts(sim)}")
    finally:
        sim.stop()


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="tarnplc-scan-restart-")
    # Short: "config" keeps port names of at most 15 bytes.
    ptys = tempfile.mkdtemp(dir="/tmp")
    link = os.path.join(ptys, "s")
    cases = [
        # A paced RS-485 line, as a 9600-baud wire.
        {"name": "serial", "protocol": "RK-PLC-485", "protocol_sel": 1, "com_sel": link, "serial": [link],
         "sim": lambda: Sim(sim_exe, pty=link, devices=CABINETS, paced=True),
         "open": {"cmd": "com_open", "protocol": "RK-PLC-485", "com_port": link},
         "close": {"cmd": "com_close", "protocol": "RK-PLC-485"}},
        # A gateway: the cabinets are units 1 to 8 behind one address.
        {"name": "tcp", "protocol": "RK-PLC-网口", "protocol_sel": 2, "com_sel": "COM1", "serial": [],
         "sim": lambda: Sim(sim_exe, tcp="127.0.0.1:0", devices=CABINETS),
         "open": {"cmd": "tcp_connect", "protocol": "RK-PLC-网口", "ip": "127.0.0.1"},
         "close": {"cmd": "tcp_disconnect"}},
    ]
    try:
        for case in cases:
            run_case(case, program, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(ptys, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
