#!/usr/bin/env python3
"""Drives `tarnplc --stdio` as a script would: one command per line in, one
reply per line out, notices on standard error, "config" in --workdir."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAM = os.path.abspath(sys.argv[1])
DEFAULT_RECORD = bytes.fromhex("0100434F4D3100000000000000000000000001000100C0A802C9")
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def run(args, stdin_text, cwd):
    return subprocess.run([PROGRAM] + args, input=stdin_text.encode("utf-8"),
                          capture_output=True, timeout=20, cwd=cwd)


def main():
    work = tempfile.mkdtemp(prefix="tarnplc-stdio-")
    try:
        config = os.path.join(work, "config")

        # Talk line by line: each reply must arrive before the next command.
        proc = subprocess.Popen([PROGRAM, "--stdio", "--workdir", work], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            proc.stdin.write(b'{"cmd":"read_menu"}\n')
            proc.stdin.flush()
            first = json.loads(proc.stdout.readline())
            check("first read_menu", first, {
                "protocol_sel": 1, "com_sel": "COM1", "devqty_sel": 1, "devid_sel": 1,
                "ip_byte3": 192, "ip_byte2": 168, "ip_byte1": 2, "ip_byte0": 201,
                "res": "success", "op": "read_menu"})
            with open(config, "rb") as f:
                check("created config", f.read(), DEFAULT_RECORD)
            proc.stdin.write(b'{"cmd":"beep","val":0}\n')
            proc.stdin.flush()
            check("beep", proc.stdout.readline(), b'{"res":"success","op":"beep"}\n')
            proc.stdin.close()
            check("exit at end of input", proc.wait(timeout=10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()

        # A session in UTF-8: the port name travels as GBK into "config".
        lines = [
            '{"cmd":"write_menu","protocol_sel":2,"com_sel":"网口ABCDEFGHIJKLMNOP",'
            '"devqty_sel":3,"devid_sel":65537,"ip_byte3":127,"ip_byte2":0,"ip_byte1":0,'
            '"ip_byte0":300}',
            '{"CMD":"read_menu"}',
            '{"cmd":"READ_MENU"}',
            'not json',
            '{"nocmd":1}',
            '{"cmd":5}',
            '{"cmd":"beep","val":1}',
            '{"cmd":"beep","val":0}',
        ]
        done = run(["--stdio", "--workdir", work], "\n".join(lines), None)
        check("exit", done.returncode, 0)
        out = done.stdout.decode("utf-8").split("\n")
        check("reply count", len(out), len(lines) + 1)
        check("write_menu", out[0], '{"res":"success","op":"write_menu"}')
        check("read_menu", out[1],
              '{"protocol_sel":2,"com_sel":"网口ABCDEFGHIJK","devqty_sel":3,"devid_sel":1,'
              '"ip_byte3":127,"ip_byte2":0,"ip_byte1":0,"ip_byte0":44,"res":"success",'
              '"op":"read_menu"}')
        check("unknown command", out[2], "")
        check("not json", out[3], "JS json error!")
        check("no cmd", out[4], "JS json没有cmd!")
        check("cmd not text", out[5], "JS json cmd不是string!")
        check("beep", out[6], '{"res":"success","op":"beep"}')
        with open(config, "rb") as f:
            check("written config", f.read(),
                  bytes([2, 0]) + "网口ABCDEFGHIJK".encode("gbk") + b"\0"
                  + bytes([3, 0, 1, 0, 127, 0, 0, 44]))
        check("no notices", done.stderr, b"")

        # A 10-byte "config": the notice goes to standard error.
        with open(config, "wb") as f:
            f.write(DEFAULT_RECORD[:10])
        done = run(["--stdio"], '{"cmd":"read_menu"}\n', work)
        check("short config notice", done.stderr, b"fread error\n")
        check("short config reply", json.loads(done.stdout)["devqty_sel"], 0)

        # The end of input ends the program even while the beeper sounds.
        done = run(["--stdio"], '{"cmd":"beep","val":1}\n', work)
        check("exit while beeping", done.returncode, 0)
        check("beep reply", done.stdout, b'{"res":"success","op":"beep"}\n')

        # The command line.
        done = run(["--bogus"], "", work)
        check("unknown option status", done.returncode, 2)
        check("unknown option message", b"--bogus" in done.stderr, True)
        check("unknown option output", done.stdout, b"")
        done = run(["--help"], "", work)
        check("help status", done.returncode, 0)
        check("help names --stdio", b"--stdio" in done.stdout, True)
        done = run(["--version"], "", work)
        check("version", (done.returncode, re.fullmatch(rb"tarnplc \d+\.\d+\.\d+\n", done.stdout) is not None),
              (0, True))
        done = run(["--stdio", "--modbus-port", "0"], "", work)
        check("bad port status", done.returncode, 2)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print("stdio front end: all checks passed")


main()
