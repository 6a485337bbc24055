"""Real peers for the notification channels, on loopback, each stopped by
the test that starts it: an SMTP server (aiosmtpd) plain, with STARTTLS or
with TLS from the first byte, optionally with a login, and an HTTP receiver
for the webhook. Certificates are made per test with the openssl CLI."""
import email
import email.policy
import http.server
import json
import logging
import os
import socket
import ssl
import subprocess
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

# The server's traceback for a client that gave up on its certificate is
# what a test expects, not news.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and localhost: (cert, key) paths."""
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class _Handler:
    def __init__(self, server):
        self.server = server

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refusal = self.server.refuse_rcpt or self.server.refuse_addresses.get(address)
        if refusal:
            return refusal
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.server.data_reply.startswith("250"):
            with self.server.lock:
                self.server.mails.append((envelope.mail_from, list(envelope.rcpt_tos),
                                          email.message_from_bytes(envelope.content, policy=email.policy.default)))
        return self.server.data_reply


class _TlsController(Controller):
    """TLS from the first byte: the listening socket wraps every connection."""

    def __init__(self, handler, context, **kwargs):
        self._tls = context
        super().__init__(handler, **kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, host=self.hostname, port=self.port,
                                       ssl=self._tls)

    def _trigger_server(self):
        client = ssl.create_default_context()
        client.check_hostname = False
        client.verify_mode = ssl.CERT_NONE
        with socket.create_connection((self.hostname, self.port), 1.0) as s:
            with client.wrap_socket(s) as t:
                t.recv(1024)


class SmtpServer:
    """security: "none", "starttls" (required before anything else) or "tls".
    login: (user, password) that the server requires, or None. Keeps the
    mails it accepted in self.mails as (from, [to], parsed message)."""

    def __init__(self, security="none", certificate=None, login=None):
        self.port = free_port()
        self.mails = []
        self.logins = []
        self.lock = threading.Lock()
        self.data_reply = "250 2.0.0 OK queued as T1"
        self.refuse_rcpt = None      # the reply to every RCPT, or None
        self.refuse_addresses = {}   # address: the reply to its RCPT
        kwargs = {}
        context = None
        if security != "none":
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(*certificate)
        if security == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)
        if login:
            # Under TLS from the first byte the server cannot tell it is
            # encrypted: it asks for STARTTLS only.
            kwargs.update(authenticator=self._authenticator(login), auth_required=True,
                          auth_require_tls=security == "starttls")
        handler = _Handler(self)
        if security == "tls":
            self.controller = _TlsController(handler, context, hostname="127.0.0.1", port=self.port, **kwargs)
        else:
            self.controller = Controller(handler, hostname="127.0.0.1", port=self.port, **kwargs)
        self.controller.start()

    def _authenticator(self, login):
        def check(server, session, envelope, mechanism, auth_data):
            ok = isinstance(auth_data, LoginPassword) and (auth_data.login.decode(),
                                                           auth_data.password.decode()) == login
            with self.lock:
                self.logins.append((mechanism, ok))
            return AuthResult(success=ok, handled=False)
        return check

    def stop(self):
        self.controller.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class HttpReceiver:
    """Answers each POST with self.status and self.body and keeps
    (headers, parsed JSON body) of each in self.posts."""

    def __init__(self, certificate=None):
        receiver = self
        self.status = 200
        self.body = b'{"errcode":0,"errmsg":"ok"}'
        self.posts = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                try:
                    parsed = json.loads(data)
                except ValueError:
                    parsed = None
                receiver.posts.append((dict(self.headers), parsed))
                self.send_response(receiver.status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(receiver.body)))
                self.end_headers()
                self.wfile.write(receiver.body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        if certificate:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class SilentServer:
    """Takes connections and never says a word: a hung server."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]

    def stop(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
