#!/usr/bin/env python3
"""A page's reads of a cabinet outside the declared count: the real program
with "config" declaring two cabinets before it starts, its RS-485 link on a
pseudo-terminal whose other end is a Modbus RTU slave that counts every
frame by address and answers cabinets 1 to 3 (none other is on the line).

- "get_data" of slave 9 (and 200) is held back: no reply text, no frame for
  it on the wire, and no "PLC无应答" on the alarm board 6 s later.
- Cabinets 1 and 2 are polled as ever; once "write_menu" declares three,
  cabinet 3 is too.

    undeclared_cabinet_test.py TARNPLC
"""
import json
import os
import select
import shutil
import struct
import sys
import tempfile
import threading
import time
import tty
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from hostcheck import check, report  # noqa: E402
from hostlib import Host  # noqa: E402

PROTOCOL = "RK-PLC-485"
ON_THE_LINE = {1, 2, 3}

def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


class CountingLine:
    """A pseudo-terminal standing for the RS-485 line (`path` links to its
    device): counts the request frames by address; a read of a cabinet on the
    line is answered with zeros, one of any other address with nothing."""

    def __init__(self, path):
        self.frames = Counter()
        self.lock = threading.Lock()
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        os.symlink(os.ttyname(self.slave), path)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        pending = b""
        while not self.stopping.is_set():
            if not select.select([self.master], [], [], 0.1)[0]:
                pending = b""  # a gap ends whatever came before
                continue
            try:
                pending += os.read(self.master, 256)
            except OSError:
                return
            # The reads of a poll: address, function, start, count, CRC.
            while len(pending) >= 8:
                frame, pending = pending[:8], pending[8:]
                if crc16(frame[:6]) != frame[6:]:
                    pending = b""
                    break
                address, function, _, count = struct.unpack(">BBHH", frame[:6])
                with self.lock:
                    self.frames[address] += 1
                if address not in ON_THE_LINE:
                    continue
                size = (count + 7) // 8 if function in (1, 2) else 2 * count
                reply = bytes([address, function, size]) + bytes(size)
                os.write(self.master, reply + crc16(reply))

    def count(self, address):
        with self.lock:
            return self.frames[address]

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)


def write_config(folder, link, count):
    """"config" as the page stores it: RK over RS-485 on `link`, `count` cabinets."""
    com = link.encode()[:15].ljust(16, b"\0")
    with open(os.path.join(folder, "config"), "wb") as f:
        f.write(struct.pack("<H", 1) + com + struct.pack("<HH", count, 1) + bytes([127, 0, 0, 1]))


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-undeclared-")
    link = os.path.join(work, "ttyLINE")
    line = CountingLine(link)
    try:
        write_config(work, link, 2)
        with Host(program, work, serial=[link]) as host:
            client = host.client(timeout=120)
            reply = json.loads(client.call({"cmd": "com_open", "protocol": PROTOCOL, "com_port": link}))
            check("com_open", reply.get("res") == "success", reply)

            poll = {"cmd": "get_data", "protocol": PROTOCOL}
            shown = json.loads(client.call(dict(poll, slave_id=2)))
            check("a declared cabinet is polled", line.count(2) > 0 and shown.get("Y1") == 0,
                  f"{line.count(2)} frames, Y1 {shown.get('Y1')}")
            started = time.monotonic()
            for slave_id in (9, 200):
                held = client.call(dict(poll, slave_id=slave_id))
                check(f"get_data of slave {slave_id}: no reply text", held is None, held)
            check("nothing on the wire for slaves 9 and 200", line.count(9) == line.count(200) == 0,
                  f"{line.count(9)} and {line.count(200)} frames")
            # Time for "PLC无应答" (5 s unanswered) and the board's tick.
            time.sleep(max(0.0, started + 6.5 - time.monotonic()))
            status, text = client.get("/alarms")
            phantom = [a for a in json.loads(text)["alarms"] if a["slave"] in (9, 200)]
            check("no alarm for a cabinet not declared", status == 200 and phantom == [], text)

            client.call({"cmd": "write_menu", "protocol_sel": 1, "com_sel": link, "devqty_sel": 3, "devid_sel": 1})
            third = client.call(dict(poll, slave_id=3))
            check("declared three: cabinet 3 is polled", third is not None and line.count(3) > 0,
                  f"{line.count(3)} frames")
    finally:
        line.stop()
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
