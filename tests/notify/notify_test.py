#!/usr/bin/env python3
"""Notifications with the real program, the simulator and a real HTTP receiver
(python's http.server on loopback) as the webhook.

The program runs with --notify-minute-ms 1000: a rule's minute lasts a second
and the pauses between attempts run from a sixth of it to ten. The smoke rule:
first message after N = 2, reminders every M = 3, escalation after K = 7 (to
the second URL), one message on clearing.

- The first message comes after N, reminders every M until acknowledged and
  none after, the escalation after K to the second list, one clearing message.
- The receiver down for a while: the failure shows in /alarms/notify and in
  the history; once it is back every message arrives, each once.
- The program killed with SIGKILL while the receiver holds a request open:
  after a restart nothing is lost, and only that message comes again, with
  the same key.

    notify_test.py BUILD_DIR
"""
import http.client
import http.server
import json
import os
import re
import shutil
import socket
import sqlite3
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-网口"
MINUTE_S = 1.0
N, M, K = 2, 3, 7
KEY = re.compile(r"^[^<>@\s]+@[^<>@\s]+$")  # the message's id, as the webhook carries it

failures = []


def check(what, ok, detail=""):
    print("ok  " if ok else "FAIL", what, detail, flush=True)
    if not ok:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_settings(workdir, hook_port):
    """The notification settings file beside "config", readable by the user
    alone."""
    base = f"http://127.0.0.1:{hook_port}"
    rule = {"enabled": True, "notify_after_min": N, "remind_every_min": M, "escalate_after_min": K,
            "on_clear": True}
    settings = {
        "version": 1,
        "site_name": "测试站",
        "address": "http://127.0.0.1/",
        "webhook": {"enabled": True, "url": base + "/first", "escalate_url": base + "/second",
                    "body_template": '{"text":"{text}","cabinet":"{cabinet}","state":"{state}"}'},
        "rules": {kind: rule for kind in ("smoke", "hightemp", "not_answering", "link_lost")},
    }
    fd = os.open(os.path.join(workdir, "notify.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False)


class Receiver:
    """The webhook's server. Records every request (time, path, key, what),
    answers 200; `hold` keeps the next request open until released."""

    WHATS = (("报警通知", "first"), ("提醒", "reminder"), ("升级通知", "escalation"), ("解除通知", "cleared"))

    def __init__(self, port):
        self.port = port
        self.got = []
        self.lock = threading.Lock()
        self.hold = False
        self.held = threading.Event()    # a request is being held
        self.release = threading.Event()
        self.server = None

    def up(self):
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])).decode("utf-8"))
                keys = [v for v in self.headers.values() if KEY.match(v)]
                what = next((w for text, w in Receiver.WHATS if text in body["text"].split("\n")[0]), "?")
                with receiver.lock:
                    receiver.got.append({"t": time.monotonic(), "path": self.path, "key": keys[0] if keys else None,
                                         "what": what, "body": body})
                    hold, receiver.hold = receiver.hold, False
                if hold:
                    receiver.held.set()
                    receiver.release.wait(30)
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", "2")
                    self.end_headers()
                    self.wfile.write(b"ok")
                except OSError:
                    pass  # the program is gone

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def down(self):
        self.server.shutdown()
        self.server.server_close()

    def messages(self, since=0.0):
        with self.lock:
            return [m for m in self.got if m["t"] >= since]


class Poller(threading.Thread):
    """Polls cabinet 1 twice a second, as an open page would, so that the
    program sees the smoke come and go."""

    def __init__(self, host):
        super().__init__(daemon=True)
        self.client = host.client(timeout=10)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                self.client.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": 1})
            except Exception:  # the program killed under it
                return
            self.stopping.wait(0.5)

    def stop(self):
        self.stopping.set()
        self.join(5)


def start(build, workdir, sim):
    host = Host(os.path.join(build, "src", "host", "tarnplc"), workdir, modbus_port=sim.port,
                extra=["--notify-minute-ms", str(int(MINUTE_S * 1000))])
    client = host.client(timeout=10)
    reply = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
    if reply.get("res") != "success":
        host.stop()
        raise SystemExit(f"tcp_connect: {reply}")
    poller = Poller(host)
    poller.start()
    return host, client, poller


def request(host, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
    conn.request(method, path, body=body, headers={"X-Tarnplc-Call": "1", "Cookie": host.cookie})
    response = conn.getresponse()
    text = response.read().decode("utf-8")
    conn.close()
    return response.status, text


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    check(what, False, "(timed out)")
    return None


def outbox(workdir):
    """The outbox's rows as the program committed them: (message_id, sent)."""
    db = sqlite3.connect(f"file:{os.path.join(workdir, 'history.db')}?mode=ro", uri=True, timeout=10)
    try:
        return db.execute("SELECT message_id, sent IS NOT NULL FROM outbox ORDER BY id").fetchall()
    finally:
        db.close()


def whats(messages):
    return [m["what"] + ("@2" if m["path"] == "/second" else "") for m in messages]


def rules(build, workdir, sim, receiver):
    host, client, poller = start(build, workdir, sim)
    try:
        raised = time.monotonic()
        check("the simulator raises smoke", sim.ctl("smoke on 1") == "ok")
        first = wait_for("a first message", lambda: receiver.messages(raised), N + 5)
        if not first:
            return
        took = first[0]["t"] - raised
        check("the first message comes after N, not before", N - 0.2 <= took <= N + 4, f"({took:.1f} s)")
        check("the first message tells the cabinet and the state",
              first[0]["body"]["cabinet"] == "RK-PLC-网口 设备1" and first[0]["body"]["state"] == "报警中，未确认",
              json.dumps(first[0]["body"], ensure_ascii=False))
        wait_for("the escalation after K", lambda: "escalation@2" in whats(receiver.messages(raised)), K + 4)
        wait_for("a second reminder", lambda: whats(receiver.messages(raised)).count("reminder") >= 2, M + 3)
        got = receiver.messages(raised)
        reminders = [m for m in got if m["what"] == "reminder"]
        check("reminders every M to the first list", len(reminders) >= 2 and all(m["path"] == "/first" for m in reminders),
              str(whats(got)))
        gaps = [b["t"] - a["t"] for a, b in zip([first[0]] + reminders, reminders)]
        check("reminders M apart", all(M - 0.5 <= g <= M + 2 for g in gaps), str([round(g, 1) for g in gaps]))
        escalation = [m for m in got if m["what"] == "escalation"]
        check("one escalation, to the second list", len(escalation) == 1 and escalation[0]["path"] == "/second" and
              K - 0.2 <= escalation[0]["t"] - raised <= K + 4, str(whats(got)))

        status, _ = request(host, "POST", "/alarms/ack", json.dumps({"all": True}))
        acked = time.monotonic()
        check("acknowledged", status == 200)
        time.sleep(2 * M + 1)
        late = [m for m in receiver.messages(acked + 1.5)]  # one queued just before may still be on its way
        check("no reminder after the acknowledgement", late == [], str(whats(late)))

        cleared = time.monotonic()
        check("the smoke clears", sim.ctl("smoke off 1") == "ok")
        wait_for("a clearing message", lambda: receiver.messages(cleared), 5)
        time.sleep(2)
        check("one clearing message", whats(receiver.messages(cleared)) == ["cleared"],
              str(whats(receiver.messages(cleared))))
    finally:
        poller.stop()
        host.stop()


def server_down(build, workdir, sim, receiver):
    host, client, poller = start(build, workdir, sim)
    try:
        receiver.down()
        raised = time.monotonic()
        sim.ctl("smoke on 1")
        # The first message fails again and again: after three attempts the
        # page's banner and the history say so.
        status = wait_for("the failure on /alarms/notify",
                          lambda: (lambda s: s if s.get("failing") else None)(
                              json.loads(request(host, "GET", "/alarms/notify")[1])), N + 8)
        if status:
            check("the banner names the server's answer", status["answer"] != "", json.dumps(status))
        events = json.loads(request(host, "GET", f"/history/events?from=0&to={2 ** 49}")[1])["events"]
        check("the history says the sending failed", any(e["text"].startswith("通知发送失败：") for e in events))
        time.sleep(max(0.0, raised + K + 1 - time.monotonic()))  # reminders and the escalation queue meanwhile
        receiver.up()
        back = time.monotonic()
        # Every message queued by now arrives within the longest pause (10 s).
        rows = outbox(workdir)
        wait_for("every queued message delivered", lambda: all(sent for _, sent in outbox(workdir)), 15)
        got = receiver.messages(back)
        check("the queued messages arrive once the server is back",
              {k for k, _ in rows} - {m["key"] for m in receiver.messages()} == set(), str(whats(got)))
        check("first, reminder and escalation among them",
              {"first", "reminder", "escalation@2"} <= set(whats(got)), str(whats(got)))
        status = wait_for("the banner gone", lambda: (lambda s: s if s.get("failing") == 0 else None)(
            json.loads(request(host, "GET", "/alarms/notify")[1])), 5)
        request(host, "POST", "/alarms/ack", json.dumps({"all": True}))
        cleared = time.monotonic()
        sim.ctl("smoke off 1")
        wait_for("the clearing message", lambda: "cleared" in whats(receiver.messages(cleared)), 5)
    finally:
        poller.stop()
        host.stop()


def killed_while_sending(build, workdir, sim, receiver):
    host, client, poller = start(build, workdir, sim)
    before = len(receiver.messages())
    try:
        receiver.hold = True
        sim.ctl("smoke on 1")
        if not receiver.held.wait(N + 5):
            check("a message on its way", False)
            return None
        held = receiver.messages()[-1]
        poller.stop()
        host.proc.kill()  # SIGKILL while the receiver holds the request open
        host.proc.wait()
    finally:
        receiver.release.set()
        poller.stop()
        host.stop()
    host, client, poller = start(build, workdir, sim)
    try:
        again = wait_for("the held message sent again after the restart",
                         lambda: [m for m in receiver.messages(held["t"] + 0.01) if m["key"] == held["key"]], 10)
        if again:
            check("with the same key", again[0]["what"] == held["what"] == "first", held["key"])
        time.sleep(M + 1)  # a reminder follows as usual
        got = receiver.messages()[before:]
        keys = [m["key"] for m in got]
        repeated = {k for k in keys if keys.count(k) > 1}
        check("only that message repeated", repeated == {held["key"]}, str(whats(got)))
        check("nothing else queued twice", whats(got).count("first") == 2 and "reminder" in whats(got),
              str(whats(got)))
        wait_for("nothing lost", lambda: all(sent for _, sent in outbox(workdir)), 10)
        request(host, "POST", "/alarms/ack", json.dumps({"all": True}))
        cleared = time.monotonic()
        sim.ctl("smoke off 1")
        wait_for("the clearing message", lambda: "cleared" in whats(receiver.messages(cleared)), 5)
    finally:
        poller.stop()
        host.stop()
    return held["key"]


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-notify-")
    receiver = Receiver(free_port())
    receiver.up()
    try:
        write_settings(work, receiver.port)
        with Sim(os.path.join(build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0") as sim:
            rules(build, work, sim, receiver)
            server_down(build, work, sim, receiver)
            held = killed_while_sending(build, work, sim, receiver)
        keys = [m["key"] for m in receiver.messages()]
        check("every message carries its key", all(keys))
        check("every message arrived once, but the one held when the program was killed",
              {k for k in keys if keys.count(k) > 1} == {held}, f"{len(keys)} messages")
        check("every message queued arrived", {k for k, _ in outbox(work)} == set(keys))
    finally:
        try:
            receiver.down()
        except Exception:
            pass
        shutil.rmtree(work, ignore_errors=True)
    print("FAILED: " + ", ".join(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
