#!/usr/bin/env python3
"""The site following 500 cabinets: a paho publisher plays 100 stations of 5
cabinets each (the station's payloads, one change per cabinet per second)
on Debian's mosquitto on loopback, against `tarnplc --site`. Prints the site
process's RSS and CPU over the run, and the latency from a change's publishing
to its value in GET /site/board?since=N polled every 500 ms as the page does
(then polled every 50 ms for a short while: the site's own share); each
state carries its publishing time, so every value a poll sees is measured.
Asserts nothing.

    site_bench.py BUILD_DIR [SECONDS]
"""
import http.client
import json
import multiprocessing
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mqtt"))
from brokerlib import Broker  # noqa: E402

import paho.mqtt.client as paho  # noqa: E402

STATIONS = 100
CABINETS = 5


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def state(n, stamp_ms):
    """A station's state payload; `power` carries when it was published
    (this machine's monotonic clock, ms), which a board's reader subtracts."""
    return json.dumps({
        "v": 1, "time": time.strftime("%Y-%m-%d %H:%M:%S"), "family": "rk", "answered": True,
        "outputs": [True, False, False, False, False, False, False, True], "temperature": 20 + (n % 50) / 10,
        "humidity": 55.0, "voltage": [220.1, 219.8, 220.4], "current": [3.1, 3.0, 2.9], "power": stamp_ms,
        "smoke": False, "hightemp": False, "mode": 1, "auto_manual": 1, "timer_enabled": False},
        separators=(",", ":"))


def now_ms():
    return round(time.monotonic() * 1000, 1)


def connect(port):
    """A paho client of the broker on 127.0.0.1:port, its loop running."""
    try:
        client = paho.Client(paho.CallbackAPIVersion.VERSION1)
    except AttributeError:
        client = paho.Client()
    client.max_queued_messages_set(0)
    client.connect("127.0.0.1", port, keepalive=30)
    client.loop_start()
    return client


def retain_all(client, stamp_ms):
    """Every station's and cabinet's retained topics, each cabinet at round 0."""
    for s in range(STATIONS):
        root = f"tarnplc/s{s:03d}"
        client.publish(f"{root}/status", "online", qos=1, retain=True)
        client.publish(f"{root}/info", json.dumps({"v": 1, "station": f"s{s:03d}", "version": "1.0.0",
                                                   "remote": None}), qos=1, retain=True)
        client.publish(f"{root}/tcp/alarms", '{"v":1,"alarms":[]}', qos=1, retain=True)
        for c in range(1, CABINETS + 1):
            client.publish(f"{root}/tcp/{c}/state", state(0, stamp_ms()), qos=0, retain=True)
            client.publish(f"{root}/tcp/{c}/alarms", '{"v":1,"alarms":[]}', qos=1, retain=True)


def paced_changes(stop):
    """(station, cabinet, round) of each change until `stop` is set: every
    cabinet once a second, the changes spread evenly over the second."""
    cabinets = [(s, c) for s in range(STATIONS) for c in range(1, CABINETS + 1)]
    step = 1.0 / len(cabinets)
    due = time.monotonic()
    i = 0
    while not stop.is_set():
        s, c = cabinets[i % len(cabinets)]
        yield s, c, i // len(cabinets) + 1
        i += 1
        due += step
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)


def publish(port, ready, stop, published):
    """The 500 cabinets, in a process of its own (no reader holds it up):
    their retained topics, then every cabinet changing once a second."""
    client = connect(port)
    retain_all(client, now_ms)
    ready.set()
    for i, (s, c, n) in enumerate(paced_changes(stop), 1):
        client.publish(f"tarnplc/s{s:03d}/tcp/{c}/state", state(n, now_ms()), qos=0, retain=True)
        published.value = i
    client.loop_stop()
    client.disconnect()


class Site:
    def __init__(self, program, work, url):
        self.proc = subprocess.Popen([program, "--site", "--no-browser", "--loopback-only", "--workdir", work,
                                      "--mqtt", url], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        match = re.match(r"open http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]+)", self.proc.stdout.readline())
        if not match:
            self.stop()
            raise RuntimeError("no launch line from the site")
        self.port = int(match.group(1))
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("GET", f"/?key={match.group(2)}")
        response = conn.getresponse()
        response.read()
        self.cookie = response.getheader("Set-Cookie").split(";")[0]
        conn.close()

    def board(self, since):
        """(board, bytes, seconds taken)."""
        start = time.monotonic()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("GET", f"/site/board?since={since}", headers={"X-Tarnplc-Call": "1", "Cookie": self.cookie})
        body = conn.getresponse().read()
        conn.close()
        return json.loads(body), len(body), time.monotonic() - start

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(15)
        self.proc.stdout.close()


def follow(site, seconds, period, on_tick=None):
    """Polls the board as the page does for `seconds`: for each cabinet's
    value new to a poll, the time since it was published (s)."""
    latencies = []
    since = 0
    end = time.monotonic() + seconds
    due = time.monotonic()
    while time.monotonic() < end:
        board, _, _ = site.board(since)
        seen = time.monotonic()
        if since:  # the first answer holds what came before
            for st in board["stations"]:
                for c in st["cabinets"]:
                    latencies.append(seen - c["state"]["power"] / 1000)
        since = board["version"]
        if on_tick:
            on_tick()
        due += period
        time.sleep(max(0.0, due - time.monotonic()))
    return latencies


def describe(latencies):
    if not latencies:
        return "none seen"
    ordered = sorted(latencies)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return (f"{len(ordered)} changes, median {statistics.median(ordered) * 1000:.0f} ms, "
            f"p99 {p99 * 1000:.0f} ms, max {ordered[-1] * 1000:.0f} ms")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    program = os.path.join(build, "src", "host", "tarnplc")
    folder = tempfile.mkdtemp(prefix="tarnplc-site-bench-")
    broker = Broker(folder)
    site = publisher = None
    ready, stop, published = multiprocessing.Event(), multiprocessing.Event(), multiprocessing.Value("q", 0)
    try:
        site = Site(program, folder, f"mqtt://127.0.0.1:{broker.port}")
        idle_rss = rss_kib(site.proc.pid)
        publisher = multiprocessing.Process(target=publish, args=(broker.port, ready, stop, published))
        publisher.start()
        ready.wait(30)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            board, size, _ = site.board(0)
            if sum(len(s["cabinets"]) for s in board["stations"]) == STATIONS * CABINETS:
                break
            time.sleep(0.2)
        print(f"{len(board['stations'])} stations, {sum(len(s['cabinets']) for s in board['stations'])} cabinets "
              f"on the board; the full board {size / 1024:.0f} KiB", flush=True)
        time.sleep(2)
        peak = [0]
        pid = site.proc.pid
        cpu_start, wall_start, count_start = cpu_seconds(pid), time.monotonic(), published.value

        def sample():
            peak[0] = max(peak[0], rss_kib(pid))

        latencies = follow(site, seconds, 0.5, sample)
        wall = time.monotonic() - wall_start
        cpu = (cpu_seconds(pid) - cpu_start) / wall * 100
        rate = (published.value - count_start) / wall
        print(f"{rate:.0f} changes a second for {seconds} s, one page polling every 500 ms:", flush=True)
        print(f"  site RSS: {idle_rss / 1024:.1f} MiB at start, peak {max(peak[0], hwm_kib(pid)) / 1024:.1f} MiB")
        print(f"  site CPU: {cpu:.2f} % of a core")
        print(f"  publish -> board: {describe(latencies)}")
        timings = [site.board(0)[2] for _ in range(20)]
        print(f"  a full board answered in {statistics.median(timings) * 1000:.1f} ms (median of 20)")
        latencies = follow(site, 10, 0.05)
        print(f"  publish -> board polled every 50 ms: {describe(latencies)}")
    finally:
        if publisher:
            stop.set()
            publisher.join(10)
        if site:
            site.stop()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
