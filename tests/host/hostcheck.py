"""What the tests of the program's hosts share: the checks they count,
waiting for a condition, a Modbus TCP peer that never answers, curl, the
address lines the program says at start, and stopping it."""
import re
import socket
import subprocess
import threading
import time

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what} {detail}".strip())
        print("FAIL:", what, detail, flush=True)


def report():
    """The run's end: its summary line and exit status."""
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


def wait_for(predicate, timeout, every=0.1):
    """The first true value of predicate() within `timeout` seconds, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    return None


class SilentPeer:
    """A Modbus TCP 'PLC' that accepts connections and never answers; keeps them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.connections:
            conn.close()


def curl(args, data=None):
    """(status, body bytes, headers text) of one request; status 0 when no
    HTTP answer came. The remote host's certificate is its own self-signed
    one: not checked here (the TLS test compares its fingerprint)."""
    cmd = ["curl", "-s", "-k", "--max-time", "20", "-D", "-", "-o", "-"]
    if data is not None:
        cmd += ["--data-binary", "@-"]
    out = subprocess.run(cmd + args, input=data, capture_output=True, timeout=30).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
    return status, body, head.decode("latin-1")


class Addresses:
    """The lines a program with other machines allowed says at start: the
    station's launch address with the run's key, the remote login address,
    the certificate's fingerprint; `ok` is False when one is not as it must be."""

    def __init__(self, lines, remote):
        station = re.fullmatch(r"open (http://127\.0\.0\.1:(\d+))/\?key=([0-9a-f]+)", lines[0])
        login = re.fullmatch(r"remote (https://" + re.escape(remote) + r":(\d+))/login  \(listening on "
                             + re.escape(remote) + r":\2\)", lines[1])
        cert = re.fullmatch(r"certificate SHA-256 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})", lines[2])
        self.ok = bool(station and login and cert)
        if not self.ok:
            return
        self.station, self.station_port, self.key = station.group(1), int(station.group(2)), station.group(3)
        self.launch = lines[0][len("open "):]
        self.base, self.port = login.group(1), int(login.group(2))
        self.fingerprint = cert.group(1)


def stop(proc, sig, timeout):
    """Stops a started program with `sig`, killing it after `timeout`
    seconds; its exit status, None when it had to be killed."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None
