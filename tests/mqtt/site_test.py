#!/usr/bin/env python3
"""The site against real stations: Debian's mosquitto on loopback, two
stations each scanning a simulator and publishing, and `tarnplc --site`
reading them. Its board shows both stations and their cabinets with values
and lamps; smoke reaches the board within 2 s of the station's state; a
killed station goes offline within 1.5 times the keep-alive. Silencing and
acknowledging from the site: by role (a viewer silences, an operator
acknowledges), as a command a paho subscriber sees, sealed (HMAC checked here)
in the account's name, taken by the station, whose history names the account;
refused without a key or a broker. The station's
routes are not a site's; a site without a broker does not start.

    site_test.py TARNPLC_SIM TARNPLC
"""
import hashlib
import hmac
import http.client
import json
import os
import re
import shutil
import signal
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from brokerlib import Broker, Subscriber  # noqa: E402
from hostcheck import Addresses, check, report, stop, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402
from publish_test import KEEPALIVE_S, show_cabinet, write_settings  # noqa: E402

KEY = "5f" * 32
HERE_ACCOUNT = "本机"


class Page:
    """A browser with its cookies: plain HTTP to the site's window, or HTTPS
    (its own certificate, not checked) to the listener where accounts log in."""

    def __init__(self, port, tls):
        self.port, self.tls, self.cookies = port, tls, {}

    def request(self, method, path, body=None, headers=None, call=True):
        if self.tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30, context=context)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        sent = dict(headers or {})
        if self.cookies:
            sent["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        if call:
            sent["X-Tarnplc-Call"] = "1"
        conn.request(method, path, body=body.encode() if isinstance(body, str) else body, headers=sent)
        response = conn.getresponse()
        for name, value in response.getheaders():
            if name.lower() == "set-cookie":
                key, _, val = value.split(";")[0].partition("=")
                self.cookies[key.strip()] = val
        content = response.read().decode("utf-8", "replace")
        conn.close()
        return response.status, content

    def board(self, since=0):
        status, text = self.request("GET", f"/site/board?since={since}")
        return json.loads(text) if status == 200 else None

    def post(self, path, body):
        """(status, answer object or the text)."""
        status, text = self.request("POST", path, body if isinstance(body, str) else json.dumps(body))
        try:
            return status, json.loads(text)
        except ValueError:
            return status, text


class Site:
    """tarnplc --site with other machines allowed on 127.0.0.1 over HTTPS:
    `window` the page the run's key opens, `login(name)` an account's."""

    def __init__(self, program, work, url, remote=True):
        args = [program, "--site", "--no-browser", "--loopback-only", "--workdir", work, "--mqtt", url]
        if remote:
            args += ["--allow-remote", "--listen", "127.0.0.1:0"]
        self.err = open(os.path.join(work, "stderr"), "w")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.err,
                                     text=True)
        lines = [self.proc.stdout.readline().strip() for _ in range(3 if remote else 1)]
        if remote:
            said = Addresses(lines, "127.0.0.1")
            ok, window_port, key, self.port = said.ok, getattr(said, "station_port", 0), getattr(said, "key", ""), \
                getattr(said, "port", 0)
        else:
            match = re.fullmatch(r"open http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+)", lines[0])
            ok, window_port, key = bool(match), match and int(match.group(1)), match and match.group(2)
        if not ok:
            self.stop()
            raise RuntimeError(f"no address lines from the site: {lines!r}")
        self.window = Page(window_port, tls=False)
        status, _ = self.window.request("GET", "/?key=" + key, call=False)
        check("the site's window takes the run's key", status == 303, status)

    def login(self, name):
        page = Page(self.port, tls=True)
        form = urllib.parse.urlencode({"name": name, "password": name + "-pass"})
        status, _ = page.request("POST", "/login", form, {"Content-Type": "application/x-www-form-urlencoded"},
                                 call=False)
        check(f"{name} logs in to the site", status == 303 and page.cookies, status)
        return page

    def stop(self):
        stop(self.proc, signal.SIGTERM, 20)
        self.proc.stdout.close()
        self.err.close()


def station(board, name):
    for s in (board or {}).get("stations", []):
        if s["station"] == name:
            return s
    return None


def cabinet(board, name, link="tcp", number=1):
    s = station(board, name)
    for c in (s or {}).get("cabinets", []):
        if c["link"] == link and c["cabinet"] == number:
            return c
    return None


def lamp(board, name):
    c = cabinet(board, name)
    return c and c["lamp"]


def sealed(payload, station_name, key=KEY):
    """Whether a command's mac is the HMAC-SHA256 of its fields under `key`."""
    c = json.loads(payload)
    target = "-" if c["action"] == "silence" else "all" if c.get("all") else str(c["id"])
    text = "\n".join(["tarnplc-command-v1", station_name, c["action"], target, c["account"], str(c["time"]),
                      c["nonce"]])
    mac = hmac.new(key.encode(), text.encode("utf-8"), hashlib.sha256).hexdigest()
    return re.fullmatch(r"[0-9a-f]{32}", c["nonce"]) is not None and hmac.compare_digest(mac, c["mac"])


def commands_since(sub, since):
    return [(m[1], json.loads(m[2])) for m in sub.messages if m[1].endswith("/command") and m[0] >= since]


def add_account(program, work, name, role):
    result = subprocess.run([program, "--workdir", work, "--user", "add", name, "--role", role],
                            input=name + "-pass\n", capture_output=True, text=True, timeout=60)
    check(f"--user add {name}", result.returncode == 0, result.stderr)


def no_broker(program, folder):
    """Without a broker's URL the site says so and does not start."""
    work = os.path.join(folder, "nobroker")
    os.mkdir(work)
    result = subprocess.run([program, "--site", "--no-browser", "--loopback-only", "--workdir", work],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    check("no broker: the site does not start", result.returncode == 2 and "no broker" in result.stderr
          and "--mqtt" in result.stderr, (result.returncode, result.stderr))


def run(program, sims, folder):
    broker = Broker(folder)
    url = f"mqtt://127.0.0.1:{broker.port}"
    hosts = {}
    site = None
    sub = Subscriber(broker.port, topic="tarnplc/#")
    try:
        for name, sim in zip(("st1", "st2"), sims):
            work = os.path.join(folder, name)
            os.mkdir(work)
            write_settings(work, station=name, command_key=KEY)
            hosts[name] = Host(program, work, modbus_port=sim.port, extra=["--mqtt", url])
            show_cabinet(hosts[name])

        work = os.path.join(folder, "site")
        os.mkdir(work)
        # The URL on the command line goes before the file's.
        write_settings(work, url="mqtt://127.0.0.1:1", station="", command_key=KEY)
        add_account(program, work, "vera", "viewer")
        add_account(program, work, "otto", "operator")
        site = Site(program, work, url)
        window, vera, otto = site.window, site.login("vera"), site.login("otto")

        # Both stations and their cabinets, with values and lamps.
        def both_normal():
            b = window.board()
            return b if all(station(b, n) and station(b, n)["status"] == "online" and lamp(b, n) == "normal"
                            for n in ("st1", "st2")) else None
        board = wait_for(both_normal, 20)
        check("both stations online, their cabinets normal", board, window.board())
        if not board:
            return
        check("the board in full", board["full"] is True, board)
        for name in ("st1", "st2"):
            s, c = station(board, name), cabinet(board, name)
            check(f"{name}: its version", s["version"] and s["remote"] is None, s)
            check(f"{name}: the cabinet's values", isinstance(c["state"]["temperature"], (int, float))
                  and isinstance(c["state"]["humidity"], (int, float)) and c["state"]["smoke"] is False, c)
        check("an account's session reads the board", station(vera.board(), "st2"))
        check("only what changed since a version", window.board(board["version"])["full"] is False)

        # What a site does not serve, and what it asks of a request.
        for path in ("/watch", "/alarms", "/history/status", "/links"):
            check(f"no {path} on a site", window.request("GET", path)[0] == 404)
        check("no /call on a site", window.request("POST", "/call", '{"cmd":"read_menu"}')[0] == 404)
        check("the board needs the call header", window.request("GET", "/site/board", call=False)[0] == 403)
        check("the board needs a caller", Page(window.port, tls=False).request("GET", "/site/board")[0] == 403)
        check("a since that is no number", window.request("GET", "/site/board?since=x")[0] == 400)

        # Smoke in st1's cabinet: on the board within 2 s of the station's state.
        state_topic = "tarnplc/st1/tcp/1/state"
        t = time.monotonic()
        sims[0].ctl("smoke on")
        smoke_state = sub.wait(state_topic, lambda p: json.loads(p).get("smoke") is True, 15, t)
        shown = wait_for(lambda: lamp(window.board(), "st1") == "smoke" and time.monotonic(), 15, every=0.05)
        check("smoke published by the station", smoke_state)
        check("smoke on the board", shown)
        if smoke_state and shown:
            print(f"smoke on the board {shown - smoke_state[0]:.2f} s after the station's state", flush=True)
            check("smoke on the board within 2 s of the station's state", shown - smoke_state[0] <= 2.0)
        raised = wait_for(lambda: [a for a in cabinet(window.board(), "st1")["alarms"]
                                   if a["kind"] == "smoke" and a["state"] == "active_unacked"], 15)
        check("the smoke alarm on the board", raised, cabinet(window.board(), "st1"))
        check("st2 stays normal", lamp(window.board(), "st2") == "normal")
        alarm_id = raised[0]["id"] if raised else 1

        # Who may do what: a viewer silences, only an operator acknowledges;
        # a silence of all goes to the stations sounding (st1 alone).
        t = time.monotonic()
        check("the window silences every sounding station", window.post("/site/silence", {}) == (200, {"sent": 1}))
        check("a viewer may not acknowledge",
              vera.post("/site/ack", {"station": "st1", "id": alarm_id})[0] == 403)
        check("a viewer silences", vera.post("/site/silence", {"station": "st1"}) == (200, {"sent": 1}))
        check("an operator acknowledges",
              otto.post("/site/ack", {"station": "st1", "id": alarm_id}) == (200, {"sent": 1}))
        check("an acknowledgement of all", otto.post("/site/ack", {"all": True})[0] == 200)
        wait_for(lambda: len(commands_since(sub, t)) >= 3, 5)
        time.sleep(0.5)
        got = commands_since(sub, t)
        expected = [("silence", HERE_ACCOUNT, None), ("silence", "vera", None), ("ack", "otto", alarm_id)]
        check("the commands on st1's topic, in order",
              [(c["action"], c["account"], c.get("id")) for _, c in got[:3]] == expected, got)
        check("only st1 is commanded", all(topic == "tarnplc/st1/command" for topic, _ in got), got)
        for topic, c in got:
            check(f"{c['action']} by {c['account']} sealed with the key", sealed(json.dumps(c), "st1"), c)
            check(f"{c['action']} by {c['account']} sealed now", abs(c["time"] - time.time()) <= 5, c)
        check("not retained", all(not m[4] for m in sub.messages if m[1].endswith("/command")))

        # The station takes them: the alarm silenced and acknowledged in
        # otto's name, which its history keeps and its alarms topic brings
        # back to the board.
        acked = wait_for(lambda: [a for a in cabinet(window.board(), "st1")["alarms"]
                                  if a["id"] == alarm_id and a["acknowledged_by"] == "otto（站点）"
                                  and a["state"] == "active_acked" and not a["sounding"]], 10)
        check("on the board: acknowledged by otto（站点）, silent", acked, cabinet(window.board(), "st1"))
        with sqlite3.connect(f"file:{os.path.join(folder, 'st1', 'history.db')}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT acked_by FROM alarms WHERE id = ?", (alarm_id,)).fetchall()
        check("the station's history names otto（站点）", rows == [("otto（站点）",)], rows)

        for body in ("", "[]", '{"station":1,"all":true}', '{"station":"st1"}', '{"id":1}',
                     '{"station":"st1","id":"1"}', '{"station":"st1","id":0}'):
            check(f"ack with body {body!r}: 400", otto.post("/site/ack", body)[0] == 400)
        for body in ("", "[]", '{"station":7}'):
            check(f"silence with body {body!r}: 400", vera.post("/site/silence", body)[0] == 400)
        check("a station not on the board: 404", otto.post("/site/ack", {"station": "st9", "all": True})[0] == 404)

        # A killed station: offline, and its lamps with it, within 1.5 x keep-alive.
        killed = time.monotonic()
        os.kill(hosts["st2"].pid, signal.SIGKILL)
        hosts.pop("st2").stop()
        offline = wait_for(lambda: (lambda b: station(b, "st2")["status"] == "offline" and lamp(b, "st2") == "offline"
                                    and time.monotonic())(window.board()), 15, every=0.1)
        check("the killed station offline on the board", offline)
        if offline:
            print(f"offline on the board {offline - killed:.2f} s after the kill", flush=True)
            check("offline within 1.5 x keep-alive", offline - killed <= 1.5 * KEEPALIVE_S + 0.5, offline - killed)

        # Without the broker nothing can be sent: said at once.
        broker.stop()
        refused = wait_for(lambda: (lambda r: r if r[0] == 503 else None)(vera.post("/site/silence", {})), 10)
        check("no broker: 503 with the reason", refused and "broker" in refused[1], refused)
        broker.start()
        site.stop()

        # Without a key nothing is sent either.
        work = os.path.join(folder, "site-nokey")
        os.mkdir(work)
        write_settings(work, station="")
        site = Site(program, work, url, remote=False)
        wait_for(lambda: station(site.window.board(), "st1"), 15)
        refused = site.window.post("/site/silence", {"station": "st1"})
        check("no key: 503 with the reason", refused[0] == 503 and "command_key" in refused[1], refused)
    finally:
        sub.close()
        if site:
            site.stop()
        for host in hosts.values():
            host.stop()
        broker.stop()


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="tarnplc-site-")
    sims = [Sim(sim_exe, tcp="127.0.0.1:0", devices=1) for _ in range(2)]
    try:
        no_broker(program, folder)
        run(program, sims, folder)
    finally:
        for sim in sims:
            sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
