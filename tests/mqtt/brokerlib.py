"""Debian's mosquitto broker on a free loopback port with its own config in a
temporary folder, and a paho subscriber that keeps what it hears."""
import getpass
import os
import signal
import socket
import subprocess
import threading
import time

import paho.mqtt.client as paho


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto listening on 127.0.0.1:port (plain, or TLS with `tls` a
    (cafile, certfile, keyfile) triple), no persistence; its log in a file.
    With `users` ({name: password}) only they log in, and `acl` (the text of
    an acl_file) says what each may read and write."""

    def __init__(self, folder, port=None, tls=None, users=None, acl=None):
        self.folder = folder
        self.port = port or free_port()
        self.tls = tls
        self.users = users
        self.acl = acl
        self.log = os.path.join(folder, f"mosquitto-{self.port}.log")
        self.proc = None
        self.start()

    def start(self):
        conf = os.path.join(self.folder, f"mosquitto-{self.port}.conf")
        # Started as root, mosquitto would read its files as another user.
        lines = [f"user {getpass.getuser()}", f"listener {self.port} 127.0.0.1",
                 f"allow_anonymous {'false' if self.users else 'true'}",
                 "persistence false", f"log_dest file {self.log}", "log_type all", "connection_messages true"]
        if self.users:
            passwd = os.path.join(self.folder, f"mosquitto-{self.port}.passwd")
            open(passwd, "w").close()
            for name, password in self.users.items():
                subprocess.run(["mosquitto_passwd", "-b", passwd, name, password], check=True, capture_output=True)
            lines.append(f"password_file {passwd}")
        if self.acl is not None:
            acl = os.path.join(self.folder, f"mosquitto-{self.port}.acl")
            with open(acl, "w") as f:
                f.write(self.acl)
            lines.append(f"acl_file {acl}")
        if self.tls:
            cafile, certfile, keyfile = self.tls
            lines += [f"cafile {cafile}", f"certfile {certfile}", f"keyfile {keyfile}"]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"mosquitto did not listen on {self.port}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""


class Subscriber:
    """Subscribed to `topic` at QoS 1 (over TLS trusting `tls_ca` when
    given, as `user` when given); keeps (time, topic, payload, qos, retain)
    of every message."""

    def __init__(self, port, topic="tarnplc/#", tls_ca=None, user=None, password=None):
        try:
            self.client = paho.Client(paho.CallbackAPIVersion.VERSION1)
        except AttributeError:
            self.client = paho.Client()
        if user:
            self.client.username_pw_set(user, password)
        self.messages = []
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca)
        self.client.on_message = self._message
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(topic, qos=1)
        self.client.on_subscribe = lambda c, u, mid, q: self.subscribed.set()
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.loop_start()
        if not self.subscribed.wait(10):
            self.close()
            raise RuntimeError("the subscriber did not subscribe")

    def _message(self, client, userdata, msg):
        with self.lock:
            self.messages.append((time.monotonic(), msg.topic, msg.payload.decode("utf-8", "replace"),
                                  msg.qos, bool(msg.retain)))

    def on(self, topic):
        with self.lock:
            return [m for m in self.messages if m[1] == topic]

    def wait(self, topic, match=lambda payload: True, timeout=10, since=0.0):
        """The first message on `topic` received after `since` whose payload
        matches, or None."""
        deadline = time.monotonic() + timeout
        while True:
            for m in self.on(topic):
                if m[0] >= since and match(m[2]):
                    return m
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def publish(self, topic, payload, qos=1):
        """Published; returns once the broker acknowledged it (at QoS 1; a
        broker that may not pass it on acknowledges it all the same)."""
        info = self.client.publish(topic, payload, qos=qos)
        info.wait_for_publish(10)
        return info.is_published()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()
