#!/usr/bin/env python3
"""Two programs on one folder: the second is refused with a message and a
non-zero exit while the first runs, and the folder is free again at once
after the first is killed with SIGKILL.

    folder_lock_test.py PROGRAM
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proclib import LineReader  # noqa: E402


def start(program, work):
    return subprocess.Popen([program, "--no-browser", "--listen", "127.0.0.1:0", "--workdir", work,
                             "--loopback-only"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def ready(proc):
    line = LineReader(proc.stdout).readline(10)
    return line is not None and line.startswith("open ")


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    proc.stdout.close()
    proc.stderr.close()


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-folder-lock-")
    failures = []
    first = start(program, work)
    try:
        if not ready(first):
            failures.append("the first program did not start")
        second = start(program, work)
        try:
            code = second.wait(timeout=10)
            said = second.stderr.read().decode("utf-8", "replace")
            if code == 0:
                failures.append("the second program was not refused")
            if "another tarnplc is running on" not in said:
                failures.append(f"the refusal does not say why: {said!r}")
        except subprocess.TimeoutExpired:
            failures.append("the second program runs beside the first")
        finally:
            stop(second)
        # Killed, the first leaves its lock file behind but not the lock.
        first.kill()
        first.wait()
        third = start(program, work)
        try:
            if not ready(third):
                failures.append("the folder stays locked after SIGKILL")
        finally:
            stop(third)
    finally:
        stop(first)
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
