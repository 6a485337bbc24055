#!/usr/bin/env python3
"""A smoke alarm that comes back after its clearing was told, before anyone
acknowledged it, with the real program, the simulator over TCP loopback and a
real HTTP receiver as the webhook. The rule: the first message at once, no
reminders, no escalation, one message on clearing.

- Raised, cleared, raised, cleared: four messages, in that order.
- Once more with a restart of the program between the clearing and the
  return (the alarm kept unacknowledged in history.db, its messages in the
  outbox): the return is told, and its clearing.

    notify_return_test.py BUILD_DIR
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
sys.path.insert(0, os.path.join(HERE, "..", "host"))
from hostcheck import check, report  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402
from notify_test import Poller, Receiver, free_port  # noqa: E402

PROTOCOL = "RK-PLC-网口"

def write_settings(workdir, hook_port):
    """Smoke told at once and on clearing, nothing else; the other kinds off."""
    smoke = {"enabled": True, "notify_after_min": 0, "remind_every_min": 0, "escalate_after_min": 0,
             "on_clear": True}
    off = dict(smoke, enabled=False)
    settings = {
        "version": 1,
        "site_name": "测试站",
        "webhook": {"enabled": True, "url": f"http://127.0.0.1:{hook_port}/first",
                    "body_template": '{"text":"{text}","cabinet":"{cabinet}","state":"{state}"}'},
        "rules": {"smoke": smoke, "hightemp": off, "not_answering": off, "link_lost": off},
    }
    fd = os.open(os.path.join(workdir, "notify.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False)


class Program:
    """The program polling cabinet 1 over TCP twice a second, as a page would."""

    def __init__(self, build, workdir, sim):
        self.host = Host(os.path.join(build, "src", "host", "tarnplc"), workdir, modbus_port=sim.port)
        self.poller = None
        reply = json.loads(self.host.client(timeout=10).call({"cmd": "tcp_connect", "protocol": PROTOCOL,
                                                              "ip": "127.0.0.1"}))
        if reply.get("res") != "success":
            self.stop()
            raise SystemExit(f"tcp_connect: {reply}")
        self.poller = Poller(self.host)
        self.poller.start()

    def stop(self):
        if self.poller:
            self.poller.stop()
        self.host.stop()


def told(receiver, since):
    return [m["what"] for m in receiver.messages(since)]


def step(receiver, sim, line, expected, since):
    """Switches the smoke and waits until the messages since `since` are `expected`."""
    check(f"the simulator: {line}", sim.ctl(line) == "ok")
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline and len(told(receiver, since)) < len(expected):
        time.sleep(0.1)
    time.sleep(1.5)  # nothing more comes
    got = told(receiver, since)
    check(f"after {line}: {', '.join(expected)}", got == expected, str(got))


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-return-")
    receiver = Receiver(free_port())
    receiver.up()
    try:
        write_settings(work, receiver.port)
        with Sim(os.path.join(build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0") as sim:
            program = Program(build, work, sim)
            try:
                start = time.monotonic()
                step(receiver, sim, "smoke on 1", ["first"], start)
                step(receiver, sim, "smoke off 1", ["first", "cleared"], start)
                step(receiver, sim, "smoke on 1", ["first", "cleared", "first"], start)
                step(receiver, sim, "smoke off 1", ["first", "cleared", "first", "cleared"], start)
            finally:
                program.stop()
            # Still unacknowledged: the same alarm comes back after a restart.
            program = Program(build, work, sim)
            try:
                again = time.monotonic()
                step(receiver, sim, "smoke on 1", ["first"], again)
                step(receiver, sim, "smoke off 1", ["first", "cleared"], again)
            finally:
                program.stop()
    finally:
        try:
            receiver.down()
        except Exception:
            pass
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
