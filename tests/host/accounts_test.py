#!/usr/bin/env python3
"""Accounts against the real program: added on its command line with the
password on standard input, logged in from "other machines" (other loopback
addresses) over HTTPS as the page does, each role held to its commands with
the frames that reach the PLC counted on the way, the login's lockout and
slow-down (wrong passwords sent at once included), a name that is no account
answered as slowly as a wrong password, logout, idle sessions (under libfaketime), and who did what in the
history. The station's every right comes by its own plain-HTTP page on
127.0.0.1, the one the `open` line hands the run's key to.

usage: accounts_test.py [--windows] SIM PROGRAM [ARGS...]
SIM is the simulator's command, PROGRAM ARGS the program's ("wine
tarnplc.exe"). --windows skips what a Windows program under Wine cannot show
(file modes, libfaketime)."""
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import stat
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from hostcheck import Addresses, check, report, stop

args = sys.argv[1:]
WINDOWS = "--windows" in args
args = [a for a in args if a != "--windows"]
SIM = args[0].split()
PROGRAM = args[1:]
START_TIMEOUT = 60 if WINDOWS else 15
REMOTE = "127.0.0.2"
TCP = "RK-PLC-网口"

# The least role of each command (the program's command table).
VIEWER = ["read_menu", "get_data", "temp_read", "tmr_read"]
OPERATOR = ["beep", "estop", "autostart", "autostop", "setmode_auto", "setmode_manual", "set_tmren",
            "set_tmrdis", "tmr_wday_up", "tmr_wday_down", "coil_write", "rtc_set", "temp_write", "tmr_write"]
ADMIN = ["write_menu", "com_open", "com_close", "tcp_connect", "tcp_disconnect", "com_find"]


def command(name):
    """A whole command text of that name, aimed at the simulated cabinet."""
    return {"cmd": name, "protocol": TCP, "slave_id": 1, "ip": "127.0.0.1", "com_port": "COM9",
            "coil_num": 0, "coil_val": 1, "val": 0}


class FrameCounter:
    """A Modbus TCP proxy in front of the simulator that counts the request
    frames the program sends."""

    def __init__(self, target_port):
        self.target = target_port
        self.frames = 0
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self._requests, args=(client, server), daemon=True).start()
            threading.Thread(target=self._pipe, args=(server, client), daemon=True).start()

    def _requests(self, src, dst):
        pending = b""
        while True:
            try:
                data = src.recv(4096)
            except OSError:
                data = b""
            if not data:
                dst.close()
                return
            pending += data
            while len(pending) >= 6 and len(pending) >= 6 + int.from_bytes(pending[4:6], "big"):
                size = 6 + int.from_bytes(pending[4:6], "big")
                pending = pending[size:]
                with self.lock:
                    self.frames += 1
            dst.sendall(data)

    def _pipe(self, src, dst):
        while True:
            try:
                data = src.recv(4096)
            except OSError:
                data = b""
            if not data:
                dst.close()
                return
            dst.sendall(data)

    def count(self):
        with self.lock:
            return self.frames


class Page:
    """A browser at `source` with its cookies: by default on another machine
    (a source address of its own) at the remote listener, over https without
    checking the self-signed certificate."""

    def __init__(self, port, source, host=REMOTE, tls=True):
        self.port = port
        self.source = source
        self.host = host
        self.tls = tls
        self.cookies = {}

    def request(self, method, path, body=None, headers=None, call=False):
        """(status, headers dict (lower-case names, Set-Cookie as a list), body bytes)."""
        if self.tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            conn = http.client.HTTPSConnection(self.host, self.port, timeout=30, context=context,
                                               source_address=(self.source, 0))
        else:
            conn = http.client.HTTPConnection(self.host, self.port, timeout=30, source_address=(self.source, 0))
        sent = dict(headers or {})
        if self.cookies:
            sent["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        if call:
            sent["X-Tarnplc-Call"] = "1"
        data = body.encode("utf-8") if isinstance(body, str) else body
        conn.request(method, path, body=data, headers=sent)
        response = conn.getresponse()
        got = {}
        for name, value in response.getheaders():
            if name.lower() == "set-cookie":
                got.setdefault("set-cookie", []).append(value)
                pair = value.split(";")[0]
                key, _, val = pair.partition("=")
                if val:
                    self.cookies[key.strip()] = val
                else:
                    self.cookies.pop(key.strip(), None)
            else:
                got[name.lower()] = value
        content = response.read()
        conn.close()
        return response.status, got, content

    def login(self, name, password):
        form = urllib.parse.urlencode({"name": name, "password": password})
        return self.request("POST", "/login", form, {"Content-Type": "application/x-www-form-urlencoded"})

    def call(self, cmd):
        """(HTTP status, answer object or None)."""
        status, _, body = self.request("POST", "/call", json.dumps(cmd, ensure_ascii=False),
                                       {"Content-Type": "text/plain; charset=utf-8"}, call=True)
        return status, (json.loads(body) if status == 200 else None)


def add_account(work, name, role, password):
    result = subprocess.run(PROGRAM + ["--workdir", work, "--user", "add", name, "--role", role],
                            input=password + "\n", capture_output=True, text=True, timeout=120)
    check(f"--user add {name}", result.returncode == 0, result.stderr)


class Program:
    """The program with other machines allowed: the station's page on
    loopback (`station_port`, the run's `key`), the remote listener at
    REMOTE over https (`port`)."""

    def __init__(self, work, modbus_port, env=None):
        self.proc = subprocess.Popen(
            PROGRAM + ["--no-browser", "--loopback-only", "--workdir", work, "--modbus-port", str(modbus_port),
                       "--allow-remote", "--listen", f"{REMOTE}:0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env={**os.environ, **(env or {})})
        lines = [self.proc.stdout.readline().strip() for _ in range(3)]
        said = Addresses(lines, REMOTE)
        if not said.ok:
            self.stop()
            raise RuntimeError(f"no address lines: {lines!r}")
        self.station_port, self.key, self.port = said.station_port, said.key, said.port

    def station(self):
        """The station's own window: the key handed over as a cookie."""
        page = Page(self.station_port, "127.0.0.1", host="127.0.0.1", tls=False)
        status, _, _ = page.request("GET", "/?key=" + self.key)
        check("key hand-over", status == 303, str(status))
        return page

    def stop(self):
        stop(self.proc, signal.SIGINT if WINDOWS else signal.SIGTERM, 20)


def cookie_of(headers, prefix):
    for value in headers.get("set-cookie", []):
        if value.startswith(prefix):
            return value
    return ""


def roles_and_history(work, sim_port):
    counter = FrameCounter(sim_port)
    program = Program(work, counter.port)
    try:
        station = program.station()
        status, answer = station.call(command("tcp_connect"))
        check("the station opens the link", status == 200 and '"success"' in (answer["reply"] or ""), str(answer))

        # The run's key opens nothing where other machines log in.
        stranger = Page(program.port, "127.0.0.9")
        status, headers, _ = stranger.request("GET", "/?key=" + program.key)
        check("the remote listener takes no key", status == 403 and not headers.get("set-cookie"), str(status))
        # Nobody's page goes to the login.
        status, headers, _ = stranger.request("GET", "/")
        check("a stranger is sent to the login", status == 303 and headers.get("location") == "/login", str(status))
        # A page opened from a message comes back after the login; one no
        # account may open does not send there.
        status, headers, _ = stranger.request("GET", "/alarms/view")
        check("a stranger's alarm view goes to the login and back",
              status == 303 and headers.get("location") == "/login?to=%2Falarms%2Fview", f"{status} {headers}")
        status, headers, _ = stranger.request("GET", "/notify")
        check("the station's own form is refused, no login offered", status == 403, f"{status} {headers}")
        status, _, body = stranger.request("GET", "/login")
        check("the login page is in the page's language", status == 200 and "密码".encode() in body, str(status))
        status, _ = stranger.call(command("get_data"))
        check("a stranger's call is refused", status == 403, str(status))

        pages = {}
        for name, source in (("vera", "127.0.0.21"), ("otto", "127.0.0.22"), ("ada", "127.0.0.23")):
            page = Page(program.port, source)
            status, headers, _ = page.login(name, name + "-pass")
            session = cookie_of(headers, f"tarnplc_session_{program.port}=")
            check(f"{name} logs in", status == 303 and headers.get("location") == "/" and session, str(headers))
            attributes = [a.strip() for a in session.split(";")[1:]]
            for attribute in ("HttpOnly", "Secure", "SameSite=Strict", "Path=/"):
                check(f"session cookie has {attribute}", attribute in attributes, session)
            pages[name] = page

        # What each role may not do is refused, and nothing reaches the line.
        for name, refused in (("vera", OPERATOR + ADMIN), ("otto", ADMIN), ("ada", [])):
            before = counter.count()
            for cmd in refused:
                status, answer = pages[name].call(command(cmd))
                check(f"{cmd} as {name} refused", status == 200 and answer.get("refused") and
                      answer["reply"] is None and answer["notices"], f"{status} {answer}")
            check(f"no frame from {name}'s refused commands", counter.count() == before,
                  f"{counter.count() - before} frames")
        # What the role covers runs: the live status for a viewer, an output
        # for an operator.
        for name, cmd in (("vera", "get_data"), ("otto", "coil_write"), ("ada", "coil_write")):
            before = counter.count()
            status, answer = pages[name].call(command(cmd))
            check(f"{cmd} as {name} runs", status == 200 and "refused" not in answer and answer["reply"],
                  f"{status} {answer}")
            check(f"{cmd} as {name} reaches the line", counter.count() > before)

        # Routes: the history and the watch for anyone logged in; the
        # station's windows for the station alone.
        status, _, _ = pages["vera"].request("GET", "/watch", call=True)
        check("a viewer sees the watch", status == 200, str(status))
        status, _, _ = pages["vera"].request("GET", "/history")
        check("a viewer sees the history page", status == 200, str(status))
        status, _, body = pages["ada"].request("GET", "/account", call=True)
        check("the page knows its account", status == 200 and json.loads(body) == {"account": "ada", "role": "admin"},
              body)
        for name in ("vera", "ada"):
            status, _, _ = pages[name].request("POST", "/window/history", call=True)
            check(f"/window/history refused to {name}", status == 403, str(status))
        # The alarms: a viewer reads them and silences the sound; only an
        # operator acknowledges.
        status, _, _ = pages["vera"].request("GET", "/alarms", call=True)
        check("a viewer reads the alarms", status == 200, str(status))
        status, _, _ = pages["vera"].request("POST", "/alarms/silence", call=True)
        check("a viewer silences", status == 200, str(status))
        status, _, _ = pages["vera"].request("POST", "/alarms/ack", '{"all":true}', call=True)
        check("a viewer may not acknowledge", status == 403, str(status))
        status, _, _ = pages["otto"].request("POST", "/alarms/ack", '{"all":true}', call=True)
        check("an operator acknowledges", status == 200, str(status))

        # Who did what: the account and its address, or the station (本机).
        time.sleep(1.5)  # the history commits about once a second
        now = int(time.time() * 1000)
        status, _, body = pages["vera"].request("GET", f"/history/events.csv?from={now - 600000}&to={now + 60000}")
        lines = body.decode("utf-8-sig").splitlines()
        check("the events CSV names account and address", lines and lines[0] == "时间,类别,设备,内容,账户,地址",
              repr(lines[:1]))
        check("otto's output is his, from his address",
              any(line.endswith(",otto,127.0.0.22") and "第一路启动" in line for line in lines), repr(lines))
        check("the station's link is the station's",
              any(line.endswith(",,本机") and "网口连接" in line for line in lines), repr(lines))
        check("the silence names the viewer", any("消音（vera）" in line for line in lines), repr(lines))

        # Logout ends the session at once.
        status, headers, _ = pages["otto"].request("POST", "/logout")
        check("logout sends to the login", status == 303 and headers.get("location") == "/login", str(status))
        status, answer = pages["otto"].call(command("get_data"))
        check("no calls after logout", status == 403, str(status))

        # A removed account's session ends with it.
        result = subprocess.run(PROGRAM + ["--workdir", work, "--user", "remove", "vera"], capture_output=True,
                                text=True, timeout=60)
        check("--user remove", result.returncode == 0, result.stderr)
        status, _ = pages["vera"].call(command("get_data"))
        check("a removed account's session has ended", status == 401, str(status))
    finally:
        program.stop()


def logout_keeps_no_session(work, sim_port):
    """The session cookie a logged-out browser still holds opens nothing."""
    program = Program(work, sim_port)
    try:
        page = Page(program.port, "127.0.0.31")
        page.login("ada", "ada-pass")
        kept = dict(page.cookies)
        status, headers, _ = page.request("POST", "/logout")
        cleared = cookie_of(headers, f"tarnplc_session_{program.port}=")
        check("logout clears the cookie", "Max-Age=0" in cleared, cleared)
        page.cookies = kept
        status, _ = page.call(command("get_data"))
        check("the old session cookie is refused", status == 401, str(status))
    finally:
        program.stop()


def lockout_and_slow_down(work, sim_port):
    program = Program(work, sim_port)
    try:
        name = f"tarnplc_session_{program.port}="
        # Five wrong passwords from five machines lock the account...
        for i in range(5):
            status, headers, _ = Page(program.port, f"127.0.0.{40 + i}").login("ada", "wrong")
            check("a wrong password goes back to the login", headers.get("location") == "/login?e=wrong",
                  str(headers))
        # ...against the right password too, from a machine that never failed.
        status, headers, _ = Page(program.port, "127.0.0.50").login("ada", "ada-pass")
        check("the lock holds against the right password",
              headers.get("location", "").startswith("/login?e=locked") and not cookie_of(headers, name),
              str(headers))
        # An address that failed waits, whatever it tries, twice as long
        # after each failure; the others do not.
        slow = Page(program.port, "127.0.0.45")
        slow.login("otto", "wrong")
        time.sleep(1.2)
        status, headers, _ = slow.login("otto", "wrong")
        check("the second failure after the wait is a failure", headers.get("location") == "/login?e=wrong",
              str(headers))
        status, headers, _ = slow.login("otto", "otto-pass")
        check("an address that failed waits", headers.get("location") == "/login?e=wait&s=2"
              and not cookie_of(headers, name), str(headers))
        status, headers, _ = Page(program.port, "127.0.0.51").login("otto", "otto-pass")
        check("another address is not held up", cookie_of(headers, name), str(headers))
    finally:
        program.stop()


def logins_at_once(work, sim_port):
    """Sixteen wrong passwords sent at once: each counts before its check, so
    no more are checked than it takes to lock the account (five, from
    sixteen machines), or to make a machine wait (one, and another only once
    its wait is over: a slow machine may not send all sixteen within the
    first second); the others are refused at once. The lock holds after."""
    program = Program(work, sim_port)
    try:
        for what, name, sources, checked, refused in (
                ("from sixteen machines", "ada", [f"127.0.0.{100 + i}" for i in range(16)], 5, "/login?e=locked"),
                ("from one machine", "otto", ["127.0.0.130"] * 16, 1, "/login?e=wait")):
            one_machine = len(set(sources)) == 1
            start = threading.Barrier(len(sources))
            answers = []

            def attempt(source):
                page = Page(program.port, source)
                start.wait()
                _, headers, _ = page.login(name, "wrong")
                answers.append(headers.get("location", ""))
                if answers[-1] == "/login?e=wrong":
                    checked_at.append(time.monotonic())
            checked_at = []
            threads = [threading.Thread(target=attempt, args=(source,)) for source in sources]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            checked_at.sort()
            # A check after the first only once the machine's wait (1 s) is over.
            late = [b - a for a, b in zip(checked_at, checked_at[1:])]
            checked_here = 1 + sum(gap < 0.9 for gap in late) if one_machine else len(checked_at)
            check(f"16 wrong passwords at once {what}: {checked} checked", checked_here == checked,
                  f"{answers} gaps {late}")
            check(f"the others {what} refused at once",
                  len(answers) == 16 and all(a == "/login?e=wrong" or a.startswith(refused) for a in answers),
                  str(answers))
        status, headers, _ = Page(program.port, "127.0.0.131").login("ada", "ada-pass")
        check("the account is locked after them", headers.get("location", "").startswith("/login?e=locked"),
              str(headers))
    finally:
        program.stop()


def unknown_names_take_as_long(work, sim_port):
    """A wrong password takes as long for a name that is no account as for
    one that is (medians within 20 %), so timing tells no one which names
    exist. Each try from a machine of its own, no account locked."""
    program = Program(work, sim_port)
    took = {"account": [], "no account": []}
    try:
        # Five tries for each account: the fifth is still checked.
        for i in range(15):
            for n, (kind, name) in enumerate((("account", ("vera", "otto", "ada")[i % 3]),
                                              ("no account", f"nobody{i}"))):
                page = Page(program.port, f"127.0.1.{10 + 2 * i + n}")
                begin = time.monotonic()
                _, headers, _ = page.login(name, "wrong")
                took[kind].append(time.monotonic() - begin)
                check(f"{name} refused as wrong", headers.get("location") == "/login?e=wrong", str(headers))
    finally:
        program.stop()
    known, unknown = statistics.median(took["account"]), statistics.median(took["no account"])
    check("a name that is no account takes as long as an account", abs(unknown - known) <= 0.2 * known,
          f"medians {known * 1000:.0f} ms and {unknown * 1000:.0f} ms")


def libfaketime():
    import glob
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not found:
        raise SystemExit("libfaketime.so.1 not found: install the faketime package (scripts/setup.sh)")
    return found[0]


def idle_session_ends(work, sim_port):
    """Under libfaketime, both clocks 11 h then 13 h ahead: a session used
    within 12 h lives on, one unused for 12 h ends."""
    offset_file = os.path.join(work, "faketime.rc")

    def set_offset(seconds):
        with open(offset_file + ".new", "w") as f:
            f.write(f"{seconds:+d}\n")
        os.replace(offset_file + ".new", offset_file)

    set_offset(0)
    env = {"LD_PRELOAD": libfaketime(), "FAKETIME_TIMESTAMP_FILE": offset_file, "FAKETIME_NO_CACHE": "1"}
    program = Program(work, sim_port, env=env)
    try:
        used, idle = Page(program.port, "127.0.0.61"), Page(program.port, "127.0.0.62")
        for page in (used, idle):
            status, headers, _ = page.login("otto", "otto-pass")
            check("login under libfaketime", headers.get("location") == "/", str(headers))
        set_offset(11 * 3600)
        status, _ = used.call(command("read_menu"))
        check("a session used within 12 h lives", status == 200, str(status))
        set_offset(23 * 3600 + 60)
        status, _ = used.call(command("read_menu"))
        check("a session used 12 h ago has ended", status == 401, str(status))
        status, _ = idle.call(command("read_menu"))
        check("a session idle for 23 h has ended", status == 401, str(status))
    finally:
        program.stop()


def main():
    tmp = tempfile.mkdtemp(prefix="tarnplc-accounts-")
    sim = subprocess.Popen(SIM + ["--family", "rk", "--tcp", "127.0.0.1:0"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = sim.stdout.readline()
        sim_port = int(line.rsplit(":", 1)[1]) if line.startswith("ready tcp ") else 0
        check("simulator ready", sim_port > 0, line)
        work = os.path.join(tmp, "work")
        os.mkdir(work)

        # No account: other machines could reach nothing, so it does not start.
        result = subprocess.run(PROGRAM + ["--no-browser", "--loopback-only", "--workdir", work, "--allow-remote",
                                           "--listen", f"{REMOTE}:0"], capture_output=True, text=True,
                                timeout=START_TIMEOUT)
        check("no account, no start", result.returncode != 0 and "--user add" in result.stderr,
              f"{result.returncode} {result.stderr!r}")

        for name, role in (("vera", "viewer"), ("otto", "operator"), ("ada", "admin")):
            add_account(work, name, role, name + "-pass")
        listed = subprocess.run(PROGRAM + ["--workdir", work, "--user", "list"], capture_output=True, text=True,
                                timeout=60).stdout
        check("--user list", listed.splitlines() == ["vera viewer", "otto operator", "ada admin"], repr(listed))
        with open(os.path.join(work, "accounts"), encoding="utf-8") as f:
            text = f.read()
        check("the file keeps argon2id hashes", text.count("$argon2id$v=19$") == 3, text)
        check("the file keeps no password", "-pass" not in text)
        if not WINDOWS:
            mode = stat.S_IMODE(os.stat(os.path.join(work, "accounts")).st_mode)
            check("the accounts file is for its owner alone", mode == 0o600, oct(mode))

        lockout_and_slow_down(work, sim_port)
        logins_at_once(work, sim_port)
        unknown_names_take_as_long(work, sim_port)
        logout_keeps_no_session(work, sim_port)
        if not WINDOWS:
            idle_session_ends(work, sim_port)
        roles_and_history(work, sim_port)
    finally:
        if sim.poll() is None:
            sim.stdin.close()
            try:
                sim.wait(timeout=10)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
