"""The program serving its page with no window, and the "通知设置" form's
routes as the form calls them (the key's cookie, the call header)."""
import http.client
import json
import re
import signal
import subprocess


class Program:
    """command: the program ([path] or ["wine", "tarnplc.exe"]), in `workdir`."""

    def __init__(self, command, workdir):
        self.proc = subprocess.Popen(
            list(command) + ["--no-browser", "--loopback-only", "--workdir", workdir, "--modbus-port", "1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = ""
        for _ in range(20):  # Wine may say things first
            line = self.proc.stdout.readline()
            match = re.search(r"open http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+)", line)
            if match or not line:
                break
        if not match:
            self.stop()
            raise RuntimeError(f"no launch line from the program: {line!r}")
        self.port = int(match.group(1))
        status, headers, _ = self.request("GET", f"/?key={match.group(2)}", call=False, cookie=False)
        self.cookie = headers["Set-Cookie"].split(";")[0]

    def request(self, method, path, body=None, call=True, cookie=True, timeout=60):
        """(status, headers, text) of one request."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {}
        if call:
            headers["X-Tarnplc-Call"] = "1"
        if cookie:
            headers["Cookie"] = self.cookie
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=headers)
        response = conn.getresponse()
        text = response.read().decode("utf-8")
        conn.close()
        return response.status, dict(response.getheaders()), text

    def json(self, method, path, body=None, timeout=60):
        status, _, text = self.request(method, path, body, timeout=timeout)
        return status, json.loads(text)

    def stop(self):
        # SIGINT: Wine hands it on as Ctrl-C, which the program stops on.
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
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


def mail_form(port, security="none", user="", password="", ca_file="", to=("duty@example.com",)):
    return {"site_name": "一号泵站", "address": "http://127.0.0.1:8080/",
            "mail": {"enabled": True, "host": "127.0.0.1", "port": port, "security": security,
                     "user": user, "password": password, "from": "station@example.com",
                     "to": "\n".join(to), "ca_file": ca_file},
            "webhook": {"enabled": False}}


def webhook_form(url, ca_file=""):
    return {"site_name": "一号泵站", "address": "http://127.0.0.1:8080/",
            "mail": {"enabled": False},
            "webhook": {"enabled": True, "url": url, "ca_file": ca_file,
                        "body_template": '{"msgtype": "text", "text": {"content": "{text}"}, "site": "{site}"}'}}
