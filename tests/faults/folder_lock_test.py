#!/usr/bin/env python3
"""Two programs on one folder: a second start while the first runs joins it
(with --no-browser it prints the first's "open" line, whose key works, and
ends with status 0) and the first runs on; a hand-over left by a program
killed with SIGKILL, while another holds the folder, is refused with a
message and a non-zero exit; the folder is free again at once after
SIGKILL; a clean stop takes the hand-over away.

    folder_lock_test.py PROGRAM
"""
import fcntl
import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from proclib import LineReader  # noqa: E402


def start(program, work):
    return subprocess.Popen([program, "--no-browser", "--listen", "127.0.0.1:0", "--workdir", work,
                             "--loopback-only"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def open_line(proc):
    line = LineReader(proc.stdout).readline(10)
    return line if line is not None and line.startswith("open ") else None


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    proc.stdout.close()
    proc.stderr.close()


def second_start(program, work):
    """A second start's exit status, standard output and standard error."""
    second = start(program, work)
    try:
        out, err = second.communicate(timeout=20)
        return second.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "", "still running"
    finally:
        stop(second)


def page_with_key(url):
    """The page reached as a window reaches it: the key traded for the cookie,
    then "/" with the cookie. The two HTTP statuses and the page's start."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        conn.request("GET", f"{parts.path}?{parts.query}")
        traded = conn.getresponse()
        traded.read()
        cookie = (traded.getheader("Set-Cookie") or "").split(";")[0]
        conn.request("GET", "/", headers={"Cookie": cookie})
        page = conn.getresponse()
        return traded.status, page.status, page.read(200)
    finally:
        conn.close()


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-folder-lock-")
    hand_over = os.path.join(work, "open")
    failures = []
    first = start(program, work)
    try:
        line = open_line(first)
        mode = oct(os.stat(hand_over).st_mode & 0o777) if os.path.exists(hand_over) else "missing"
        if line is None:
            failures.append("the first program did not start")
        elif mode != "0o600":
            failures.append(f"the hand-over is not there for the user alone: {mode}")
        code, out, err = second_start(program, work)
        if (code, out) != (0, f"{line}\n"):
            failures.append(f"the second start did not print the first's line: {code} {out!r} {err!r}")
        else:
            got = page_with_key(out[len("open "):].strip())
            if got[:2] != (303, 200) or b"<" not in got[2]:
                failures.append(f"the printed key does not open the page: {got}")
        if first.poll() is not None:
            failures.append("the first program ended with the second")

        # Killed, the first leaves its hand-over behind, and nothing answers it.
        first.kill()
        first.wait()
        if not os.path.exists(hand_over):
            failures.append("no hand-over left by the killed program (the case below tests nothing)")
        with open(os.path.join(work, "tarnplc.lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, out, err = second_start(program, work)
            if code in (0, None) or out or "another tarnplc is running on" not in err:
                failures.append(f"a stale hand-over was not refused: {code} {out!r} {err!r}")

        # The lock went with the killed program's file.
        third = start(program, work)
        try:
            if open_line(third) is None:
                failures.append("the folder stays locked after SIGKILL")
            third.send_signal(signal.SIGTERM)
            third.wait(10)
            if os.path.exists(hand_over):
                failures.append("a clean stop left the hand-over behind")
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
