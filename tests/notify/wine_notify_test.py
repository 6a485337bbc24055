#!/usr/bin/env python3
"""The Windows build under Wine sends one test message to each real peer
through its "通知设置" form: a mail to aiosmtpd and a POST to an HTTP
receiver, plain and over TLS on a certificate the test makes (given to the
program as the one to trust, as a Windows path).

usage: wine_notify_test.py wine out/windows/tarnplc.exe"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from formlib import Program  # noqa: E402
from peers import HttpReceiver, SmtpServer, make_certificate  # noqa: E402

COMMAND = None


def windows_path(path):
    """Wine's drive Z: is this machine's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def form(mail_port, mail_security, webhook_url, ca_file="", host="127.0.0.1"):
    return {"site_name": "一号泵站", "address": "http://127.0.0.1:8080/",
            "mail": {"enabled": True, "host": host, "port": mail_port, "security": mail_security,
                     "user": "station" if mail_security != "none" else "",
                     "password": "pa55-w0rd" if mail_security != "none" else "",
                     "from": "station@example.com", "to": "duty@example.com", "ca_file": ca_file},
            "webhook": {"enabled": True, "url": webhook_url, "ca_file": ca_file,
                        "body_template": '{"text": "{text}"}'}}


class WineNotify(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarnplc-wine-notify-")
        cls.cert = make_certificate(cls.work)
        cls.program = Program(COMMAND, cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def sent(self, body):
        status, reply = self.program.json("POST", "/notify/test", body, timeout=120)
        self.assertEqual(status, 200, reply)
        return {r["channel"]: (r["outcome"], r["answer"]) for r in reply["results"]}

    def test_plain_peers(self):
        with SmtpServer() as smtp, HttpReceiver() as receiver:
            results = self.sent(form(smtp.port, "none", f"http://127.0.0.1:{receiver.port}/hook"))
            self.assertEqual(results["mail"][0], "accepted", results)
            self.assertEqual(results["webhook"][0], "accepted", results)
            self.assertEqual(str(smtp.mails[0][2]["Subject"]), "【测试】一号泵站 通知测试")
            self.assertIn("【测试】一号泵站", receiver.posts[0][1]["text"])

    def test_tls_peers_with_the_certificate_to_trust(self):
        with SmtpServer("starttls", self.cert, login=("station", "pa55-w0rd")) as smtp, \
                HttpReceiver(self.cert) as receiver:
            # By name: Schannel's check under Wine matches the certificate's
            # DNS names only, not its IP address.
            results = self.sent(form(smtp.port, "starttls", f"https://localhost:{receiver.port}/hook",
                                     ca_file=windows_path(self.cert[0]), host="localhost"))
            self.assertEqual(results["mail"][0], "accepted", results)
            self.assertEqual(results["webhook"][0], "accepted", results)
            self.assertEqual(len(smtp.mails), 1)
            self.assertEqual(len(receiver.posts), 1)


if __name__ == "__main__":
    COMMAND = sys.argv[1:]
    del sys.argv[1:]
    unittest.main(verbosity=2)
