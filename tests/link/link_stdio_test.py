#!/usr/bin/env python3
"""The link commands through `tarnplc --stdio`, against pseudo-terminals made
by socat, a libmodbus slave on one of them, and TCP loopback servers.

    link_stdio_test.py TARNPLC MODBUS_TEST_SLAVE SOCAT
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM, SLAVE, SOCAT = (os.path.abspath(p) for p in sys.argv[1:4])
failures = []


def end_with_test():
    """Run in each child: it ends when this test ends, even when killed."""
    ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def register(i):
    """What the test slave holds in holding register i."""
    return (i * 7 + 1) & 0xFFFF


class Program:
    def __init__(self, args):
        self.proc = subprocess.Popen([PROGRAM, "--stdio", "--loopback-only"] + args,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, preexec_fn=end_with_test)

    def call(self, command):
        """Sends one command; gives the reply text and the seconds it took."""
        start = time.monotonic()
        self.proc.stdin.write(json.dumps(command, ensure_ascii=False).encode() + b"\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().decode().rstrip("\n")
        return line, time.monotonic() - start

    def reply(self, command):
        return self.call(command)[0]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def pty_pair(work, name, started):
    """A socat pseudo-terminal pair; gives the device paths of both ends."""
    a, b = os.path.join(work, name + "a"), os.path.join(work, name + "b")
    started.append(subprocess.Popen([SOCAT, f"pty,raw,echo=0,link={a}",
                                     f"pty,raw,echo=0,link={b}"], preexec_fn=end_with_test))
    for _ in range(200):
        if os.path.exists(a) and os.path.exists(b):
            break
        time.sleep(0.025)
    return a, b


def serial_commands(work, started):
    one_a, one_b = pty_pair(work, "1", started)
    two_a, _ = pty_pair(work, "2", started)
    port1, port2 = os.path.realpath(one_a), os.path.realpath(two_a)  # /dev/pts/N
    check("a link path is too long to store", len(one_a) > 15, True)
    started.append(subprocess.Popen([SLAVE, "rtu", one_b, "1"], stdout=subprocess.DEVNULL,
                                    preexec_fn=end_with_test))

    program = Program(["--serial", port1, "--serial", port2, "--serial", one_a])
    try:
        found = json.loads(program.reply({"cmd": "com_find"}))
        check("com_find type", list(found), ["type", "com_list"])
        check("com_find type", found["type"], "com_ready")
        names = [entry["name"] for entry in found["com_list"]]
        check("com_find lists the extra ports last, in order", names[-2:], [port1, port2])
        check("a name longer than 15 bytes is left out", one_a in names, False)

        open1 = {"cmd": "com_open", "protocol": "RK-PLC-485", "com_port": port1}
        opened = '{"op":"MODBUS-RTU_start","res":"success"}'
        check("com_open", program.reply(open1), opened)
        names = [e["name"] for e in json.loads(program.reply({"cmd": "com_find"}))["com_list"]]
        check("the open port is busy", (port1 in names, port2 in names), (False, True))
        check("reopen of the open port", program.reply(open1), opened)

        poll = {"cmd": "get_data", "protocol": "RK-PLC-485", "slave_id": 1}
        status = json.loads(program.reply(poll))
        check("get_data temp over RTU", status.get("temp"), register(1004))
        check("get_data power over RTU", status.get("power"),
              register(1086) << 16 | register(1087))

        missing = dict(open1, com_port="/dev/ttyNONE")
        check("com_open of a missing port", program.reply(missing), "")
        status, took = program.call(poll)
        status = json.loads(status)
        check("after a failed com_open: no port", (status["Y1"], status["temp"]), (-1, "?"))
        check("no port fails at once", took < 1.0, True)

        check("com_open without com_port", program.reply({"cmd": "com_open",
              "protocol": "RK-PLC-485"}), '{"op":"MODBUS-RTU_start","res":"fail"}')
        check("com_open of another family", program.reply(dict(open1,
              protocol="SIEMES-PLC-485")), "")
        check("com_open without protocol", program.reply({"cmd": "com_open",
              "com_port": port1}), "JS json没有protocol!")
        check("com_close", program.reply({"cmd": "com_close", "protocol": "RK-PLC-485"}),
              '{"op":"MODBUS-RTU_stop","res":"success"}')
    finally:
        program.stop()


def tcp_commands():
    # A socket bound but not listening refuses connections; listening, it is
    # a server that accepts and never answers.
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    port = server.getsockname()[1]
    program = Program(["--modbus-port", str(port)])
    try:
        connect = {"cmd": "tcp_connect", "protocol": "RK-PLC-网口", "ip": "127.0.0.1"}
        failed = '{"op":"tcp_connect","res":"failed"}'
        check("tcp_connect, nothing listens", program.reply(connect), failed)
        reply, took = program.call(dict(connect, ip="192.168.2.201"))
        check("tcp_connect outside loopback", (reply, took < 1.0), (failed, True))
        check("tcp_connect, three numbers", program.reply(dict(connect, ip="127.0.0")), failed)

        server.listen(1)
        check("tcp_connect, silent server", program.reply(connect),
              '{"op":"tcp_connect","res":"success"}')
        write = {"cmd": "coil_write", "protocol": "RK-PLC-网口", "slave_id": 1,
                 "coil_num": 0, "coil_val": 1}
        reply, took = program.call(write)
        check("a silent server gives BadReply", reply, '{"op":"coil_write","res":-8}')
        check("after the receive time-out", 1.4 < took < 3.0, True)
        check("tcp_disconnect", program.reply({"cmd": "tcp_disconnect"}),
              '{"op":"tcp_disconnect","res":"success"}')
        check("closed link: NoReply", program.reply(write), '{"op":"coil_write","res":-4}')
    finally:
        program.stop()
        server.close()


def main():
    work = tempfile.mkdtemp(prefix="lk", dir="/tmp")
    started = []
    try:
        serial_commands(work, started)
        tcp_commands()
    finally:
        for proc in reversed(started):
            proc.terminate()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    print("link commands through --stdio:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
