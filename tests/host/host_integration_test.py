#!/usr/bin/env python3
"""Drives `tarnplc` over HTTP with curl, as the page's browser would and as a
hostile local process or web page might: calls without the run's secret, the
call header, this server's own Host or Origin, or with too large a body are
refused and run nothing; texts cross in UTF-8 and reach "config" as GBK; two
clients at once are served one after the other.

usage: host_integration_test.py [--ctrl-c] PROGRAM [ARGS...]
PROGRAM ARGS is the command that runs the program: its path, or a launcher
and its path ("wine tarnplc.exe"). It is stopped with SIGTERM, or with SIGINT
after --ctrl-c, which Wine hands to a Windows program as Ctrl-C."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from hostcheck import SilentPeer, check, curl, report, stop

CTRL_C = sys.argv[1] == "--ctrl-c"
PROGRAM = sys.argv[2:] if CTRL_C else sys.argv[1:]
STOP = signal.SIGINT if CTRL_C else signal.SIGTERM


class Host:
    def __init__(self, workdir, modbus_port):
        self.proc = subprocess.Popen(
            PROGRAM + ["--no-browser", "--workdir", workdir, "--loopback-only",
                       "--modbus-port", str(modbus_port)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        match = re.match(r"open (http://127\.0\.0\.1:(\d+))/\?key=([0-9a-f]+)$", line.strip())
        if not match:
            raise RuntimeError(f"no address line: {line!r} {self.proc.stderr.read()}")
        self.base, self.port, self.key = match.group(1), match.group(2), match.group(3)
        self.launch = line.strip()[len("open "):]

    def stop(self):
        return stop(self.proc, STOP, 10)


def main():
    tmp = tempfile.mkdtemp(prefix="tarnplc-host-")
    peer = SilentPeer()
    host = None
    try:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        config = os.path.join(work, "config")
        host = Host(work, peer.port)
        call_url = host.base + "/call"
        cookie_name = "tarnplc_key_" + host.port

        # The launch address trades the key for an HttpOnly, SameSite=Strict
        # cookie and sends the browser on to the page.
        status, _, head = curl([host.launch])
        check("launch answers 303", status == 303, str(status))
        set_cookie = re.search(r"(?im)^set-cookie: (.*)$", head)
        check("launch sets the cookie", set_cookie is not None, head)
        cookie = set_cookie.group(1).split(";")[0].strip() if set_cookie else ""
        attributes = set_cookie.group(1) if set_cookie else ""
        check("cookie is HttpOnly", "HttpOnly" in attributes, attributes)
        check("cookie is SameSite=Strict", "SameSite=Strict" in attributes, attributes)
        check("cookie carries the key", cookie == f"{cookie_name}={host.key}", cookie)
        status, _, head = curl([host.base + "/?key=" + "0" * len(host.key)])
        check("wrong launch key is refused", status == 403 and "et-Cookie" not in head, str(status))

        good = ["-H", "Cookie: " + cookie, "-H", "X-Tarnplc-Call: 1",
                "-H", "Origin: " + host.base]

        def without(name):
            out = []
            for i in range(0, len(good), 2):
                if not good[i + 1].startswith(name + ":"):
                    out += good[i:i + 2]
            return out

        wrong_key = f"Cookie: {cookie_name}={'f' * len(host.key)}"
        cases = [
            ("no cookie", without("Cookie"), 403),
            ("wrong secret", without("Cookie") + ["-H", wrong_key], 403),
            ("no call header", without("X-Tarnplc-Call"), 403),
            ("foreign Host", good + ["-H", f"Host: attacker.example:{host.port}"], 403),
            ("foreign Origin", without("Origin") + ["-H", "Origin: http://attacker.example"], 403),
            ("oversized body", good, 413),
        ]
        # Each would store settings or open a TCP link if it ran.
        commands = ['{"cmd":"write_menu","com_sel":"x"}',
                    '{"cmd":"tcp_connect","protocol":"RK-PLC-485","ip":"127.0.0.1"}']
        for what, args, want in cases:
            for command in commands:
                body = command.encode()
                if what == "oversized body":
                    body += b" " * (64 * 1024 + 1 - len(body))
                status, _, _ = curl(args + [call_url], body)
                check(f"{what} -> {want}", status == want, f"got {status}")
        time.sleep(0.2)
        check("refused calls left no config", not os.path.exists(config))
        check("refused calls made no TCP connection", len(peer.connections) == 0,
              str(len(peer.connections)))

        # The page's own call runs.
        status, body, head = curl(good + [call_url], '{"cmd":"write_menu","com_sel":"x"}'.encode())
        check("good call runs", status == 200 and body == b'{"reply":"{\\"res\\":\\"success\\",'
              b'\\"op\\":\\"write_menu\\"}","notices":[]}', f"{status} {body!r}")
        check("reply is JSON in UTF-8", "application/json; charset=utf-8" in head, head)
        check("config written", os.path.exists(config) and os.path.getsize(config) == 26)

        # GBK-only characters both ways: in through "config" and back.
        name = "RK-PLC-网口"
        status, body, _ = curl(good + [call_url],
                               ('{"cmd":"write_menu","com_sel":"%s"}' % name).encode())
        with open(config, "rb") as f:
            record = f.read()
        check("com_sel stored as GBK", record[2:18] == name.encode("gbk").ljust(16, b"\0"),
              record.hex())
        status, body, _ = curl(good + [call_url], b'{"cmd":"read_menu"}')
        check("com_sel comes back in UTF-8",
              ('\\"com_sel\\":\\"%s\\"' % name).encode() in body, body.decode(errors="replace"))
        status, body, _ = curl(good + [call_url], b'{"CMD_":"read_menu"}')
        check("bridge text in UTF-8",
              body == '{"reply":"JS json没有cmd!","notices":[]}'.encode(), body.decode(errors="replace"))
        status, body, _ = curl(good + [call_url], b'{"cmd":"no_such_command"}')
        check("no reply text is null", body == b'{"reply":null,"notices":[]}', repr(body))

        # Two clients at once: a command that waits 1.5 s on the silent PLC,
        # and a quick one sent while it runs; the quick one waits its turn.
        status, body, _ = curl(good + [call_url],
                               '{"cmd":"tcp_connect","protocol":"RK-PLC-网口","ip":"127.0.0.1"}'.encode())
        check("tcp_connect to the silent PLC", b'success' in body, repr(body))
        finished = []

        def run(tag, command):
            curl(good + [call_url], command.encode())
            finished.append((tag, time.monotonic()))

        start = time.monotonic()
        slow = threading.Thread(target=run, args=("slow", '{"cmd":"coil_write","protocol":'
                                                  '"RK-PLC-网口","slave_id":1,"coil_num":0,"coil_val":1}'))
        slow.start()
        time.sleep(0.3)
        status, _, _ = curl([host.base + "/"])
        page_time = time.monotonic() - start
        check("the page is served while a call runs", status == 200 and page_time < 1.0,
              f"{status} {page_time:.2f}s")
        quick = threading.Thread(target=run, args=("quick", '{"cmd":"read_menu"}'))
        quick.start()
        slow.join()
        quick.join()
        ends = dict(finished)
        # "read_menu" alone takes milliseconds; here it must outlast the slow one.
        check("the slow call took the PLC's silence", ends["slow"] - start > 1.2,
              f"{ends['slow'] - start:.2f}s")
        # The clients' own end times carry each curl's exit, which a busy
        # machine can delay by tens of milliseconds; what shows the wait is
        # that "read_menu" outlasted the PLC's silence too.
        check("second call waits for the first", ends["quick"] - start > 1.2,
              str({tag: round(t - start, 2) for tag, t in finished}))

        code = host.stop()
        check(f"{STOP.name} stops cleanly", code == 0, str(code))
    finally:
        if host:
            host.stop()
        peer.close()
        shutil.rmtree(tmp, ignore_errors=True)

    return report()


if __name__ == "__main__":
    sys.exit(main())
