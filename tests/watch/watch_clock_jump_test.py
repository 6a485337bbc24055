#!/usr/bin/env python3
"""The bus watch when the program's monotonic clock jumps 25 days (past
2^31 ms), as after a link left closed for weeks: the real program under
libfaketime (the monotonic clock faked with the wall clock), the paced
simulator with three cabinets on a pseudo-terminal, cabinet 1 polled once a
second as the page does.

- After the jump the other cabinets are checked on, within a few seconds.
- With the link closed for longer than a silent cabinet's retry and then
  some, no cabinet shows its old "normal": each is "unknown".

    watch_clock_jump_test.py BUILD_DIR
"""
import glob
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
sys.path.insert(0, os.path.join(HERE, "..", "host"))
from hostcheck import check, report, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-485"
CABINETS = 3
DAYS_25 = 25 * 24 * 3600

def libfaketime():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not found:
        raise SystemExit("libfaketime.so.1 not found: install the faketime package (scripts/setup.sh)")
    return found[0]


class Clock:
    """The program's clocks, wall and monotonic together, `offset` seconds on."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "faketime.rc")
        self.set(0)
        self.env = {"LD_PRELOAD": libfaketime(), "FAKETIME_TIMESTAMP_FILE": self.path, "FAKETIME_NO_CACHE": "1"}

    def set(self, offset):
        with open(self.path + ".new", "w") as f:
            f.write(f"{offset:+d}\n")
        os.replace(self.path + ".new", self.path)


def request(host, method, path, body=None):
    """One request on a connection of its own: a kept-alive one may be closed
    by the program's idle time-out when its clock jumps."""
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=30)
    try:
        conn.request(method, path, body=body, headers={"X-Tarnplc-Call": "1", "Cookie": host.cookie,
                                                       "Content-Type": "text/plain; charset=utf-8"})
        response = conn.getresponse()
        return response.status, response.read().decode("utf-8")
    finally:
        conn.close()


def call(host, command):
    status, text = request(host, "POST", "/call", json.dumps(command, ensure_ascii=False).encode("utf-8"))
    return json.loads(text)["reply"] if status == 200 else None


def watch(host):
    return json.loads(request(host, "GET", "/watch")[1])


def states(view):
    return {c["id"]: c["state"] for c in view["cabinets"]}


class Poller(threading.Thread):
    def __init__(self, host):
        super().__init__(daemon=True)
        self.host = host
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                call(self.host, {"cmd": "get_data", "protocol": PROTOCOL, "slave_id": 1})
            except OSError:
                pass
            self.stop.wait(1.0)


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-jump-")
    link = os.path.join(work, "ttyJUMP")
    clock = Clock(work)
    sim = Sim(os.path.join(build, "sim", "tarnplc-sim"), family="rk", pty=link, devices=CABINETS, paced=True)
    host = poller = None
    try:
        sim.ctl("drift off")
        host = Host(os.path.join(build, "src", "host", "tarnplc"), work, serial=[link], env=clock.env)
        call(host, {"cmd": "write_menu", "protocol_sel": 1, "com_sel": link, "devqty_sel": CABINETS, "devid_sel": 1})
        opened = json.loads(call(host, {"cmd": "com_open", "protocol": PROTOCOL, "com_port": link}))
        check("com_open", opened.get("res") == "success", opened)
        poller = Poller(host)
        poller.start()
        normal = {n: "normal" for n in range(1, CABINETS + 1)}
        check("all cabinets watched", wait_for(lambda: states(watch(host)) == normal, 15) is not None,
              states(watch(host)))

        before = watch(host)["line"]["checks"]
        clock.set(DAYS_25)
        jumped = time.monotonic()
        # Each of the others is checked again after the jump: the checks go on
        # and every answer is fresh.
        fresh = wait_for(lambda: (lambda v: v if v["line"]["checks"] >= before + 2 * (CABINETS - 1) and all(
            c["answered_ms_ago"] is not None and c["answered_ms_ago"] < 3000 for c in v["cabinets"]) else None)(
            watch(host)), 15)
        check("checks go on after 25 days", fresh is not None,
              f"({time.monotonic() - jumped:.1f} s)" if fresh else json.dumps(watch(host)))
        check("and show the cabinets as they are", fresh is not None and states(fresh) == normal,
              fresh and states(fresh))

        # The link closed, so no polls and no checks: a state older than its
        # period is not shown.
        poller.stop.set()
        poller.join(5)
        closed = json.loads(call(host, {"cmd": "com_close", "protocol": PROTOCOL}))
        check("com_close", closed.get("res") == "success", closed)
        stopped = time.monotonic()
        unknown = wait_for(lambda: all(s == "unknown" for s in states(watch(host)).values()), 20)
        check("old states are unknown, not normal", unknown is not None,
              f"({time.monotonic() - stopped:.1f} s)" if unknown else states(watch(host)))
    finally:
        if poller:
            poller.stop.set()
            poller.join(5)
        if host:
            host.stop()
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
