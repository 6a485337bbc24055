#!/usr/bin/env python3
"""Drives `tarnplc --allow-remote` with openssl s_client and curl: the remote
page is HTTPS only (TLS 1.0 and 1.1 refused, 1.2 and 1.3 accepted, plain HTTP
answered by nothing), with a certificate the program makes on its first
remote start (its key readable by the user alone) and keeps, or a site's own
with its chain; the page is reached by the certificate's names and those
given with --remote-name, and by no other; the fingerprint printed is the one served and the one the
station's page is given; other machines log in to an account there and are
never handed the run's key; the station's own page stays on loopback over
HTTP; calls from both wait their turn in one line.

usage: tls_integration_test.py [--ctrl-c] PROGRAM [ARGS...]
as host_integration_test.py: PROGRAM ARGS runs the program ("wine
tarnplc.exe"), stopped with SIGTERM, or SIGINT after --ctrl-c."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from hostcheck import Addresses, SilentPeer, check, curl, report, stop

CTRL_C = sys.argv[1] == "--ctrl-c"
PROGRAM = sys.argv[2:] if CTRL_C else sys.argv[1:]
STOP = signal.SIGINT if CTRL_C else signal.SIGTERM
# Any loopback address but the station's own.
REMOTE = "127.0.0.2"
# The account other machines log in to; a viewer may read.
ACCOUNT, PASSWORD = "vera", "vera-pass"
# The site's name for the station, in its own certificate.
SITE_NAME = "cabinet.site.example"


class Host:
    """The program with remote access; its lines parsed."""

    def __init__(self, workdir, modbus_port, extra=()):
        self.proc = subprocess.Popen(
            PROGRAM + ["--no-browser", "--workdir", workdir, "--loopback-only", "--allow-remote",
                       "--listen", f"{REMOTE}:0", "--modbus-port", str(modbus_port), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = [self.proc.stdout.readline().strip() for _ in range(3)]
        said = Addresses(lines, REMOTE)
        if not said.ok:
            self.stop()
            raise RuntimeError(f"unexpected lines: {lines!r} {self.proc.stderr.read()}")
        self.station, self.key, self.launch = said.station, said.key, said.launch
        self.base, self.port, self.fingerprint = said.base, said.port, said.fingerprint

    def stop(self):
        """Stops the program; returns its exit status and what it said on stderr."""
        return stop(self.proc, STOP, 15), self.proc.stderr.read()


def add_account(workdir):
    """A new folder with the one account, added as an administrator would:
    through the program, the password on its standard input."""
    os.mkdir(workdir)
    proc = subprocess.run(PROGRAM + ["--workdir", workdir, "--user", "add", ACCOUNT, "--role", "viewer"],
                          input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
    if proc.returncode != 0 or f"added account {ACCOUNT}" not in proc.stdout:
        raise RuntimeError(f"--user add: {proc.returncode} {proc.stdout} {proc.stderr}")


def run_to_end(workdir, modbus_port, extra):
    """A start that must fail: its exit status and stderr."""
    proc = subprocess.run(
        PROGRAM + ["--no-browser", "--workdir", workdir, "--loopback-only", "--allow-remote",
                   "--listen", f"{REMOTE}:0", "--modbus-port", str(modbus_port), *extra],
        capture_output=True, text=True, timeout=60)
    return proc.returncode, proc.stderr


def openssl(args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=30)


def handshake(port, version):
    """Whether a client offering only `version` gets a connection. The
    client's own floor is lowered (no system configuration, security level
    0), so that a refusal is the server's."""
    env = dict(os.environ, OPENSSL_CONF=os.devnull)
    proc = subprocess.run(["openssl", "s_client", "-brief", "-connect", f"{REMOTE}:{port}", f"-{version}",
                           "-cipher", "DEFAULT:@SECLEVEL=0"],
                          input=b"", capture_output=True, timeout=30, env=env)
    said = (proc.stdout + proc.stderr).decode(errors="replace")
    return "CONNECTION ESTABLISHED" in said, said


def served_certificates(port):
    """The certificates the server sends, as PEM texts, the first its own."""
    out = openssl(["s_client", "-showcerts", "-connect", f"{REMOTE}:{port}"], b"").stdout.decode()
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", out, re.S)


def fingerprint_of(pem):
    out = openssl(["x509", "-noout", "-fingerprint", "-sha256"], pem.encode()).stdout.decode()
    return out.strip().split("=", 1)[1] if "=" in out else out


def cookie_from(head):
    found = re.search(r"(?im)^set-cookie: (.*)$", head)
    return found.group(1).strip() if found else ""


def site_certificate(folder):
    """A site's authority, an intermediate and a server certificate signed by
    it: (chain file: server then intermediate, key file, server cert PEM)."""
    def make(name, subject, issuer=None, ca=False):
        key = os.path.join(folder, name + ".key")
        crt = os.path.join(folder, name + ".pem")
        openssl(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key])
        ext = os.path.join(folder, name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n" if ca
                    else f"basicConstraints=CA:FALSE\nsubjectAltName=DNS:{SITE_NAME},IP:127.0.0.2\n")
        if issuer is None:
            openssl(["req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "2", "-out", crt,
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"])
        else:
            csr = os.path.join(folder, name + ".csr")
            openssl(["req", "-new", "-key", key, "-subj", subject, "-out", csr])
            openssl(["x509", "-req", "-in", csr, "-CA", issuer[1], "-CAkey", issuer[0], "-CAcreateserial",
                     "-days", "2", "-extfile", ext, "-out", crt])
        return key, crt

    root = make("root", "/CN=site root", ca=True)
    middle = make("middle", "/CN=site intermediate", issuer=root, ca=True)
    server = make("server", "/CN=cabinet station", issuer=middle)
    chain = os.path.join(folder, "chain.pem")
    with open(chain, "w") as out:
        for part in (server[1], middle[1]):
            with open(part) as f:
                out.write(f.read())
    with open(server[1]) as f:
        return chain, server[0], f.read()


def by_name(name, port):
    """The login page's status at https://NAME:PORT, NAME resolved to the
    remote listener as a site's DNS would (so Host and SNI carry it)."""
    return curl(["--resolve", f"{name}:{port}:{REMOTE}", f"https://{name}:{port}/login"])[0]


def names_reached(port, names):
    """Checks that the page answers by each name that reaches it (True) and
    refuses the others with 403, as it refuses a page rebinding its name."""
    for name, reached in names:
        status = by_name(name, port)
        check(f"{name} {'reaches' if reached else 'does not reach'} the page", status == (200 if reached else 403),
              str(status))


def login(base):
    """Logs in to the account over HTTPS: (status, Location, Set-Cookie)."""
    status, _, head = curl([base + "/login"], f"name={ACCOUNT}&password={PASSWORD}".encode())
    location = re.search(r"(?im)^location: (.*)$", head)
    return status, location.group(1).strip() if location else "", cookie_from(head)


def first_start(tmp, peer):
    """The program's own certificate: made once, kept, served and shown."""
    work = os.path.join(tmp, "own")
    add_account(work)
    host = Host(work, peer.port)
    try:
        cert_file = os.path.join(work, "tls-cert.pem")
        key_file = os.path.join(work, "tls-key.pem")
        check("certificate made beside config", os.path.isfile(cert_file))
        if os.name == "posix" and PROGRAM[0] != "wine":
            mode = os.stat(key_file).st_mode & 0o777
            check("key readable by the user alone", mode == 0o600, oct(mode))
        with open(cert_file) as f:
            check("printed fingerprint is the file's", fingerprint_of(f.read()) == host.fingerprint,
                  host.fingerprint)
        text = openssl(["x509", "-noout", "-text", "-in", cert_file]).stdout.decode()
        check("ECDSA P-256 key", "id-ecPublicKey" in text and ("P-256" in text or "prime256v1" in text), text)
        served = served_certificates(host.port)
        check("served certificate is the printed one",
              len(served) == 1 and fingerprint_of(served[0]) == host.fingerprint, str(len(served)))

        for version, accepted in [("tls1", False), ("tls1_1", False), ("tls1_2", True), ("tls1_3", True)]:
            ok, said = handshake(host.port, version)
            check(f"{version} {'accepted' if accepted else 'refused'}", ok == accepted, said[-300:])

        # Plain HTTP on the HTTPS port: no HTTP answer of any kind.
        with socket.create_connection((REMOTE, int(host.port)), timeout=10) as plain:
            plain.sendall(f"GET / HTTP/1.1\r\nHost: {REMOTE}:{host.port}\r\n\r\n".encode())
            try:
                answer = plain.recv(100)
            except (ConnectionResetError, socket.timeout):
                answer = b""
        check("plain HTTP refused", not answer.startswith(b"HTTP/"), repr(answer))
        status, _, _ = curl([f"http://{REMOTE}:{host.port}/"])
        check("curl over plain HTTP gets no answer", status == 0, str(status))

        # The remote page over HTTPS: a login, never the run's key.
        status, _, _ = curl([f"{host.base}/?key={host.key}"])
        check("remote page refuses the run's key", status == 403, str(status))
        status, body, _ = curl([host.base + "/login"])
        check("remote login page served", status == 200 and b"password" in body, str(status))
        # The program's own certificate names localhost.
        names_reached(host.port, [("localhost", True), ("evil.example", False)])
        status, location, cookie = login(host.base)
        check("remote login answers 303 to /", status == 303 and location.endswith("/"), f"{status} {location}")
        check("remote cookie is Secure, HttpOnly, SameSite=Strict",
              all(a in cookie for a in ("Secure", "HttpOnly", "SameSite=Strict")), cookie)
        remote_call = ["-H", "Cookie: " + cookie.split(";")[0], "-H", "X-Tarnplc-Call: 1",
                       "-H", "Origin: " + host.base, host.base + "/call"]
        status, body, _ = curl(remote_call, b'{"cmd":"read_menu"}')
        check("remote call runs", status == 200 and b"read_menu" in body, f"{status} {body!r}")
        status, _, _ = curl(remote_call[2:], b'{"cmd":"read_menu"}')
        check("remote call without a session refused", status == 403, str(status))
        plain_origin = remote_call[:4] + ["-H", f"Origin: http://{REMOTE}:{host.port}", remote_call[-1]]
        status, _, _ = curl(plain_origin, b'{"cmd":"read_menu"}')
        check("remote call from an http:// origin refused", status == 403, str(status))

        # The station's page: plain HTTP on loopback as without remote access,
        # given where the remote page is and its fingerprint.
        status, _, head = curl([host.launch])
        station_cookie = cookie_from(head).split(";")[0]
        check("station launch answers 303 over HTTP", status == 303 and "Secure" not in head, head)
        station = ["-H", "Cookie: " + station_cookie, "-H", "X-Tarnplc-Call: 1"]
        status, body, _ = curl(station + [host.station + "/remote"])
        shown = json.loads(body) if status == 200 else {}
        check("station page is told the remote address and fingerprint",
              shown == {"address": REMOTE, "port": int(host.port), "fingerprint": host.fingerprint},
              f"{status} {body!r}")
        status, _, _ = curl(["-H", "Cookie: " + cookie.split(";")[0], "-H", "X-Tarnplc-Call: 1",
                             host.base + "/remote"])
        check("remote page is not told it", status == 404, str(status))

        # One line of calls: a call over HTTPS waits for the station's slow one.
        station_call = station + ["-H", "Origin: " + host.station, host.station + "/call"]
        status, body, _ = curl(station_call,
                               '{"cmd":"tcp_connect","protocol":"RK-PLC-网口","ip":"127.0.0.1"}'.encode())
        check("tcp_connect to the silent PLC", b"success" in body, repr(body))
        ends = {}

        def run(tag, args, command):
            curl(args, command.encode())
            ends[tag] = time.monotonic()

        start = time.monotonic()
        slow = threading.Thread(target=run, args=("slow", station_call, '{"cmd":"coil_write","protocol":'
                                                  '"RK-PLC-网口","slave_id":1,"coil_num":0,"coil_val":1}'))
        slow.start()
        time.sleep(0.3)
        run("quick", remote_call, '{"cmd":"read_menu"}')
        slow.join()
        check("remote call waited for the station's", ends["quick"] - start > 1.2,
              str({tag: round(t - start, 2) for tag, t in ends.items()}))
    finally:
        code, said = host.stop()
    check(f"{STOP.name} stops cleanly", code == 0, str(code))
    check("first start says it made a certificate", "made a certificate" in said, said)

    # Started again: the same certificate, nothing made; reached by the
    # names given besides the certificate's.
    again = Host(work, peer.port, ["--remote-name", "plc-7.plant.example", "--remote-name", "leitstand"])
    try:
        names_reached(again.port, [("plc-7.plant.example", True), ("LEITSTAND", True), ("localhost", True),
                                   ("plant.example", False), ("plc-7.plant.example.evil.example", False)])
    finally:
        code, said = again.stop()
    check("same fingerprint on the next start", again.fingerprint == host.fingerprint, again.fingerprint)
    check("nothing made on the next start", "made a certificate" not in said, said)
    return work


def site_and_failures(tmp, peer, own_work):
    """A site's certificate with its chain; starts that must fail."""
    site = os.path.join(tmp, "site")
    os.mkdir(site)
    chain, key, server_pem = site_certificate(site)
    work = os.path.join(tmp, "site-work")
    add_account(work)
    host = Host(work, peer.port, ["--tls-cert", chain, "--tls-key", key])
    try:
        served = served_certificates(host.port)
        check("site certificate printed", host.fingerprint == fingerprint_of(server_pem), host.fingerprint)
        check("site certificate served with its intermediate",
              len(served) == 2 and fingerprint_of(served[0]) == host.fingerprint, str(len(served)))
        # By the name the site's certificate is for, as its browsers verify it.
        verified = subprocess.run(["curl", "-s", "--max-time", "20", "-o", os.devnull, "-w", "%{http_code}",
                                   "--resolve", f"{SITE_NAME}:{host.port}:{REMOTE}",
                                   "--cacert", os.path.join(site, "root.pem"), f"https://{SITE_NAME}:{host.port}/login"],
                                  capture_output=True, text=True, timeout=30)
        check("site name reaches the page, its certificate verified", verified.stdout == "200",
              verified.stdout + verified.stderr)
        names_reached(host.port, [("localhost", True), ("other.site.example", False)])
    finally:
        host.stop()
    check("no certificate of its own beside a site's",
          not any(name.startswith("tls-") for name in os.listdir(work)), str(os.listdir(work)))

    # Broken set-ups stop the start with a reason and change nothing.
    other_key = os.path.join(site, "root.key")
    code, said = run_to_end(work, peer.port, ["--tls-cert", chain, "--tls-key", other_key])
    check("a key not the certificate's is refused", code == 1 and "is not that of" in said, f"{code} {said}")
    keyless = os.path.join(tmp, "keyless")
    add_account(keyless)
    shutil.copy(os.path.join(own_work, "tls-cert.pem"), keyless)
    code, said = run_to_end(keyless, peer.port, [])
    with open(os.path.join(keyless, "tls-cert.pem"), "rb") as kept, \
            open(os.path.join(own_work, "tls-cert.pem"), "rb") as original:
        check("a certificate without its key is refused and kept",
              code == 1 and "tls-key.pem" in said and kept.read() == original.read(), f"{code} {said}")
    # A key whose certificate never got written (a first start cut short).
    cut = os.path.join(tmp, "cut")
    add_account(cut)
    shutil.copy(os.path.join(own_work, "tls-key.pem"), cut)
    host = Host(cut, peer.port)
    code, said = host.stop()
    check("a key without its certificate is made anew", "made a certificate" in said, said)


def main():
    tmp = tempfile.mkdtemp(prefix="tarnplc-tls-")
    peer = SilentPeer()
    try:
        own_work = first_start(tmp, peer)
        site_and_failures(tmp, peer, own_work)
    finally:
        peer.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
