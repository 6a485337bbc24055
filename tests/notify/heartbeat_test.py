#!/usr/bin/env python3
"""The heartbeat out with the real program, the simulator over loopback TCP
and a real HTTP receiver (python's http.server on loopback).

The program runs with --notify-minute-ms 300 and a heartbeat every minute:
a GET every 0.3 s while the station is healthy.

- GETs arrive at the period while the link is up and the cabinet answers.
- The simulator killed (SIGKILL): exactly one GET of the URL with /fail, and
  none after it for a good many periods.
- The simulator back on its port: the GETs come again at once, at the period.
- The receiver answering 503 for a while: the page's banner status and one
  history event say so, one more event when it takes them again.
- Over HTTPS, saved through the form's route: taken with the receiver's own
  certificate given, failing on it without (the certificate is checked).

    heartbeat_test.py BUILD_DIR
"""
import http.client
import http.server
import json
import os
import shutil
import sys
import tempfile
import ssl
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostlib import Host  # noqa: E402
from peers import make_certificate  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-网口"
MINUTE_MS = 300
PERIOD_S = MINUTE_MS / 1000.0  # every_min = 1
PATH = "/beat/abc"

failures = []


def check(what, ok, detail=""):
    print("ok  " if ok else "FAIL", what, detail, flush=True)
    if not ok:
        failures.append(what)


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    check(what, False, "(timed out)")
    return None


class Receiver:
    """Records every GET (time, path) and answers self.status."""

    def __init__(self, certificate=None):
        receiver = self
        self.got = []
        self.status = 200
        self.lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with receiver.lock:
                    receiver.got.append((time.monotonic(), self.path))
                    status = receiver.status
                self.send_response(status)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if certificate:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def since(self, t):
        with self.lock:
            return [(at, path) for at, path in self.got if at >= t]


def write_settings(workdir, receiver):
    settings = {"version": 1, "site_name": "测试站",
                "heartbeat": {"url": f"http://127.0.0.1:{receiver.port}{PATH}", "every_min": 1}}
    fd = os.open(os.path.join(workdir, "notify.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False)


def request(host, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
    conn.request("POST" if body else "GET", path, body=json.dumps(body) if body else None,
                 headers={"X-Tarnplc-Call": "1", "Cookie": host.cookie})
    response = conn.getresponse()
    text = response.read().decode("utf-8")
    conn.close()
    return json.loads(text)


def events(host, prefix):
    return [e["text"] for e in request(host, f"/history/events?from=0&to={2 ** 49}")["events"]
            if e["text"].startswith(prefix)]


def beats_at_the_period(receiver, what):
    """Three seconds of GETs: all of the URL itself, each a period apart."""
    start = time.monotonic()
    time.sleep(3.0)
    got = receiver.since(start)
    paths = {path for _, path in got}
    gaps = [b - a for (a, _), (b, _) in zip(got, got[1:])]
    check(f"{what}: GETs of the URL", paths == {PATH} and 4 <= len(got) <= 12, f"{len(got)} GETs, {paths}")
    # A busy machine may start a GET late, never early.
    check(f"{what}: a period apart", gaps and all(PERIOD_S - 0.1 <= g <= PERIOD_S + 0.5 for g in gaps),
          str([round(g, 2) for g in gaps]))


def main():
    build = sys.argv[1]
    sim_exe = os.path.join(build, "sim", "tarnplc-sim")
    work = tempfile.mkdtemp(prefix="tarnplc-heartbeat-")
    receiver = Receiver()
    sim = host = None
    try:
        write_settings(work, receiver)
        sim = Sim(sim_exe, tcp="127.0.0.1:0")
        port = sim.port
        host = Host(os.path.join(build, "src", "host", "tarnplc"), work, modbus_port=port,
                    extra=["--notify-minute-ms", str(MINUTE_MS)])
        client = host.client(timeout=10)
        reply = json.loads(client.call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
        check("the TCP link opens", reply.get("res") == "success", str(reply))
        # The page shows cabinet 1 once; the scan keeps polling it.
        client.call({"cmd": "get_data", "protocol": PROTOCOL, "slave_id": 1})
        beats_at_the_period(receiver, "healthy")

        sim.kill()  # SIGKILL: the PLC gone from the line
        killed = time.monotonic()
        wait_for("a GET of the /fail URL", lambda: [p for _, p in receiver.since(killed) if p != PATH], 20)
        time.sleep(10 * PERIOD_S)
        got = receiver.since(killed)
        fails = [p for _, p in got if p == PATH + "/fail"]
        check("exactly one /fail and nothing after it", len(fails) == 1 and got[-1][1] == PATH + "/fail",
              str([p for _, p in got]))

        sim = Sim(sim_exe, tcp=f"127.0.0.1:{port}")
        back = time.monotonic()
        first = wait_for("GETs again once the simulator is back", lambda: receiver.since(back), 20)
        if first:
            check("the first GET after is of the URL itself", first[0][1] == PATH, first[0][1])
        beats_at_the_period(receiver, "healthy again")

        receiver.status = 503
        status = wait_for("the failing heartbeat on /alarms/notify",
                          lambda: (lambda s: s if s.get("failing") else None)(request(host, "/alarms/notify")), 5)
        if status:
            check("the banner names the heartbeat's answer",
                  status["failing"] == 1 and status["answer"].startswith("心跳：") and "503" in status["answer"],
                  json.dumps(status, ensure_ascii=False))
        time.sleep(5 * PERIOD_S)
        receiver.status = 200
        wait_for("the banner gone once the receiver takes them",
                 lambda: request(host, "/alarms/notify").get("failing") == 0, 5)
        wait_for("the history told", lambda: events(host, "心跳发送恢复"), 5)
        failed = events(host, "心跳发送失败：")
        check("one event when the GETs began to fail, one when they work again",
              len(failed) == 1 and "503" in failed[0] and len(events(host, "心跳发送恢复")) == 1,
              str(events(host, "心跳")))

        cert = make_certificate(work)
        secure = Receiver(cert)
        try:
            url = f"https://127.0.0.1:{secure.port}{PATH}"
            saved = time.monotonic()
            reply = request(host, "/notify/settings", {"heartbeat": {"url": url, "every_min": "1", "ca_file": cert[0]}})
            check("the form saves the heartbeat", reply.get("heartbeat", {}).get("url") == url, str(reply.get("heartbeat")))
            wait_for("GETs over HTTPS with the receiver's certificate trusted", lambda: secure.since(saved), 5)
            request(host, "/notify/settings", {"heartbeat": {"url": url, "ca_file": ""}})
            status = wait_for("a failure without it", lambda: (lambda s: s if s.get("failing") else None)(
                request(host, "/alarms/notify")), 5)
            if status:
                check("the certificate named", "certificate" in status["answer"].lower(), status["answer"])
        finally:
            secure.stop()
    finally:
        if host:
            host.stop()
        if sim:
            sim.stop()
        receiver.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("FAILED: " + ", ".join(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
