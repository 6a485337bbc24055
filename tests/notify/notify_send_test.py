#!/usr/bin/env python3
"""The mail and webhook channels against real peers on loopback, driven
through the program's "通知设置" form: its settings routes (validation, the
password never shown back, the owner-only file) and its test button.

usage: notify_send_test.py BUILD_DIR"""
import json
import os
import shutil
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from formlib import Program, mail_form, webhook_form  # noqa: E402
from peers import HttpReceiver, SilentServer, SmtpServer, free_port, make_certificate  # noqa: E402

BUILD = None


class NotifySend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarnplc-notify-")
        cls.cert = make_certificate(cls.work)
        cls.program = Program([os.path.join(BUILD, "src", "host", "tarnplc")], cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def send_test(self, form, channel):
        """The form's test button: (outcome, answer) of `channel`, and the seconds it took."""
        start = time.monotonic()
        status, reply = self.program.json("POST", "/notify/test", form)
        took = time.monotonic() - start
        self.assertEqual(status, 200, reply)
        results = {r["channel"]: r for r in reply["results"]}
        return results[channel]["outcome"], results[channel]["answer"], took

    def test_settings_are_validated_saved_owner_only_and_the_password_never_shown(self):
        p = self.program
        status, reply = p.json("POST", "/notify/settings",
                               {"mail": {"enabled": True, "host": "smtp example", "port": "70000",
                                         "from": "nobody", "to": ""},
                                "webhook": {"enabled": True, "url": "ftp://x", "body_template": "{text}"}})
        self.assertEqual(status, 400)
        self.assertEqual(set(reply["errors"]), {"mail.host", "mail.port", "mail.from", "mail.to", "webhook.url",
                                                "webhook.body_template"})
        self.assertIn("端口", reply["errors"]["mail.port"])
        self.assertFalse(os.path.exists(os.path.join(self.work, "notify.json")), "nothing saved")

        form = mail_form(2525, security="starttls", user="station", password="pa55-w0rd")
        status, reply = p.json("POST", "/notify/settings", form)
        self.assertEqual(status, 200, reply)
        path = os.path.join(self.work, "notify.json")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, encoding="utf-8") as f:
            self.assertIn("pa55-w0rd", f.read())
        status, _, text = p.request("GET", "/notify/settings")
        self.assertEqual(status, 200)
        self.assertNotIn("pa55-w0rd", text)
        self.assertIs(json.loads(text)["mail"]["password_set"], True)
        # Saved again without a password: the old one stays.
        form["mail"]["password"] = ""
        form["site_name"] = "二号泵站"
        self.assertEqual(p.json("POST", "/notify/settings", form)[0], 200)
        with open(path, encoding="utf-8") as f:
            saved = f.read()
        self.assertIn("pa55-w0rd", saved)
        self.assertIn("二号泵站", saved)

    def test_the_stored_password_goes_to_the_stored_server_alone(self):
        p = self.program
        login = ("station", "pa55-w0rd")
        with SmtpServer("starttls", self.cert, login=login) as stored, \
                SmtpServer("starttls", self.cert, login=login) as other:
            form = mail_form(stored.port, "starttls", *login, ca_file=self.cert[0])
            self.assertEqual(p.json("POST", "/notify/settings", form)[0], 200)
            blank = json.loads(json.dumps(form))
            blank["mail"]["password"] = ""
            # The stored server: the stored password.
            self.assertEqual(self.send_test(blank, "mail")[0], "accepted")
            self.assertEqual([ok for _, ok in stored.logins], [True])
            # Another server, the stored one under another name, another user:
            # asked for the password, and nothing sent anywhere.
            for field, value in (("port", other.port), ("host", "localhost"), ("user", "operator2")):
                changed = json.loads(json.dumps(blank))
                changed["mail"][field] = value
                for route in ("/notify/test", "/notify/settings"):
                    status, reply = p.json("POST", route, changed)
                    self.assertEqual(status, 400, (field, route, reply))
                    self.assertIn("密码", reply["errors"]["mail.password"])
                self.assertEqual((len(stored.logins), len(stored.mails), other.logins, other.mails),
                                 (1, 1, [], []), field)
            with open(os.path.join(self.work, "notify.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["mail"]["port"], stored.port)
            # Typed in again, the password goes to the server changed.
            changed = json.loads(json.dumps(form))
            changed["mail"]["port"] = other.port
            self.assertEqual(self.send_test(changed, "mail")[0], "accepted")
            self.assertEqual(len(other.mails), 1)
        # No login left stored for the other tests.
        self.assertEqual(p.json("POST", "/notify/settings", mail_form(free_port()))[0], 200)

    def test_form_and_its_routes_need_the_key(self):
        for method, path in [("GET", "/notify"), ("GET", "/notify/settings"), ("POST", "/notify/settings"),
                             ("POST", "/notify/test"), ("GET", "/notify/notify.js")]:
            status, _, _ = self.program.request(method, path, body={} if method == "POST" else None, cookie=False)
            self.assertEqual(status, 403, path)
        status, headers, text = self.program.request("GET", "/notify", call=False)
        self.assertEqual(status, 200)
        self.assertIn("通知设置", text)

    def test_mail_plain_starttls_with_login_and_implicit_tls(self):
        with SmtpServer() as plain:
            outcome, answer, _ = self.send_test(mail_form(plain.port), "mail")
            self.assertEqual((outcome, answer), ("accepted", "250 2.0.0 OK queued as T1"))
            sender, rcpts, message = plain.mails[0]
            self.assertEqual((sender, rcpts), ("station@example.com", ["duty@example.com"]))
            self.assertEqual(str(message["Subject"]), "【测试】一号泵站 通知测试")
            self.assertRegex(message["Message-ID"], r"^<test-[0-9a-f]{16}@tarnplc>$")
            self.assertIsNotNone(message["Date"].datetime)
            self.assertIn("一号泵站 的通知设置可以送达", message.get_content())

        with SmtpServer("starttls", self.cert, login=("station", "pa55-w0rd")) as server:
            form = mail_form(server.port, "starttls", "station", "pa55-w0rd", ca_file=self.cert[0])
            self.assertEqual(self.send_test(form, "mail")[0], "accepted")
            self.assertEqual(len(server.mails), 1)
            self.assertEqual(server.logins[-1][1], True)
            # The wrong password: refused for good, with the server's words.
            form["mail"]["password"] = "wrong"
            outcome, answer, _ = self.send_test(form, "mail")
            self.assertEqual(outcome, "refused")
            self.assertIn("535", answer)
            # The self-signed certificate without being told to trust it:
            # never sent (no login went out), tried again later.
            form = mail_form(server.port, "starttls", "station", "pa55-w0rd")
            outcome, answer, _ = self.send_test(form, "mail")
            self.assertEqual(outcome, "retry")
            self.assertEqual(len(server.mails), 1)
            self.assertIn("certificate", answer.lower())

        with SmtpServer("tls", self.cert, login=("station", "pa55-w0rd")) as server:
            form = mail_form(server.port, "tls", "station", "pa55-w0rd", ca_file=self.cert[0])
            self.assertEqual(self.send_test(form, "mail")[0], "accepted")
            self.assertEqual(len(server.mails), 1)

    def test_mail_server_answers_decide_the_outcome(self):
        with SmtpServer() as server:
            server.data_reply = "451 4.3.0 mailbox busy, try later"
            outcome, answer, _ = self.send_test(mail_form(server.port), "mail")
            self.assertEqual(outcome, "retry")
            self.assertIn("451 4.3.0 mailbox busy", answer)
            server.data_reply = "250 OK"
            server.refuse_rcpt = "550 5.1.1 no such user"
            outcome, answer, _ = self.send_test(mail_form(server.port), "mail")
            self.assertEqual(outcome, "refused")
            self.assertIn("550 5.1.1 no such user", answer)
            self.assertEqual(server.mails, [])
            # One of three refused: the two others get the mail, and the
            # answer (the failure event's and the banner's) names the refused one.
            server.refuse_rcpt = None
            server.refuse_addresses = {"gone@example.com": "550 5.1.1 no such user"}
            form = mail_form(server.port, to=("duty@example.com", "gone@example.com", "boss@example.com"))
            outcome, answer, _ = self.send_test(form, "mail")
            self.assertEqual([rcpts for _, rcpts, _ in server.mails], [["duty@example.com", "boss@example.com"]])
            self.assertEqual(outcome, "refused", "reported, and not sent to the two again")
            self.assertIn("gone@example.com（550 5.1.1 no such user）", answer)
            self.assertNotIn("duty@example.com", answer)

    def test_mail_server_down_or_silent_is_a_retry_within_the_time_out(self):
        outcome, _, took = self.send_test(mail_form(free_port()), "mail")
        self.assertEqual(outcome, "retry")
        self.assertLess(took, 5)
        with SilentServer() as silent:
            outcome, answer, took = self.send_test(mail_form(silent.port), "mail")
        self.assertEqual(outcome, "retry")
        self.assertLess(took, 25)
        self.assertIn("timed out", answer.lower())

    def test_webhook(self):
        with HttpReceiver() as receiver:
            url = f"http://127.0.0.1:{receiver.port}/robot/send?key=abc"
            outcome, answer, _ = self.send_test(webhook_form(url), "webhook")
            self.assertEqual(outcome, "accepted")
            self.assertIn("200 OK", answer)
            self.assertIn('"errmsg":"ok"', answer)
            headers, body = receiver.posts[0]
            self.assertEqual(headers["Content-Type"], "application/json; charset=utf-8")
            self.assertRegex(headers["Idempotency-Key"], r"^test-[0-9a-f]{16}$")
            self.assertEqual(body["site"], "一号泵站")
            self.assertIn("【测试】一号泵站 通知测试", body["text"]["content"])
            for status, expected in [(503, "retry"), (429, "retry"), (400, "refused"), (404, "refused")]:
                receiver.status = status
                outcome, answer, _ = self.send_test(webhook_form(url), "webhook")
                self.assertEqual(outcome, expected, status)
                self.assertIn(f" {status} ", answer)
        outcome, _, took = self.send_test(webhook_form(f"http://127.0.0.1:{free_port()}/"), "webhook")
        self.assertEqual(outcome, "retry")
        self.assertLess(took, 5)
        with SilentServer() as silent:
            outcome, _, took = self.send_test(webhook_form(f"http://127.0.0.1:{silent.port}/"), "webhook")
        self.assertEqual(outcome, "retry")
        self.assertLess(took, 25)

    def test_webhook_over_https_trusts_the_given_certificate_only(self):
        with HttpReceiver(self.cert) as receiver:
            url = f"https://127.0.0.1:{receiver.port}/hook"
            self.assertEqual(self.send_test(webhook_form(url, ca_file=self.cert[0]), "webhook")[0], "accepted")
            outcome, answer, _ = self.send_test(webhook_form(url), "webhook")
            self.assertEqual(outcome, "retry")
            self.assertIn("certificate", answer.lower())
            self.assertEqual(len(receiver.posts), 1)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
