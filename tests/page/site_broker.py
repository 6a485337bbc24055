#!/usr/bin/env python3
"""For the page tests: Debian's mosquitto on loopback (tests/mqtt/brokerlib.py)
and a subscriber to tarnplc/#. Prints "ready PORT", then a line "TIME TOPIC
PAYLOAD" for each message heard (TIME the wall clock in seconds, for a page
test to compare with its own); stops both when its standard input closes.

usage: site_broker.py"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mqtt"))
from brokerlib import Broker, Subscriber  # noqa: E402


class Printing(Subscriber):
    def _message(self, client, userdata, msg):
        super()._message(client, userdata, msg)
        payload = msg.payload.decode("utf-8", "replace").replace("\n", " ")
        print(f"{time.time():.3f} {msg.topic} {payload}", flush=True)


stopping = False


def terminated(signum, frame):
    # A stop by signal stops the broker too, once.
    if not stopping:
        raise SystemExit(0)


def main():
    global stopping
    signal.signal(signal.SIGTERM, terminated)
    folder = tempfile.mkdtemp(prefix="tarnplc-broker-")
    broker = Broker(folder)
    subscriber = None
    try:
        subscriber = Printing(broker.port)
        print(f"ready {broker.port}", flush=True)
        sys.stdin.read()
    finally:
        stopping = True
        if subscriber:
            subscriber.close()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
