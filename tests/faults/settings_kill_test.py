#!/usr/bin/env python3
"""Kills `tarnplc --stdio` with SIGKILL at random moments while it stores a
stream of "write_menu" commands, many times over. After every kill "config"
must be a whole 26-byte record: the one it held before or one of those sent,
never a mix or a short file.

    settings_kill_test.py TARNPLC [--kills N] [--seed S]
"""
import argparse
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time


def record(fields):
    name = fields["com_sel"].encode("gbk")[:15]
    return (struct.pack("<H", fields["protocol_sel"] & 0xFFFF) + name + bytes(16 - len(name)) +
            struct.pack("<HH", fields["devqty_sel"] & 0xFFFF, fields["devid_sel"] & 0xFFFF) +
            bytes(fields[k] & 0xFF for k in ("ip_byte3", "ip_byte2", "ip_byte1", "ip_byte0")))


def random_fields(rng, n):
    names = ["COM%d" % rng.randint(1, 255), "/dev/ttyUSB%d" % rng.randint(0, 9), "网口串口%d" % n,
             "/dev/serial/by-id/x"]
    return {"cmd": "write_menu", "protocol_sel": rng.randint(1, 4), "com_sel": rng.choice(names),
            "devqty_sel": rng.randint(1, 8), "devid_sel": rng.randint(1, 8),
            "ip_byte3": 127, "ip_byte2": rng.randint(0, 255), "ip_byte1": rng.randint(0, 255),
            "ip_byte0": n & 0xFF}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--kills", type=int, default=300)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tarnplc-kill-")
    config = os.path.join(work, "config")
    failures = []
    stored_counts = []
    try:
        before = record(random_fields(rng, 0))
        with open(config, "wb") as f:
            f.write(before)
        for kill in range(args.kills):
            fields = [random_fields(rng, kill * 1000 + i) for i in range(150)]
            records = [record(f) for f in fields]
            lines = "".join(json.dumps(f, ensure_ascii=False) + "\n" for f in fields)
            proc = subprocess.Popen([args.program, "--stdio", "--workdir", work, "--loopback-only"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            try:
                # The whole stream sits in the pipe; the kill lands somewhere in it
                # (also before the first command, or while the program starts).
                proc.stdin.write(lines.encode("utf-8"))
                proc.stdin.flush()
                time.sleep(rng.uniform(0, 0.04))
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
                answered = proc.stdout.read().count(b"\n")
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdin.close()
                proc.stdout.close()
            with open(config, "rb") as f:
                now = f.read()
            allowed = [before] + records
            if now not in allowed:
                failures.append(f"kill {kill}: config is {now.hex()} ({len(now)} bytes), "
                                f"not the old record nor one sent")
                before = now
                continue
            # It may not go back to a record older than the last one confirmed.
            index = allowed.index(now)
            if answered > 0 and index < answered:
                failures.append(f"kill {kill}: {answered} writes confirmed, but config holds "
                                f"record {index}")
            stored_counts.append(answered)
            before = now
        leftovers = [n for n in os.listdir(work) if n != "config"]
        print(f"{args.kills} kills (seed {args.seed}), writes confirmed before each kill: "
              f"min {min(stored_counts, default=0)} max {max(stored_counts, default=0)}, "
              f"files left beside config: {len(leftovers)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
