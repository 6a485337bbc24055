#!/usr/bin/env python3
"""Faults from the field, with the real program and the simulator: a TCP slave
that goes away in the middle of a poll, a slave that falls silent and comes
back, replies that come after the time-out, a pseudo-terminal that vanishes
under an open serial link (an unplugged adapter), a simulator killed and
restarted. In every case the program keeps answering every command, with the
failure values where the slave did not answer, within the time-outs; it never
crashes; and it serves true values again once the slave is back, the link
coming back by itself.

    faults_test.py BUILD_DIR tcp|serial|late|always_late|comeback [...]
"""
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proclib import Program, Sim  # noqa: E402

TCP = "RK-PLC-网口"
RTU = "RK-PLC-485"
MEASURES = ["temp", "humi", "volt_u", "volt_v", "volt_w", "curr_u", "curr_v", "curr_w"]
TRUE = {key: 101 + n for n, key in enumerate(MEASURES)}
TRUE["power"] = 70000
# What a poll shows for a read that failed.
FAILED = dict({f"Y{n}": -1 for n in range(1, 9)}, mode=0, smoke=0, tmr_en=-1, comm=0,
              hightemp_alarm=0, automanual=-1, **{k: "?" for k in MEASURES + ["power"]})
CLOCK = ["year", "month", "mday", "hour", "min", "sec", "wday"]
POLL_READS = 17
# After a read without a reply, the next first waits for a quiet line (50 empty
# polls of 5 ms) and then for its own reply (50 more): 0.5 s, with room for a
# busy machine.
RTU_READ_LIMIT = 1.2
TCP_READ_LIMIT = 2.2   # the 1500 ms receive time-out, with the same room

failures = []
counts = {"faults": 0, "commands": 0}


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")
        print("FAIL", what, detail, flush=True)


class Rig:
    def __init__(self, build):
        self.sim_exe = os.path.join(build, "sim", "tarnplc-sim")
        self.program_exe = os.path.join(build, "src", "host", "tarnplc")
        self.work = tempfile.mkdtemp(prefix="tarnplc-faults-")

    def sim(self, **kw):
        sim = Sim(self.sim_exe, **kw)
        sim.ctl("drift off")
        for key, value in TRUE.items():
            sim.ctl(f"set {key} {value}")
        return sim

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def call(program, what, command, limit):
    """A command must be answered within limit seconds."""
    reply, took = program.call(command, timeout=limit + 10)
    counts["commands"] += 1
    check(f"{what}: answered in time", took <= limit, f"{took:.2f} s > {limit:.2f} s")
    check(f"{what}: program alive", program.alive())
    return reply


def poll(program, what, protocol, read_limit):
    reply = call(program, what, {"cmd": "get_data", "protocol": protocol, "slave_id": 1},
                 POLL_READS * read_limit + 1)
    check(f"{what}: a poll reply", isinstance(reply, dict) and reply.get("ret") == "data",
          repr(reply))
    return reply if isinstance(reply, dict) else {}


def expect_true(what, reply):
    wrong = {k: reply.get(k) for k in TRUE if reply.get(k) != TRUE[k]}
    check(f"{what}: true values", not wrong, repr(wrong))


def expect_failed(what, reply):
    wrong = {k: reply.get(k) for k in FAILED if reply.get(k) != FAILED[k]}
    check(f"{what}: failure values", not wrong, repr(wrong))
    check(f"{what}: no clock", not any(k in reply for k in CLOCK))


def expect_true_or_failed(what, reply):
    """Each value is the slave's own or the failure value, never another's."""
    wrong = {k: reply.get(k) for k in TRUE if reply.get(k) not in (TRUE[k], FAILED[k])}
    check(f"{what}: no value taken from another reply", not wrong, repr(wrong))


def tcp_faults(rig):
    sim = rig.sim(tcp="127.0.0.1:0")
    port = sim.port
    try:
        with Program(rig.program_exe, rig.work, port) as program:
            connect = {"cmd": "tcp_connect", "protocol": TCP, "ip": "127.0.0.1"}
            check("connect", call(program, "connect", connect, 6) ==
                  {"op": "tcp_connect", "res": "success"})
            expect_true("tcp first poll", poll(program, "tcp first poll", TCP, TCP_READ_LIMIT))

            # The slave closes the connection in the middle of a poll.
            sim.ctl("delay 60")
            killer = threading.Timer(0.3, sim.kill)
            killer.start()
            reply = poll(program, "tcp closed mid-poll", TCP, TCP_READ_LIMIT)
            killer.join()
            counts["faults"] += 1
            expect_true_or_failed("tcp closed mid-poll", reply)
            check("tcp closed mid-poll: later reads failed", reply.get("power") == "?")
            # The link does not notice: every command answers at once with failures.
            expect_failed("tcp after close", poll(program, "tcp after close", TCP, 0.2))
            reply = call(program, "tcp temp_read after close",
                         {"cmd": "temp_read", "protocol": TCP}, 2)
            check("tcp temp_read after close: fails", isinstance(reply, dict) and
                  reply.get("res") not in (0, None), repr(reply))
            # Reconnecting while nothing listens fails at once, and keeps failing.
            check("connect with the slave gone",
                  call(program, "connect gone", connect, 6) == {"op": "tcp_connect", "res": "failed"})
            expect_failed("tcp poll unconnected", poll(program, "tcp poll unconnected", TCP, 0.2))

            # The simulator comes back on the same port; the operator reconnects.
            sim = rig.sim(tcp=f"127.0.0.1:{port}")
            counts["faults"] += 1
            check("reconnect", call(program, "reconnect", connect, 6) ==
                  {"op": "tcp_connect", "res": "success"})
            expect_true("tcp after restart", poll(program, "tcp after restart", TCP, TCP_READ_LIMIT))

            # Silent, then back: the link stays connected and recovers by itself.
            sim.ctl("silent on")
            counts["faults"] += 1
            reply = call(program, "tcp silent temp_read", {"cmd": "temp_read", "protocol": TCP},
                         4 * TCP_READ_LIMIT + 1)
            check("tcp silent temp_read: fails", isinstance(reply, dict) and
                  reply.get("res") not in (0, None), repr(reply))
            sim.ctl("silent off")
            # The silent reads may still be answered late: the first poll after
            # may lose reads to them, but never take their values.
            expect_true_or_failed("tcp silent, back", poll(program, "tcp silent, back", TCP,
                                                           TCP_READ_LIMIT))
            expect_true("tcp silent, back again", poll(program, "tcp silent, back again", TCP,
                                                       TCP_READ_LIMIT))

            # Exception replies for part of the map; the rest is served.
            sim.ctl("exception 1004 2")
            counts["faults"] += 1
            reply = poll(program, "tcp exception", TCP, TCP_READ_LIMIT)
            check("tcp exception: that read fails", reply.get("temp") == "?", repr(reply.get("temp")))
            check("tcp exception: the others serve", reply.get("humi") == TRUE["humi"])
            sim.ctl("exception off")
            check("program still running", program.alive())
    finally:
        sim.stop()


def serial_faults(rig):
    link = os.path.join(rig.work, "ttyPLC")
    sim = rig.sim(pty=link)
    try:
        with Program(rig.program_exe, rig.work, serial=[link]) as program:
            open_cmd = {"cmd": "com_open", "protocol": RTU, "com_port": link}
            check("com_open", call(program, "com_open", open_cmd, 2) ==
                  {"op": "MODBUS-RTU_start", "res": "success"})
            expect_true("rtu first poll", poll(program, "rtu first poll", RTU, RTU_READ_LIMIT))

            # Silent and back: the link recovers by itself.
            sim.ctl("silent on")
            counts["faults"] += 1
            expect_failed("rtu silent", poll(program, "rtu silent", RTU, RTU_READ_LIMIT))
            sim.ctl("silent off")
            expect_true("rtu silent, back", poll(program, "rtu silent, back", RTU, RTU_READ_LIMIT))

            # The pseudo-terminal vanishes under the open link, in mid-poll.
            sim.ctl("delay 30")
            killer = threading.Timer(0.2, sim.kill)
            killer.start()
            reply = poll(program, "rtu unplugged mid-poll", RTU, RTU_READ_LIMIT)
            killer.join()
            counts["faults"] += 1
            expect_true_or_failed("rtu unplugged mid-poll", reply)
            expect_failed("rtu unplugged", poll(program, "rtu unplugged", RTU, RTU_READ_LIMIT))
            for cmd in ("estop", "autostart", "setmode_auto"):
                reply = call(program, f"rtu unplugged {cmd}",
                             {"cmd": cmd, "protocol": RTU, "slave_id": 1}, 6 * RTU_READ_LIMIT + 1)
                check(f"rtu unplugged {cmd}: fails", isinstance(reply, dict) and
                      reply.get("res") == "fail", repr(reply))
            # Reopening the vanished device fails with no reply text; close works.
            check("com_open vanished", call(program, "com_open vanished", open_cmd, 2) == "")
            check("com_close", call(program, "com_close", {"cmd": "com_close", "protocol": RTU}, 2)
                  == {"op": "MODBUS-RTU_stop", "res": "success"})

            # Plugged in again (a new pty behind the same name); the operator reopens.
            sim = rig.sim(pty=link)
            counts["faults"] += 1
            check("com_open again", call(program, "com_open again", open_cmd, 2) ==
                  {"op": "MODBUS-RTU_start", "res": "success"})
            expect_true("rtu after replug", poll(program, "rtu after replug", RTU, RTU_READ_LIMIT))
            check("program still running", program.alive())
    finally:
        sim.stop()


def late_replies(rig):
    """A slave held up once past the time-out, then answering with a normal
    turnaround: its late reply must not be taken for the next request's, nor
    start a chain in which every read takes its predecessor's reply."""
    cases = [(TCP, {"tcp": "127.0.0.1:0"}, 1600, 50, TCP_READ_LIMIT),
             (RTU, {"pty": os.path.join(rig.work, "ttyLATE")}, 400, 40, RTU_READ_LIMIT)]
    for protocol, where, late_ms, turnaround_ms, read_limit in cases:
        sim = rig.sim(**where)
        try:
            port = sim.port or 502
            serial = [where["pty"]] if "pty" in where else []
            with Program(rig.program_exe, rig.work, port, serial=serial) as program:
                if serial:
                    call(program, "open", {"cmd": "com_open", "protocol": RTU,
                                           "com_port": serial[0]}, 2)
                else:
                    call(program, "open", {"cmd": "tcp_connect", "protocol": TCP,
                                           "ip": "127.0.0.1"}, 6)
                expect_true(f"{protocol} before", poll(program, "before", protocol, read_limit))
                sim.ctl(f"delay {late_ms}")
                # Taken up by the simulator once the held-up answer is out.
                threading.Timer(0.1, lambda: sim.send(f"delay {turnaround_ms}")).start()
                counts["faults"] += 1
                for n in range(3):
                    what = f"{protocol} late reply, poll {n + 1}"
                    expect_true_or_failed(what, poll(program, what, protocol, read_limit))
        finally:
            sim.stop()


def always_late(rig):
    """An RS-485 slave that always answers after the master has given up: each
    read ends without a reply or with its own, never with the one before."""
    link = os.path.join(rig.work, "ttySLOW")
    sim = rig.sim(pty=link)
    try:
        with Program(rig.program_exe, rig.work, serial=[link]) as program:
            call(program, "open", {"cmd": "com_open", "protocol": RTU, "com_port": link}, 2)
            expect_true("slow slave before", poll(program, "before", RTU, RTU_READ_LIMIT))
            sim.ctl("delay 300")
            counts["faults"] += 1
            for n in range(2):
                what = f"always-late slave, poll {n + 1}"
                expect_true_or_failed(what, poll(program, what, RTU, 2 * RTU_READ_LIMIT))
    finally:
        sim.stop()


def polls_until_true(program, what, protocol, read_limit, most):
    """Polls once a second, as the page does, until the true values show;
    gives how many polls that took, or None when `most` were not enough."""
    for n in range(1, most + 1):
        started = time.monotonic()
        reply = poll(program, f"{what}, poll {n}", protocol, read_limit)
        expect_true_or_failed(f"{what}, poll {n}", reply)
        if all(reply.get(k) == TRUE[k] for k in TRUE):
            return n
        time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
    return None


def comeback(rig):
    """A PLC restarted, an adapter unplugged and plugged in again: with the link
    left open and no operator action, the values are back within three polls
    of the slave's return."""
    sim = rig.sim(tcp="127.0.0.1:0")
    port = sim.port
    try:
        with Program(rig.program_exe, rig.work, port) as program:
            call(program, "connect", {"cmd": "tcp_connect", "protocol": TCP, "ip": "127.0.0.1"}, 6)
            expect_true("tcp before", poll(program, "tcp before", TCP, TCP_READ_LIMIT))
            sim.kill()
            counts["faults"] += 1
            expect_failed("tcp slave gone", poll(program, "tcp slave gone", TCP, 0.2))
            sim = rig.sim(tcp=f"127.0.0.1:{port}")
            took = polls_until_true(program, "tcp restarted", TCP, TCP_READ_LIMIT, 3)
            check("tcp restarted: values back within 3 polls", took is not None, "not back")
            print(f"tcp: values back at poll {took} after the restart", flush=True)
    finally:
        sim.stop()

    link = os.path.join(rig.work, "ttyBACK")
    sim = rig.sim(pty=link)
    try:
        with Program(rig.program_exe, rig.work, serial=[link]) as program:
            call(program, "com_open", {"cmd": "com_open", "protocol": RTU, "com_port": link}, 2)
            expect_true("rtu before", poll(program, "rtu before", RTU, RTU_READ_LIMIT))
            sim.kill()
            counts["faults"] += 1
            expect_failed("rtu unplugged", poll(program, "rtu unplugged", RTU, RTU_READ_LIMIT))
            sim = rig.sim(pty=link)  # a new pseudo-terminal behind the same name
            took = polls_until_true(program, "rtu replugged", RTU, RTU_READ_LIMIT, 3)
            check("rtu replugged: values back within 3 polls", took is not None, "not back")
            print(f"rtu: values back at poll {took} after the replug", flush=True)
    finally:
        sim.stop()


CASES = {"tcp": tcp_faults, "serial": serial_faults, "late": late_replies,
         "always_late": always_late, "comeback": comeback}


def main():
    build = sys.argv[1]
    names = sys.argv[2:] or list(CASES)
    rig = Rig(build)
    start = time.monotonic()
    try:
        for name in names:
            CASES[name](rig)
    finally:
        rig.close()
    print(f"{'/'.join(names)}: {counts['faults']} faults injected, {counts['commands']} commands "
          f"answered, {len(failures)} failures, {time.monotonic() - start:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
