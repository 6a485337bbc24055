#!/usr/bin/env python3
"""Links come back after a restart. For each link: opened by a call, the
program killed (as by a power cut) and started again before its peer is
there (the adapter not plugged in yet, the PLC not up): the link is open
with no call, shows so, and carries a poll once the peer is there. Closed by
a call: the next start opens nothing, and no byte reaches the line.

    kept_links_test.py TARNPLC_SIM TARNPLC
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PtyLine:
    """The other end of a pseudo-terminal pair whose one end is `link`: what
    the program would write there arrives here."""

    def __init__(self, link, folder):
        mine = os.path.join(folder, "mine")
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={link}", f"pty,raw,echo=0,link={mine}"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(link) and os.path.exists(mine)):
            if time.monotonic() > deadline:
                raise RuntimeError("socat made no pseudo-terminals")
            time.sleep(0.05)
        self.fd = os.open(mine, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def heard(self, seconds):
        """Whether any byte arrived within `seconds`."""
        return bool(select.select([self.fd], [], [], seconds)[0])

    def stop(self):
        os.close(self.fd)
        self.proc.terminate()
        self.proc.wait()


class TcpLine:
    """A listener on the PLC's port: a connection the program makes arrives here."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(4)

    def heard(self, seconds):
        return bool(select.select([self.sock], [], [], seconds)[0])

    def stop(self):
        self.sock.close()


def links(client):
    status, text = client.get("/links")
    if status != 200:
        raise AssertionError(f"GET /links: {status}")
    return json.loads(text)


def alarm_links(client):
    status, text = client.get("/alarms")
    if status != 200:
        raise AssertionError(f"GET /alarms: {status}")
    return json.loads(text)["links"]


def polled(client, protocol, timeout):
    """Whether a poll of cabinet 1 is answered within `timeout` seconds (the
    program replies to every poll; "comm" says whether the PLC answered)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reply = client.call({"cmd": "get_data", "protocol": protocol, "slave_id": 1})
        if reply and json.loads(reply).get("comm") == 1:
            return True
        time.sleep(0.3)
    return False


def kill(host):
    os.kill(host.pid, signal.SIGKILL)
    host.stop()


def run_case(case, sim_exe, program, work, port):
    name, protocol = case["name"], case["protocol"]
    # Opened by a call; the program dies with the link open.
    peer = case["peer"]()
    try:
        host = Host(program, work, modbus_port=port, serial=case["serial"])
        try:
            reply = json.loads(host.client().call(case["open"]))
            check(f"{name}: opened by a call", reply.get("res") == "success", reply)
        finally:
            kill(host)
    finally:
        peer.stop()

    # Started again before the peer is there: open with no call, and up once
    # the peer is there.
    with Host(program, work, modbus_port=port, serial=case["serial"]) as host:
        client = host.client()
        shown = links(client)[case["key"]]
        check(f"{name}: open after the restart, with no call",
              shown == {"open": True, case["where_key"]: case["where"], "protocol": 0, "slave": 0}, shown)
        check(f"{name}: the alarms see it open", alarm_links(client)[case["key"]] is True, alarm_links(client))
        peer = case["peer"]()
        try:
            check(f"{name}: polled once the peer is there", polled(client, protocol, 15))
            reply = json.loads(client.call(case["close"]))
            check(f"{name}: closed by a call", reply.get("res") == "success", reply)
        finally:
            peer.stop()

    # Closed by the operator: the next start opens nothing, and a poll sends
    # nothing down the line.
    line = case["line"]()
    try:
        with Host(program, work, modbus_port=port, serial=case["serial"]) as host:
            client = host.client()
            shown = links(client)[case["key"]]
            check(f"{name}: closed after the restart", shown["open"] is False, shown)
            client.call({"cmd": "get_data", "protocol": protocol, "slave_id": 1})
            check(f"{name}: nothing reaches the line", not line.heard(1.5))
    finally:
        line.stop()


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarnplc-links-")
    # Short: the program keeps port names of at most 15 bytes.
    ptys = tempfile.mkdtemp(dir="/tmp")
    link = os.path.join(ptys, "s")
    port = free_port()

    def unplug():
        if os.path.lexists(link):
            os.unlink(link)

    class Unplugging:
        """The simulator on the pseudo-terminal; gone, it leaves no name behind."""

        def __init__(self):
            unplug()
            self.sim = Sim(sim_exe, pty=link)

        def stop(self):
            self.sim.stop()
            unplug()

    cases = [
        {"name": "serial", "key": "serial", "where_key": "port", "where": link, "serial": [link],
         "protocol": "RK-PLC-485",
         "open": {"cmd": "com_open", "protocol": "RK-PLC-485", "com_port": link},
         "close": {"cmd": "com_close", "protocol": "RK-PLC-485"},
         "peer": Unplugging, "line": lambda: PtyLine(link, ptys)},
        {"name": "tcp", "key": "tcp", "where_key": "address", "where": "127.0.0.1", "serial": [],
         "protocol": "RK-PLC-网口",
         "open": {"cmd": "tcp_connect", "protocol": "RK-PLC-网口", "ip": "127.0.0.1"},
         "close": {"cmd": "tcp_disconnect"},
         "peer": lambda: Sim(sim_exe, tcp=f"127.0.0.1:{port}"), "line": lambda: TcpLine(port)},
    ]
    try:
        for case in cases:
            run_case(case, sim_exe, program, work, port)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(ptys, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
