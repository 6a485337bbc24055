"""The program as the page host (HTTP), started for a test and stopped by it,
and a client that calls it as the page does."""
import http.client
import json
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
from proclib import LineReader  # noqa: E402


class Host:
    """tarnplc serving the page on a free loopback port, without a window."""

    def __init__(self, exe, workdir, modbus_port=502, serial=(), env=None, extra=(), start_timeout=10,
                 stop_signal=signal.SIGTERM, stderr=subprocess.DEVNULL):
        """exe: the program's path, or its command (["wine", "tarnplc.exe"]);
        env: variables added to the program's environment; extra: further
        options; stop_signal: SIGINT for a Windows program under Wine, which
        hands it on as Ctrl-C; stderr: where the program's log goes."""
        self.stop_signal = stop_signal
        command = [exe] if isinstance(exe, str) else list(exe)
        args = command + ["--no-browser", "--loopback-only", "--workdir", workdir,
                          "--modbus-port", str(modbus_port)] + list(extra)
        for path in serial:
            args += ["--serial", path]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=stderr, env={**os.environ, **(env or {})})
        # The launch line; a wrapper (a profiler, Wine) may print before it.
        out = LineReader(self.proc.stdout)
        match = None
        for _ in range(20):
            line = out.readline(start_timeout) or ""
            match = re.match(r"open http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+)", line)
            if match or not line:
                break
        if not match:
            self.stop()
            raise RuntimeError(f"no launch line from the host: {line!r}")
        self.port = int(match.group(1))
        # The launch address hands over the key as a cookie, as in the browser.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("GET", f"/?key={match.group(2)}")
        response = conn.getresponse()
        response.read()
        self.cookie = response.getheader("Set-Cookie").split(";")[0]
        conn.close()

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def client(self, timeout=60):
        return Client(self.port, self.cookie, timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(self.stop_signal)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Client:
    """One keep-alive connection making calls as the page does."""

    def __init__(self, port, cookie, timeout=60):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        self.headers = {"X-Tarnplc-Call": "1", "Cookie": cookie,
                        "Content-Type": "text/plain; charset=utf-8"}

    def post(self, body, headers=None):
        """(status, body text). Headers replace the page's own; a Host among
        them is the only one sent."""
        headers = self.headers if headers is None else headers
        data = body.encode("utf-8")
        self.conn.putrequest("POST", "/call", skip_host="Host" in headers,
                             skip_accept_encoding=True)
        for name, value in headers.items():
            self.conn.putheader(name, value)
        self.conn.putheader("Content-Length", str(len(data)))
        self.conn.endheaders(data)
        response = self.conn.getresponse()
        return response.status, response.read().decode("utf-8")

    def get(self, path):
        """(status, body text) of a GET with the page's headers, such as a
        history query."""
        self.conn.request("GET", path, headers=self.headers)
        response = self.conn.getresponse()
        return response.status, response.read().decode("utf-8")

    def call(self, command):
        """The reply text (None for no reply text); a command may be a text
        or an object."""
        body = command if isinstance(command, str) else json.dumps(command, ensure_ascii=False)
        status, text = self.post(body)
        if status != 200:
            raise AssertionError(f"status {status} for {body}")
        return json.loads(text)["reply"]

    def close(self):
        self.conn.close()
