#!/usr/bin/env python3
"""Figures for the program's HTTP host: the round trip of a cheap call
("beep" with no "val") through HTTP on loopback, and the resident memory and
CPU of tarnplc idle and while a page polls "get_data" once a second against
the simulator over Modbus TCP.

usage: host_bench.py TARNPLC [TARNPLC_SIM]   (env BENCH_POLL_SECONDS, default 30)
"""
import http.client
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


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


class Page:
    """One page: the cookie from the launch address (the station's key, or a
    login to `account` (name, password) where the address is the login page),
    then calls.
    `context` makes it HTTPS (trusting the program's certificate file);
    `fresh` opens a new connection for every call."""

    def __init__(self, launch, context=None, fresh=False, account=None):
        m = re.match(r"(https?)://([\d.]+):(\d+)(/\?key=\w+|/login)", launch)
        scheme, self.host, self.port = m.group(1), m.group(2), int(m.group(3))
        self.context, self.fresh = context, fresh
        self.connections = 0
        self.conn = self.connect()
        if m.group(4) == "/login":
            form = f"name={account[0]}&password={account[1]}"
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


def round_trip(page, label, calls, warm_up=100):
    for _ in range(warm_up):
        page.call('{"cmd":"beep"}')
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        page.call('{"cmd":"beep"}')
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(f"beep round trip {label}: median {statistics.median(times):.3f} ms, "
          f"p99 {times[int(len(times) * 0.99)]:.3f} ms  ({len(times)} calls)")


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


def start_simulator(sim, port):
    proc = subprocess.Popen([sim, "--family", "rk", "--tcp", f"127.0.0.1:{port}"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("ready tcp"):
        stop(proc)
        raise RuntimeError(f"simulator: {line!r}")
    return proc


def poll_once_a_second(page, pid, poll, seconds):
    """A page polling once a second: the program's peak RSS (KiB) and CPU
    (% of a core) over `seconds`."""
    page.call(poll)
    cpu_start, wall_start = cpu_seconds(pid), time.monotonic()
    peak = 0
    for i in range(seconds):
        page.call(poll)
        peak = max(peak, rss_kib(pid))
        time.sleep(max(0.0, wall_start + i + 1 - time.monotonic()))
    return peak, (cpu_seconds(pid) - cpu_start) / (time.monotonic() - wall_start) * 100


def main():
    tarnplc = sys.argv[1]
    sim = sys.argv[2] if len(sys.argv) > 2 and os.path.exists(sys.argv[2]) else None
    poll_seconds = int(os.environ.get("BENCH_POLL_SECONDS", "30"))
    work = tempfile.mkdtemp(prefix="tarnplc-bench-")
    procs = []
    try:
        modbus_port = free_port()
        if sim:
            procs.append(start_simulator(sim, modbus_port))
        host = subprocess.Popen([tarnplc, "--no-browser", "--loopback-only", "--workdir", work,
                                 "--modbus-port", str(modbus_port)],
                                stdout=subprocess.PIPE, text=True)
        procs.append(host)
        launch = host.stdout.readline().split()[1]
        page = Page(launch)

        time.sleep(2)
        idle_rss = rss_kib(host.pid)

        round_trip(page, "over HTTP", 5000, warm_up=200)
        print(f"RSS idle: {idle_rss / 1024:.1f} MiB")

        if sim:
            reply = page.call('{"cmd":"tcp_connect","protocol":"RK-PLC-网口","ip":"127.0.0.1"}')
            if "success" not in (reply or ""):
                raise RuntimeError(f"tcp_connect: {reply}")
            poll = '{"cmd":"get_data","protocol":"RK-PLC-网口","slave_id":1}'
            what = "get_data over Modbus TCP to the simulator"
        else:
            poll = '{"cmd":"read_menu"}'
            what = "read_menu (no simulator given)"
        peak, cpu = poll_once_a_second(page, host.pid, poll, poll_seconds)
        print(f"polled once a second for {poll_seconds} s with {what}:")
        print(f"  RSS peak {peak / 1024:.1f} MiB, CPU {cpu:.2f} % of a core")
    finally:
        for proc in reversed(procs):
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
