#!/usr/bin/env python3
"""A PLC that freezes behind its TCP connection: the simulator (one cabinet,
the declared count 1, so asked at unit 0) stopped with SIGSTOP, its
connection still up and taking the requests, while a page polls cabinet 1
once a second.

- "PLC无应答" is on the board within 6 s of the stop.
- Emergency stops sent while it is frozen, at different points of the scan's
  second, are each answered within 2 s (that the write failed: there was no
  reply); the scan's poll of a cabinet that stays silent never holds them up
  longer.
- Running again (SIGCONT), the alarm clears and the page's polls are answered.

    frozen_plc_test.py TARNPLC_SIM TARNPLC
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-网口"
# When the emergency stops go out, in seconds after the stop: once the
# cabinet was found silent, at other points of the scan's second.
ESTOPS_AT = [2.5, 4.75, 7.0]


def not_answering(client):
    """Whether the board has "PLC无应答" for cabinet 1, standing."""
    status, text = client.get("/alarms")
    if status != 200:
        raise AssertionError(f"GET /alarms: {status}")
    return any(a["name"] == "PLC无应答" and a["slave"] == 1 and a["state"].startswith("active")
               for a in json.loads(text)["alarms"])


class Page(threading.Thread):
    """Polls cabinet 1 once a second, as the page does; keeps each reply's
    "comm" with the time it came."""

    def __init__(self, host):
        super().__init__(daemon=True)
        self.client = host.client(timeout=30)
        self.replies = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            reply = json.loads(self.client.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": 1}))
            self.replies.append((time.monotonic(), reply.get("comm")))
            self.stop.wait(1)

    def answered_since(self, t):
        return any(at >= t and comm == 1 for at, comm in self.replies)


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarnplc-frozen-")
    sim = Sim(sim_exe, tcp="127.0.0.1:0")
    page = None
    try:
        with Host(program, work, modbus_port=sim.port) as host:
            client = host.client(timeout=30)
            opened = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
            check("tcp_connect", opened.get("res") == "success", opened)
            page = Page(host)
            page.start()
            started = time.monotonic()
            check("cabinet 1 answers", wait_for(lambda: page.answered_since(started), 5))
            check("no alarm while it answers", not not_answering(client))

            os.kill(sim.proc.pid, signal.SIGSTOP)
            stopped = time.monotonic()
            estops = []

            def operator():
                caller = host.client(timeout=30)
                for at in ESTOPS_AT:
                    time.sleep(max(0, stopped + at - time.monotonic()))
                    t = time.monotonic()
                    reply = json.loads(caller.call({"cmd": "estop", "protocol": PROTOCOL, "slave_id": 1}))
                    estops.append((t - stopped, time.monotonic() - t, reply))
            estopping = threading.Thread(target=operator, daemon=True)
            estopping.start()
            raised = wait_for(lambda: not_answering(client), 10, every=0.05)
            raised = raised and time.monotonic() - stopped
            estopping.join(30)
            check("PLC无应答 within 6 s of the stop", raised is not None and raised <= 6,
                  "never" if raised is None else f"{raised:.2f} s")
            print(f"PLC无应答 {raised:.2f} s after the stop" if raised is not None else "PLC无应答 never",
                  flush=True)
            for since, took, reply in estops:
                print(f"estop at {since:.2f} s: answered in {took:.3f} s {reply}", flush=True)
            check("each estop answered within 2 s",
                  len(estops) == len(ESTOPS_AT) and all(took <= 2 for _, took, _ in estops),
                  [f"{took:.3f}" for _, took, _ in estops])
            check("each estop says it failed", all(r == {"op": "estop", "res": "fail"} for _, _, r in estops),
                  [r for _, _, r in estops])

            check("the alarm stands while it is frozen", not_answering(client))
            os.kill(sim.proc.pid, signal.SIGCONT)
            resumed = time.monotonic()
            cleared = wait_for(lambda: not not_answering(client), 6)
            check("the alarm clears once it answers", cleared)
            print(f"cleared {time.monotonic() - resumed:.2f} s after SIGCONT", flush=True)
            check("the page's polls answered again", wait_for(lambda: page.answered_since(resumed), 5))
            page.stop.set()
            page.join(10)
    finally:
        if sim.proc.poll() is None:
            os.kill(sim.proc.pid, signal.SIGCONT)
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
