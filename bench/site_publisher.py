#!/usr/bin/env python3
"""For bench/site_screen_bench.mjs: Debian's mosquitto on loopback and the
500 cabinets of bench/site_bench.py (100 stations of 5, each changing once a
second). Prints "ready PORT" once the retained topics are out, then starts
changing on a line "go" on its standard input, printing a line
"STATION/tcp/CABINET TEMPERATURE WALL_MS" for each change it publishes;
stops when its standard input closes.

    site_publisher.py
"""
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mqtt"))
sys.path.insert(0, HERE)
from brokerlib import Broker  # noqa: E402
from site_bench import connect, paced_changes, retain_all, state  # noqa: E402


def main():
    folder = tempfile.mkdtemp(prefix="tarnplc-site-publisher-")
    broker = Broker(folder)
    try:
        client = connect(broker.port)
        retain_all(client, lambda: 0)
        print(f"ready {broker.port}", flush=True)
        stop = threading.Event()
        if sys.stdin.readline().strip() != "go":
            return
        threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
        for s, c, n in paced_changes(stop):
            client.publish(f"tarnplc/s{s:03d}/tcp/{c}/state", state(n, 0), qos=0, retain=True)
            print(f"s{s:03d}/tcp/{c} {20 + (n % 50) / 10:.1f} {time.time() * 1000:.0f}", flush=True)
        client.loop_stop()
        client.disconnect()
    finally:
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
