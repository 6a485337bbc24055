#!/usr/bin/env python3
"""history.db held by another program while the alarms go on, with the real
program, the simulator and an HTTP receiver as the webhook:

- An acknowledgement the history cannot keep is answered 500 with
  {"error": ...}; the alarm stays unacknowledged on the board and after a
  restart.
- A first message planned while the file was held is planned again and
  arrives once the file is free.
- history.db and its journals are the user's alone (mode 0600), an existing
  file readable by all included.

    history_ack_test.py BUILD_DIR
"""
import http.client
import json
import os
import shutil
import sqlite3
import stat
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "load"))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "notify"))
from hostcheck import check, report, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from notify_test import Poller  # noqa: E402
from peers import HttpReceiver  # noqa: E402
from proclib import Sim  # noqa: E402

PROTOCOL = "RK-PLC-网口"

def write_settings(workdir, hook_port):
    """A webhook told of every alarm at once (N = 0), no reminders."""
    rule = {"enabled": True, "notify_after_min": 0, "remind_every_min": 0, "escalate_after_min": 0,
            "on_clear": True}
    settings = {"version": 1, "site_name": "测试站",
                "webhook": {"enabled": True, "url": f"http://127.0.0.1:{hook_port}/hook",
                            "body_template": '{"text":"{text}","alarm":"{alarm}"}'},
                "rules": {kind: rule for kind in ("smoke", "hightemp", "not_answering", "link_lost")}}
    fd = os.open(os.path.join(workdir, "notify.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(settings, f, ensure_ascii=False)


def request(host, method, path, body=None):
    """(status, content type, text) of a page's request."""
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=30)
    conn.request(method, path, body=body, headers={"X-Tarnplc-Call": "1", "Cookie": host.cookie})
    response = conn.getresponse()
    text = response.read().decode("utf-8")
    conn.close()
    return response.status, response.getheader("Content-Type", ""), text


def alarm(host, kind):
    """The board's alarm of `kind` on cabinet 1, or None."""
    board = json.loads(request(host, "GET", "/alarms")[2])
    return next((a for a in board["alarms"] if a["kind"] == kind and a["slave"] == 1), None)


def start(build, workdir, sim):
    host = Host(os.path.join(build, "src", "host", "tarnplc"), workdir, modbus_port=sim.port,
                extra=["--notify-minute-ms", "1000"])
    reply = json.loads(host.client().call({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"}))
    if reply.get("res") != "success":
        host.stop()
        raise SystemExit(f"tcp_connect: {reply}")
    poller = Poller(host)
    poller.start()
    return host, poller


def told(receiver, name):
    """The first messages of alarm `name` the webhook received."""
    return [body for _, body in receiver.posts if body and body["alarm"] == name and "报警通知" in body["text"]]


def modes(path):
    return {suffix: stat.S_IMODE(os.stat(path + suffix).st_mode)
            for suffix in ("", "-wal", "-shm") if os.path.exists(path + suffix)}


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tarnplc-history-ack-")
    db_path = os.path.join(work, "history.db")
    try:
        # A file an earlier version left readable by everyone.
        os.close(os.open(db_path, os.O_WRONLY | os.O_CREAT, 0o644))
        os.chmod(db_path, 0o644)
        with HttpReceiver() as receiver, Sim(os.path.join(build, "sim", "tarnplc-sim"), tcp="127.0.0.1:0") as sim:
            write_settings(work, receiver.port)
            host, poller = start(build, work, sim)
            try:
                sim.ctl("smoke on 1")
                smoke = wait_for(lambda: alarm(host, "smoke"), 10)
                check("smoke raised", smoke is not None)
                check("its first message told", wait_for(lambda: told(receiver, "烟雾报警"), 10))
                found = modes(db_path)
                check("history.db and its journals are the user's alone",
                      set(found) == {"", "-wal", "-shm"} and set(found.values()) == {0o600},
                      str({k: oct(v) for k, v in found.items()}))

                # Another program holds the file: nothing can be written.
                holder = sqlite3.connect(db_path, isolation_level=None, timeout=10)
                holder.execute("BEGIN EXCLUSIVE")
                try:
                    sim.ctl("hightemp on 1")
                    check("high temperature raised while the file is held",
                          wait_for(lambda: alarm(host, "hightemp"), 10) is not None)
                    answered = {}
                    acking = threading.Thread(target=lambda: answered.update(
                        reply=request(host, "POST", "/alarms/ack", json.dumps({"id": smoke["id"]}))))
                    acking.start()
                    time.sleep(0.5)
                    # The acknowledgement waits for the file; the horn must not.
                    silenced = request(host, "POST", "/alarms/silence")[0]
                    check("silencing is answered while the acknowledgement still waits",
                          silenced == 200 and acking.is_alive(), f"{silenced} waiting={acking.is_alive()}")
                    acking.join(60)
                    status, content_type, text = answered.get("reply", (0, "", ""))
                    answer = json.loads(text) if content_type.startswith("application/json") else {}
                    check("the acknowledgement is answered as not kept", status == 500 and
                          isinstance(answer.get("error"), str) and answer["error"] != "",
                          f"{status} {content_type} {text[:200]}")
                    now = alarm(host, "smoke")
                    check("the board still has it unacknowledged", now and now["state"] == "active_unacked",
                          str(now))
                finally:
                    holder.execute("ROLLBACK")
                    holder.close()
                check("the first message planned while the file was held comes once it is free",
                      wait_for(lambda: told(receiver, "超温报警"), 20),
                      str([b["alarm"] for _, b in receiver.posts if b]))
            finally:
                poller.stop()
                host.stop()

            host, poller = start(build, work, sim)
            try:
                again = wait_for(lambda: alarm(host, "smoke"), 10)
                check("after a restart the alarm is still unacknowledged",
                      again and again["id"] == smoke["id"] and again["acked"] is None, str(again))
            finally:
                poller.stop()
                host.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
