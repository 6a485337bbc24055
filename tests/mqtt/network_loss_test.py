#!/usr/bin/env python3
"""The station's network lost, not its process: two network namespaces of
the test's own joined by a veth pair, Debian's mosquitto in one, the program
in the other. With the station's side of the pair down, the broker hears
nothing more and gives the last will "offline" once the keep-alive runs out;
with it up again, the program finds its connection dead by itself, connects
again within its back-off and says "online".

    network_loss_test.py TARNPLC
Skipped (exit 77) where namespaces cannot be made (no CAP_NET_ADMIN).
"""
import getpass
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
from hostcheck import check, report  # noqa: E402

KEEPALIVE_S = 5
STATUS = "tarnplc/netloss/status"
BROKER_IP, STATION_IP = "10.231.77.1", "10.231.77.2"
PORT = 1883

# Runs in the broker's namespace: prints "<monotonic> <topic> <payload>" for
# every status message, flushed.
SUBSCRIBER = r"""
import sys, time
import paho.mqtt.client as paho
try:
    c = paho.Client(paho.CallbackAPIVersion.VERSION1)
except AttributeError:
    c = paho.Client()
c.on_connect = lambda c, u, f, rc: c.subscribe(sys.argv[3], qos=1)
c.on_subscribe = lambda *a: print("subscribed", flush=True)
c.on_message = lambda c, u, m: print(f"{time.monotonic():.3f} {m.topic} {m.payload.decode()}", flush=True)
c.connect(sys.argv[1], int(sys.argv[2]), keepalive=60)
c.loop_forever()
"""


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Namespaces:
    """Two namespaces, each with its loopback up, joined by a veth pair."""

    def __init__(self):
        tag = f"tnl{os.getpid()}"
        self.broker, self.station = f"{tag}b", f"{tag}s"
        self.made = []
        for name in (self.broker, self.station):
            ip("netns", "add", name)
            self.made.append(name)
            ip("-n", name, "link", "set", "lo", "up")
        ip("-n", self.broker, "link", "add", "vb", "type", "veth", "peer", "name", "vs", "netns", self.station)
        ip("-n", self.broker, "addr", "add", f"{BROKER_IP}/30", "dev", "vb")
        ip("-n", self.station, "addr", "add", f"{STATION_IP}/30", "dev", "vs")
        ip("-n", self.broker, "link", "set", "vb", "up")
        self.station_link(True)

    def station_link(self, up):
        ip("-n", self.station, "link", "set", "vs", "up" if up else "down")

    def run(self, name, args, **kwargs):
        return subprocess.Popen(["ip", "netns", "exec", name, *args], **kwargs)

    def close(self):
        for name in self.made:
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)


def lines_of(proc):
    """The process's stdout lines as they come, in a queue."""
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()
    return lines


def next_status(lines, payload, timeout):
    """The monotonic time of the next status message `payload` within `timeout`, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] == STATUS and parts[2] == payload:
            return float(parts[0])
    return None


def stop(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    program = sys.argv[1]
    try:
        ns = Namespaces()
    except (subprocess.CalledProcessError, OSError) as e:
        print(f"skipped: cannot make network namespaces: {getattr(e, 'stderr', b'') or e}")
        return 77
    broker = subscriber = station = None
    try:
        with tempfile.TemporaryDirectory() as tmp:
            conf = os.path.join(tmp, "mosquitto.conf")
            with open(conf, "w") as f:
                f.write(f"user {getpass.getuser()}\nlistener {PORT} {BROKER_IP}\nallow_anonymous true\n"
                        "persistence false\n")
            broker = ns.run(ns.broker, ["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            subscriber = ns.run(ns.broker, ["/usr/bin/python3", "-c", SUBSCRIBER, BROKER_IP, str(PORT), STATUS],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            lines = lines_of(subscriber)
            check("the subscriber subscribes", lines.get(timeout=10) == "subscribed")
            work = os.path.join(tmp, "station")
            os.mkdir(work)
            # The least keep-alive the client library takes, from the settings file.
            with open(os.path.join(work, "mqtt.json"), "w") as f:
                f.write('{"version":1,"keepalive_s":%d}\n' % KEEPALIVE_S)
            os.chmod(os.path.join(work, "mqtt.json"), 0o600)
            station = ns.run(ns.station, [program, "--no-browser", "--loopback-only", "--workdir", work,
                                          "--mqtt", f"mqtt://{BROKER_IP}:{PORT}", "--mqtt-station", "netloss"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check("the station says online", next_status(lines, "online", 15) is not None)

            cut = time.monotonic()
            ns.station_link(False)
            offline = next_status(lines, "offline", 3 * KEEPALIVE_S)
            check("the will 'offline' follows a lost network", offline is not None)
            if offline is not None:
                print(f"offline {offline - cut:.1f} s after the network went")
                # The broker's keep-alive check, not the program, sets the
                # time: Debian's mosquitto 2.0 takes about twice the keep-alive.
                check("within 3 x the keep-alive", offline - cut <= 3 * KEEPALIVE_S, f"{offline - cut:.1f} s")

            back = time.monotonic()
            ns.station_link(True)
            online = next_status(lines, "online", 45)
            check("online again once the network is back", online is not None)
            if online is not None:
                print(f"online {online - back:.1f} s after the network came back")
            check("the station still runs", station.poll() is None)
    finally:
        for proc in (station, subscriber, broker):
            stop(proc)
        ns.close()
    return report()


if __name__ == "__main__":
    sys.exit(main())
