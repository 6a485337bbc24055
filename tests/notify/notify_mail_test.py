#!/usr/bin/env python3
"""A smoke alarm told by mail to three recipients, one of whom the server
refuses with 550, with the real program, the simulator and an SMTP server
(aiosmtpd) on loopback: the two others get the message, and the failure
event in the history and the page's banner status name the refused address
(and only it). The program reaches other machines at a fixed address, so
the message ends with the link to its alarm view.

usage: notify_mail_test.py BUILD_DIR"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostlib import Host  # noqa: E402
from peers import SmtpServer  # noqa: E402
from proclib import Sim  # noqa: E402

BUILD = None
PROTOCOL = "RK-PLC-网口"
TO = ["duty@example.com", "gone@example.com", "boss@example.com"]
REFUSED = "gone@example.com"


def write_settings(workdir, smtp_port):
    """Mail only; smoke told at once."""
    settings = {
        "version": 1,
        "site_name": "测试站",
        "mail": {"enabled": True, "host": "127.0.0.1", "port": smtp_port, "security": "none",
                 "from": "station@example.com", "to": TO},
        "rules": {"smoke": {"enabled": True, "notify_after_min": 0, "remind_every_min": 0,
                            "escalate_after_min": 0, "on_clear": False}},
    }
    fd = os.open(os.path.join(workdir, "notify.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False)


def free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class RefusedRecipient(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarnplc-notify-mail-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.stop)
        self.smtp.refuse_addresses = {REFUSED: "550 5.1.1 <gone@example.com>: no such user"}
        write_settings(self.work, self.smtp.port)
        self.sim = Sim(os.path.join(BUILD, "sim", "tarnplc-sim"), tcp="127.0.0.1:0")
        self.addCleanup(self.sim.stop)
        program = os.path.join(BUILD, "src", "host", "tarnplc")
        # Other machines get in only through an account.
        added = subprocess.run([program, "--workdir", self.work, "--user", "add", "duty", "--role", "viewer"],
                               input="duty-pass\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(added.returncode, 0, added.stderr)
        self.remote_port = free_port("127.0.0.2")
        self.host = Host(program, self.work, modbus_port=self.sim.port,
                         extra=["--allow-remote", "--listen", f"127.0.0.2:{self.remote_port}"])
        self.addCleanup(self.host.stop)
        client = self.host.client(timeout=10)
        reply = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
        self.assertEqual(reply.get("res"), "success", reply)
        # Polled twice a second, as an open page would.
        stopping = threading.Event()
        self.addCleanup(stopping.set)

        def poll():
            while not stopping.wait(0.5):
                try:
                    client.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": 1})
                except Exception:  # the program stopped under it
                    return
        threading.Thread(target=poll, daemon=True).start()

    def get(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.host.port, timeout=10)
        conn.request("GET", path, headers={"X-Tarnplc-Call": "1", "Cookie": self.host.cookie})
        response = conn.getresponse()
        text = response.read().decode("utf-8")
        conn.close()
        self.assertEqual(response.status, 200, f"{path}: {text}")
        return json.loads(text)

    def test_the_others_get_it_and_the_refused_one_is_named(self):
        self.assertEqual(self.sim.ctl("smoke on 1"), "ok")
        wait_for(lambda: self.smtp.mails, 15, "the mail")
        sender, rcpts, message = self.smtp.mails[0]
        self.assertEqual(rcpts, [a for a in TO if a != REFUSED])
        self.assertIn("烟雾报警", str(message["Subject"]))
        self.assertEqual(message.get_content().splitlines()[-1],
                         f"查看报警：https://127.0.0.2:{self.remote_port}/alarms/view")

        status = wait_for(lambda: (lambda s: s if s["failing"] else None)(self.get("/alarms/notify")), 10,
                          "the failure in the banner's status")
        self.assertIn(REFUSED, status["answer"])
        self.assertIn("550 5.1.1", status["answer"])
        events = [e["text"] for e in self.get(f"/history/events?from=0&to={2 ** 49}")["events"]
                  if e["text"].startswith("通知发送失败：")]
        self.assertEqual(len(events), 1, events)
        self.assertIn(REFUSED, events[0])
        for delivered in TO:
            if delivered != REFUSED:
                self.assertNotIn(delivered, events[0])
        time.sleep(2)
        self.assertEqual(len(self.smtp.mails), 1, "the two got it once, not again")


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
