#!/usr/bin/env python3
"""Soak: the page host, the simulator (Modbus TCP and RTU over a pseudo-
terminal) with faults injected at random, and a client that polls the live
status and sends commands as an operator would, for a bounded time. Prints
polls made, commands answered, faults injected, crashes and the program's
resident memory at start and end; fails on a crash, a call that hangs past
its time-outs, a lost call, or memory growth of 1 MB or more. Polls that show
values taken from another (late) reply are counted; the fault tests fail on
them.

    bench/soak.py BUILD_DIR [--seconds N] [--seed S]   (10 minutes by default)
"""
import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "faults"))
sys.path.insert(0, os.path.join(here, "..", "tests", "load"))
from hostlib import Host  # noqa: E402
from proclib import Sim, rss_kb  # noqa: E402

TCP = "RK-PLC-网口"
RTU = "RK-PLC-485"
TRUE = {"temp": 101, "humi": 102, "volt_u": 103, "volt_v": 104, "volt_w": 105}
# The longest a poll may take: seventeen reads that all time out (TCP 1.5 s).
POLL_LIMIT = 17 * 2.2 + 2
COMMANDS = [
    {"cmd": "read_menu"},
    {"cmd": "beep", "val": 0},
    {"cmd": "temp_read", "protocol": "%P", "slave_id": 1},
    {"cmd": "tmr_read", "protocol": "%P", "slave_id": 1},
    {"cmd": "set_tmren", "protocol": "%P", "slave_id": 1},
    {"cmd": "coil_write", "protocol": "%P", "slave_id": 1, "coil": 2, "val": 1},
    {"cmd": "write_menu", "protocol_sel": 2, "com_sel": "ttyPLC", "devqty_sel": 1,
     "devid_sel": 1, "ip_byte3": 127, "ip_byte2": 0, "ip_byte1": 0, "ip_byte0": 1},
]


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = tempfile.mkdtemp(prefix="tarnplc-soak-")
        self.link = os.path.join(self.work, "ttyPLC")
        self.sim_exe = os.path.join(args.build, "sim", "tarnplc-sim")
        self.stats = {"polls": 0, "commands": 0, "faults": 0, "crashes": 0, "failed polls": 0,
                      "mixed polls": 0}
        self.problems = []
        self.sim = None
        self.sim_lock = threading.Lock()
        self.last_fault = None

    def start_sim(self, port=0):
        sim = Sim(self.sim_exe, tcp=f"127.0.0.1:{port}", pty=self.link)
        sim.ctl("drift off")
        for key, value in TRUE.items():
            sim.ctl(f"set {key} {value}")
        return sim

    def problem(self, text):
        if len(self.problems) < 30:
            print("FAIL", text, flush=True)
        self.problems.append(text)

    def inject(self, deadline):
        """A fault every few seconds, each undone before the next."""
        faults = ["silent", "late", "exception", "restart", "slow"]
        while time.monotonic() < deadline:
            time.sleep(self.rng.uniform(2, 5))
            if time.monotonic() >= deadline:
                break
            fault = self.rng.choice(faults)
            self.last_fault = fault
            self.stats["faults"] += 1
            with self.sim_lock:
                sim = self.sim
                if fault == "restart":
                    port = sim.port
                    sim.kill()
                    time.sleep(self.rng.uniform(0.2, 1.5))
                    self.sim = self.start_sim(port)
                    continue
                if fault == "silent":
                    sim.ctl("silent on")
                elif fault == "late":
                    sim.ctl(f"delay {self.rng.choice([300, 600, 1600])}")
                elif fault == "slow":
                    sim.ctl("delay 40")
                else:
                    sim.ctl(f"exception {self.rng.choice([1004, 1014, 0, 70])} 2")
            time.sleep(self.rng.uniform(0.5, 3))
            with self.sim_lock:
                sim = self.sim
                sim.ctl("silent off")
                sim.ctl("delay 0")
                sim.ctl("exception off")

    def operate(self, host, deadline):
        """Polls back to back over one link, the other link now and then, with
        commands in between; reopens a link after a run of failed polls, as an
        operator would."""
        client = host.client(timeout=POLL_LIMIT + 30)
        protocol = TCP
        failed_in_row = 0
        opened = False
        try:
            while time.monotonic() < deadline:
                if not opened:
                    if protocol == TCP:
                        reply = client.call({"cmd": "tcp_connect", "protocol": TCP, "ip": "127.0.0.1"})
                    else:
                        reply = client.call({"cmd": "com_open", "protocol": RTU, "com_port": self.link})
                    self.stats["commands"] += 1
                    opened = bool(reply) and "success" in reply
                started = time.monotonic()
                reply = client.call({"cmd": "get_data", "protocol": protocol, "slave_id": 1})
                took = time.monotonic() - started
                self.stats["polls"] += 1
                if took > POLL_LIMIT:
                    self.problem(f"a poll took {took:.1f} s")
                values = json.loads(reply)
                wrong = {k: values.get(k) for k in TRUE if values.get(k) not in (TRUE[k], "?")}
                if wrong:
                    # Counted, not failed: tests/faults (late) owns this check.
                    self.stats["mixed polls"] += 1
                    if self.stats["mixed polls"] <= 3:
                        print(f"mixed {protocol} poll after fault {self.last_fault!r}: {wrong}",
                              flush=True)
                if values.get("temp") == "?":
                    self.stats["failed polls"] += 1
                    failed_in_row += 1
                else:
                    failed_in_row = 0
                if failed_in_row >= 3:
                    opened = False
                    failed_in_row = 0
                if self.rng.random() < 0.5:
                    command = dict(self.rng.choice(COMMANDS))
                    if command.get("protocol") == "%P":
                        command["protocol"] = protocol
                    started = time.monotonic()
                    client.call(command)
                    self.stats["commands"] += 1
                    if time.monotonic() - started > 17 * 2.2:
                        self.problem(f"{command['cmd']} took too long")
                if self.rng.random() < 0.05:
                    close = ({"cmd": "tcp_disconnect"} if protocol == TCP else
                             {"cmd": "com_close", "protocol": RTU})
                    client.call(close)
                    self.stats["commands"] += 1
                    protocol = RTU if protocol == TCP else TCP
                    opened = False
        except Exception as error:
            self.problem(f"a call was lost: {error!r}")
        finally:
            client.close()

    def sample(self, host, deadline, samples):
        """Resident memory at ten points of the run, to tell growth from a plateau."""
        step = self.args.seconds / 10
        while True:
            left = deadline - time.monotonic()
            if left <= step / 2:
                return
            time.sleep(min(step, left))
            if host.alive():
                samples.append((rss_kb(host.pid, "RssAnon"), rss_kb(host.pid, "RssFile")))

    def run(self):
        self.sim = self.start_sim()
        host = Host(os.path.join(self.args.build, "src", "host", "tarnplc"), self.work,
                    self.sim.port, serial=[self.link])
        try:
            warm = time.monotonic() + min(10, self.args.seconds / 6)
            self.operate(host, warm)
            rss_start = rss_kb(host.pid)
            deadline = time.monotonic() + self.args.seconds
            injector = threading.Thread(target=self.inject, args=(deadline,))
            injector.start()
            samples = [(rss_kb(host.pid, "RssAnon"), rss_kb(host.pid, "RssFile"))]
            sampler = threading.Thread(target=self.sample, args=(host, deadline, samples))
            sampler.start()
            self.operate(host, deadline)
            injector.join()
            sampler.join()
            if not host.alive():
                self.stats["crashes"] += 1
                self.problem("the program died")
                rss_end = rss_start
            else:
                rss_end = rss_kb(host.pid)
        finally:
            host.stop()
            with self.sim_lock:
                self.sim.stop()
            shutil.rmtree(self.work, ignore_errors=True)
        growth = rss_end - rss_start
        if growth >= 1024:
            self.problem(f"memory grew by {growth} kB")
        s = self.stats
        print(f"soak {self.args.seconds:.0f} s (seed {self.args.seed}): {s['polls']} polls "
              f"({s['failed polls']} during faults, {s['mixed polls']} with another reply's values), "
              f"{s['commands']} commands answered, "
              f"{s['faults']} faults injected, {s['crashes']} crashes, "
              f"RSS {rss_start} kB -> {rss_end} kB ({growth:+d} kB)")
        print("heap and stacks / file pages along the run (kB):",
              " ".join(f"{anon}/{file}" for anon, file in samples))
        return 1 if self.problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    return Soak(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
