#!/usr/bin/env python3
"""Load on the page host: several clients calling at once for a bounded time
while a page-like client polls the live status once a second over Modbus TCP
(the simulator), and a forger keeps sending calls that must be refused.
Fails when a call is lost, when a reply belongs to another call, when a forged
call is answered or runs, when a poll shows wrong values, or when the
program's memory grows.

    host_load_test.py BUILD_DIR [--seconds N] [--clients N]
"""
import argparse
import json
import os
import random
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
from proclib import Sim, rss_kb  # noqa: E402
from hostlib import Client, Host  # noqa: E402

TCP = "RK-PLC-网口"
# Calls the load clients make, none of which touches the TCP link the page
# uses, each with the reply it must get (a predicate on the reply text).
CALLS = [
    ('{"cmd":"read_menu"}', lambda r: r and json.loads(r)["op"] == "read_menu"),
    ('{"cmd":"beep","val":0}', lambda r: r == '{"res":"success","op":"beep"}'),
    ('{"cmd":"estop","protocol":"RK-PLC-485","slave_id":1}',
     lambda r: r == '{"op":"estop","res":"fail"}'),
    ('{"cmd":"autostop","protocol":"RK-PLC-485","slave_id":2}',
     lambda r: r == '{"op":"autostop","res":"fail"}'),
    ('{"cmd":"temp_read","protocol":"RK-PLC-485","slave_id":1}',
     lambda r: r and json.loads(r)["op"] == "temp_read"),
    ('{"cmd":"nothing"}', lambda r: r is None),
    ('not json', lambda r: r == "JS json error!"),
    ('{"nocmd":1}', lambda r: r == "JS json没有cmd!"),
    ('{"cmd":7}', lambda r: r == "JS json cmd不是string!"),
    ('{"cmd":"com_open","com_port":"x"}', lambda r: r == "JS json没有protocol!"),
    ('{"cmd":"get_data","protocol":"RK-PLC-网口","slave_id":1}',
     lambda r: r and json.loads(r).get("ret") == "data"),
]
FORGED_MARK = "FORGED"

failures = []
lock = threading.Lock()
stats = {"calls": 0, "polls": 0, "forged": 0, "refused": 0}


def fail(text):
    with lock:
        if len(failures) < 50:
            failures.append(text)
            print("FAIL", text, flush=True)


def count(key, n=1):
    with lock:
        stats[key] += n


def load_client(port, cookie, deadline, seed):
    rng = random.Random(seed)
    client = Client(port, cookie)
    try:
        n = 0
        while time.monotonic() < deadline:
            n += 1
            if rng.random() < 0.1:
                name = f"c{seed}n{n}"
                reply = client.call(json.dumps({"cmd": "write_menu", "com_sel": name,
                                                "ip_byte3": 127}))
                if reply != '{"res":"success","op":"write_menu"}':
                    fail(f"client {seed}: write_menu answered {reply!r}")
            else:
                body, good = rng.choice(CALLS)
                reply = client.call(body)
                if not good(reply):
                    fail(f"client {seed}: {body} answered {reply!r}")
                if reply and FORGED_MARK in reply:
                    fail(f"client {seed}: a forged write ran: {reply}")
            count("calls")
    except Exception as error:  # a lost call: no answer, or not a 200
        fail(f"client {seed}: {error!r}")
    finally:
        client.close()


def page_client(port, cookie, deadline):
    """Polls once a second, unless the previous poll is still running."""
    client = Client(port, cookie)
    try:
        reply = client.call(json.dumps({"cmd": "tcp_connect", "protocol": TCP,
                                        "ip": "127.0.0.1"}, ensure_ascii=False))
        if reply != '{"op":"tcp_connect","res":"success"}':
            fail(f"page: tcp_connect answered {reply!r}")
        next_tick = time.monotonic()
        while time.monotonic() < deadline:
            reply = json.loads(client.call(json.dumps(
                {"cmd": "get_data", "protocol": TCP, "slave_id": 1}, ensure_ascii=False)))
            if reply.get("ret") != "data" or reply.get("temp") != 101 or reply.get("humi") != 102:
                fail(f"page: poll shows {reply}")
            count("polls")
            next_tick += 1.0
            time.sleep(max(0.0, next_tick - time.monotonic()))
    except Exception as error:
        fail(f"page: {error!r}")
    finally:
        client.close()


def forger(port, cookie, deadline):
    """Calls that lack the key, the call header, or come from another origin."""
    good = {"X-Tarnplc-Call": "1", "Cookie": cookie}
    variants = [
        {"X-Tarnplc-Call": "1"},
        {"X-Tarnplc-Call": "1", "Cookie": re.sub(r"=.*", "=" + "0" * 64, cookie)},
        {"Cookie": cookie},
        dict(good, Origin="http://evil.example"),
        dict(good, Origin="null"),
        dict(good, Host=f"rebound.example:{port}"),
        dict(good, Host="127.0.0.1:1"),
    ]
    n = 0
    while time.monotonic() < deadline:
        headers = variants[n % len(variants)]
        n += 1
        body = json.dumps({"cmd": "write_menu", "com_sel": FORGED_MARK, "ip_byte3": 127})
        # A connection of its own each time, as a foreign page's request has.
        client = Client(port, cookie)
        try:
            status, text = client.post(body, headers=headers)
        except Exception as error:
            fail(f"forger: {error!r}")
            return
        finally:
            client.close()
        count("forged")
        if status == 403:
            count("refused")
        else:
            fail(f"forged call {headers} answered {status} {text!r}")
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--max-growth-kb", type=int, default=2048)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tarnplc-load-")
    sim = Sim(os.path.join(args.build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0")
    program = None
    try:
        sim.ctl("drift off")
        sim.ctl("set temp 101")
        sim.ctl("set humi 102")
        program = Host(os.path.join(args.build, "src", "host", "tarnplc"), work, sim.port)
        port, cookie = program.port, program.cookie

        # Warm up (thread pool, first connections), then measure.
        warm = time.monotonic() + 2
        load_client(port, cookie, warm, 999)
        rss_start = rss_kb(program.pid)
        deadline = time.monotonic() + args.seconds
        threads = [threading.Thread(target=load_client, args=(port, cookie, deadline, n))
                   for n in range(args.clients)]
        threads.append(threading.Thread(target=page_client, args=(port, cookie, deadline)))
        threads.append(threading.Thread(target=forger, args=(port, cookie, deadline)))
        for t in threads:
            t.start()
        for t in threads:
            t.join(args.seconds + 120)
            if t.is_alive():
                fail("a client never finished: a call hangs")
        rss_end = rss_kb(program.pid)
        if not program.alive():
            fail("the program ended")
        with open(os.path.join(work, "config"), "rb") as f:
            if FORGED_MARK.encode() in f.read():
                fail("a forged write reached config")
        if stats["forged"] == 0 or stats["polls"] == 0 or stats["calls"] == 0:
            fail(f"a client made no calls: {stats}")
        growth = rss_end - rss_start
        if growth > args.max_growth_kb:
            fail(f"memory grew by {growth} kB")
        print(f"{args.clients} clients for {args.seconds:.0f} s: {stats['calls']} calls answered, "
              f"{stats['polls']} polls, {stats['refused']}/{stats['forged']} forged calls refused, "
              f"RSS {rss_start} kB -> {rss_end} kB ({growth:+d} kB)")
    finally:
        if program:
            program.stop()
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
