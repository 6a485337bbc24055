#!/usr/bin/env python3
"""Alarms kept over a restart clear by the rules of live ones. The real
program polls the simulator over TCP loopback until the simulator is gone
(the cabinet "PLC无应答", the link "连接中断"); the program stops with
both standing and unacknowledged, and starts again with no link opened: both
must clear within 20 s (a closed link watches nothing), as acknowledged they
would be over.

    kept_alarms_test.py TARNPLC_SIM TARNPLC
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
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-网口"

def alarms(client):
    status, text = client.get("/alarms")
    if status != 200:
        raise AssertionError(f"GET /alarms: {status}")
    return {a["kind"]: a["state"] for a in json.loads(text)["alarms"]}


def wait_for(client, predicate, timeout):
    """Seconds until the alarms (kind: state) satisfy `predicate`, or None."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if predicate(alarms(client)):
            return time.monotonic() - start
        time.sleep(0.2)
    return None


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarnplc-kept-")
    both = ("not_answering", "link_lost")
    try:
        sim = Sim(sim_exe, tcp="127.0.0.1:0")
        host = Host(program, work, modbus_port=sim.port)
        stop = threading.Event()
        try:
            client = host.client(timeout=30)
            reply = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
            check("tcp_connect", reply.get("res") == "success", reply)

            def poll():
                poller = host.client(timeout=30)
                while not stop.is_set():
                    poller.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": 1})
                    stop.wait(0.5)
            threading.Thread(target=poll, daemon=True).start()
            check("cabinet 1 answers", wait_for(client, lambda a: a == {}, 5) is not None, alarms(client))
            sim.kill()
            check("PLC无应答 and 连接中断 raised",
                  wait_for(client, lambda a: all(a.get(k) == "active_unacked" for k in both), 30) is not None,
                  alarms(client))
        finally:
            stop.set()
            host.stop()
            sim.stop()

        # The link the program stopped with would open again at start: it
        # starts as one that kept no link.
        os.remove(os.path.join(work, "links"))
        with Host(program, work) as host:
            client = host.client(timeout=30)
            kept = alarms(client)
            check("both kept over the restart", all(k in kept for k in both), kept)
            took = wait_for(client, lambda a: all(a.get(k) == "cleared_unacked" for k in both), 20)
            check("both cleared within 20 s, no link open", took is not None,
                  f"({took:.1f} s)" if took is not None else str(alarms(client)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
