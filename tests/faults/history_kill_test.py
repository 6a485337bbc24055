#!/usr/bin/env python3
"""Kills `tarnplc` with SIGKILL at random moments while it records its polls
of the simulator into history.db and a page reads them, many times over.
After every kill the file must pass SQLite's integrity check, keep every row
it held before that run, and hold every poll the page had an answer from
more than a second before the kill.

    history_kill_test.py BUILD_DIR [--kills N] [--seed S]
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proclib import LineReader, Sim  # noqa: E402

POLL = json.dumps({"cmd": "get_data", "protocol": "RK-PLC-网口", "slave_id": 1}, ensure_ascii=False)
CONNECT = json.dumps({"cmd": "tcp_connect", "protocol": "RK-PLC-网口", "ip": "127.0.0.1"}, ensure_ascii=False)


class Page:
    """What the operator page does over HTTP: trade the key for the cookie, then call."""

    def __init__(self, url):
        m = re.match(r"http://([\d.]+):(\d+)/\?key=(\w+)", url)
        self.host, self.port, key = m.group(1), int(m.group(2)), m.group(3)
        conn = http.client.HTTPConnection(self.host, self.port, timeout=5)
        conn.request("GET", "/?key=" + key)
        res = conn.getresponse()
        res.read()
        self.cookie = res.getheader("Set-Cookie").split(";")[0]
        conn.close()

    def call(self, text):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=5)
        try:
            conn.request("POST", "/call", text.encode(), {"Cookie": self.cookie, "X-Tarnplc-Call": "1",
                                                          "Content-Type": "text/plain"})
            res = conn.getresponse()
            return json.loads(res.read())
        finally:
            conn.close()


def poll_until_gone(page, answered, stop):
    """Polls fifty times a second (many pages' worth), noting when each answer
    arrived and what it said but for its time (the pages read the program's
    own poll: answers alike are one poll), until the program is gone."""
    while not stop.wait(0.02):
        try:
            reply = json.loads(page.call(POLL)["reply"])
        except (OSError, http.client.HTTPException, ValueError):
            return
        if reply.get("temp") != "?":
            reply.pop("time", None)
            answered.append((time.time(), json.dumps(reply, sort_keys=True)))


def rows(db):
    conn = sqlite3.connect(db)
    try:
        check = conn.execute("PRAGMA integrity_check").fetchall()
        times = [t for (t,) in conn.execute("SELECT t FROM samples ORDER BY t")]
    finally:
        conn.close()
    return check, times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    program = os.path.join(args.build, "src", "host", "tarnplc")
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tarnplc-history-kill-")
    db = os.path.join(work, "history.db")
    failures = []
    kept = []
    started = time.monotonic()
    try:
        with Sim(os.path.join(args.build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0") as sim:
            for run in range(args.kills):
                # Most runs die young, at any point from start-up on; one in
                # twenty lives long enough for the one-second promise to count.
                life = rng.uniform(1.2, 2.0) if run % 20 == 19 else rng.uniform(0.0, 0.25)
                run_start = time.time()
                proc = subprocess.Popen([program, "--no-browser", "--listen", "127.0.0.1:0", "--workdir", work,
                                         "--loopback-only", "--modbus-port", str(sim.port)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
                answered = []
                stop = threading.Event()
                poller = None
                try:
                    kill_at = time.monotonic() + life
                    line = LineReader(proc.stdout).readline(max(0.0, life) + 5)
                    if line and line.startswith("open ") and time.monotonic() < kill_at:
                        try:
                            page = Page(line[len("open "):].strip())
                            page.call(CONNECT)
                            poller = threading.Thread(target=poll_until_gone, args=(page, answered, stop))
                            poller.start()
                        except (OSError, http.client.HTTPException):
                            pass
                    time.sleep(max(0.0, kill_at - time.monotonic()))
                    killed = time.time()
                    proc.kill()
                    proc.wait()
                finally:
                    stop.set()
                    if poller:
                        poller.join()
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                if not os.path.exists(db):
                    continue
                check, times = rows(db)
                if check != [("ok",)]:
                    failures.append(f"run {run}: integrity_check {check}")
                earlier = [t for t in times if t < run_start * 1000]
                if earlier[:len(kept)] != kept[:len(earlier)] or len(earlier) < len(kept):
                    failures.append(f"run {run}: rows of earlier runs lost ({len(kept)} -> {len(earlier)})")
                cutoff = killed - 1.0
                due = len({poll for a, poll in answered if a <= cutoff})
                held = sum(1 for t in times if run_start * 1000 <= t <= cutoff * 1000)
                if held < due:
                    failures.append(f"run {run} (lived {life:.2f} s): {due} polls answered over a second "
                                    f"before the kill, {held} kept")
                kept = times
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.kills} kills in {time.monotonic() - started:.1f} s, {len(kept)} polls kept (seed {args.seed})")
    for failure in failures[:20]:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
