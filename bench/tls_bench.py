#!/usr/bin/env python3
"""Figures for the remote page over HTTPS, all on loopback: the round trip of
a cheap call ("beep" with no "val") over one kept-alive HTTPS connection, as
a remote browser makes it, beside plain HTTP to the station's page (a new
connection per call, as that server keeps none) and HTTPS with a new
connection, and so a full handshake, per call; the program's resident memory
without remote access, with TLS on and idle, and its memory and CPU while a
remote page polls "get_data" once a second over HTTPS, on one kept-alive
connection and with a new one per call.

usage: tls_bench.py TARNPLC [TARNPLC_SIM]   (env BENCH_POLL_SECONDS, default 30)
"""
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")
CALLS = 3000


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


ACCOUNT = ("bench", "bench-password-1")


class Page:
    """One page: the cookie from the launch address (the station's key, or a
    login to ACCOUNT where the address is the login page), then calls.
    `context` makes it HTTPS (trusting the program's certificate file);
    `fresh` opens a new connection for every call."""

    def __init__(self, launch, context=None, fresh=False):
        m = re.match(r"(https?)://([\d.]+):(\d+)(/\?key=\w+|/login)", launch)
        scheme, self.host, self.port = m.group(1), m.group(2), int(m.group(3))
        self.context, self.fresh = context, fresh
        self.connections = 0
        self.conn = self.connect()
        if m.group(4) == "/login":
            form = f"name={ACCOUNT[0]}&password={ACCOUNT[1]}"
            self.conn.request("POST", "/login", body=form,
                              headers={"Content-Type": "application/x-www-form-urlencoded",
                                       "Origin": f"{scheme}://{self.host}:{self.port}"})
        else:
            self.conn.request("GET", m.group(4))
        res = self.conn.getresponse()
        res.read()
        self.headers = {"Cookie": res.getheader("Set-Cookie").split(";")[0],
                        "X-Tarnplc-Call": "1", "Content-Type": "text/plain; charset=utf-8",
                        "Origin": f"{scheme}://{self.host}:{self.port}"}

    def connect(self):
        self.connections += 1
        if self.context:
            return http.client.HTTPSConnection(self.host, self.port, context=self.context)
        return http.client.HTTPConnection(self.host, self.port)

    def call(self, text):
        if self.fresh:
            self.conn.close()
            self.conn = self.connect()
        self.conn.request("POST", "/call", body=text.encode(), headers=self.headers)
        res = self.conn.getresponse()
        body = res.read()
        if res.status != 200:
            raise RuntimeError(f"HTTP {res.status}")
        return json.loads(body)["reply"]


def round_trip(page, label, calls=CALLS):
    for _ in range(100):
        page.call('{"cmd":"beep"}')
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        page.call('{"cmd":"beep"}')
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(f"beep round trip {label}: median {statistics.median(times):.3f} ms, "
          f"p99 {times[int(len(times) * 0.99)]:.3f} ms  ({len(times)} calls)")


def start(cmd):
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    lines = [proc.stdout.readline().strip()]
    if "--allow-remote" in cmd:
        lines += [proc.stdout.readline().strip(), proc.stdout.readline().strip()]
    return proc, lines


def stop(proc):
    if proc.poll() is not None:
        return
    if proc.stdin:
        proc.stdin.close()
    else:
        proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    tarnplc = sys.argv[1]
    sim = sys.argv[2] if len(sys.argv) > 2 and os.path.exists(sys.argv[2]) else None
    poll_seconds = int(os.environ.get("BENCH_POLL_SECONDS", "30"))
    work = tempfile.mkdtemp(prefix="tarnplc-bench-")
    procs = []
    try:
        modbus_port = free_port()
        if sim:
            sim_proc = subprocess.Popen([sim, "--family", "rk", "--tcp", f"127.0.0.1:{modbus_port}"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            procs.append(sim_proc)
            line = sim_proc.stdout.readline()
            if not line.startswith("ready tcp"):
                raise RuntimeError(f"simulator: {line!r}")
        base = [tarnplc, "--no-browser", "--loopback-only", "--workdir", work, "--modbus-port", str(modbus_port)]

        # The same start without remote access, for its memory.
        plain, _ = start(base)
        procs.append(plain)
        time.sleep(2)
        plain_rss = rss_kib(plain.pid)
        stop(plain)
        procs.remove(plain)

        # Other machines log in to an account.
        subprocess.run([tarnplc, "--workdir", work, "--user", "add", ACCOUNT[0], "--role", "admin"],
                       input=ACCOUNT[1] + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
        host, lines = start(base + ["--allow-remote", "--listen", "127.0.0.2:0"])
        procs.append(host)
        station_launch = lines[0].split()[1]
        remote_launch = lines[1].split()[1]
        time.sleep(2)
        tls_idle_rss = rss_kib(host.pid)

        context = ssl.create_default_context(cafile=os.path.join(work, "tls-cert.pem"))
        round_trip(Page(station_launch), "over HTTP (station, a connection per call)")
        kept = Page(remote_launch, context)
        round_trip(kept, "over HTTPS (one kept-alive connection)")
        if kept.connections != 1:
            raise RuntimeError(f"the HTTPS connection was not kept: {kept.connections} connections")
        round_trip(Page(remote_launch, context, fresh=True), "over HTTPS (a handshake per call)", calls=500)
        tls_used_rss = rss_kib(host.pid)

        print(f"RSS idle: {plain_rss / 1024:.1f} MiB without remote access, "
              f"{tls_idle_rss / 1024:.1f} MiB with TLS on, "
              f"{tls_used_rss / 1024:.1f} MiB after the HTTPS calls above")
        opened = False
        for fresh, how in [(False, "on one kept-alive connection"), (True, "with a handshake per call")]:
            page = Page(remote_launch, context, fresh=fresh)
            if sim and not opened:
                reply = page.call('{"cmd":"tcp_connect","protocol":"RK-PLC-网口","ip":"127.0.0.1"}')
                if "success" not in (reply or ""):
                    raise RuntimeError(f"tcp_connect: {reply}")
                opened = True
            poll = ('{"cmd":"get_data","protocol":"RK-PLC-网口","slave_id":1}' if sim
                    else '{"cmd":"read_menu"}')
            page.call(poll)
            cpu_start, wall_start = cpu_seconds(host.pid), time.monotonic()
            peak = 0
            for i in range(poll_seconds):
                page.call(poll)
                peak = max(peak, rss_kib(host.pid))
                time.sleep(max(0.0, wall_start + i + 1 - time.monotonic()))
            cpu = (cpu_seconds(host.pid) - cpu_start) / (time.monotonic() - wall_start) * 100
            print(f"a remote page polling {'get_data' if sim else 'read_menu'} once a second over HTTPS {how}, "
                  f"{poll_seconds} s: RSS peak {peak / 1024:.1f} MiB, CPU {cpu:.2f} % of a core")
            page.conn.close()
    finally:
        for proc in reversed(procs):
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
