"""The program serving its page with no window, and the "通知设置" form's
routes as the form calls them (the key's cookie, the call header)."""
import http.client
import json
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
from hostlib import Host  # noqa: E402


class Program(Host):
    """command: the program ([path] or ["wine", "tarnplc.exe"]), in `workdir`."""

    def __init__(self, command, workdir):
        super().__init__(command, workdir, modbus_port=1, start_timeout=60, stop_signal=signal.SIGINT)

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
