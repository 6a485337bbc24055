#!/usr/bin/env python3
"""The station on an MQTT broker: the real program scanning the simulator
behind a Modbus TCP address publishes to Debian's mosquitto on loopback,
heard by a paho subscriber. The retained topics as the README's table has
them; an alarm change at QoS 1; the broker away for 30 s while alarms change:
every change arrives afterwards in order, the retained topics are back and
the scan kept its pace; the last will after a kill, "offline" said by the
program at a clean stop; mqtts with a test CA, and a wrong CA refused; a
station without a command key listens to no command.

    publish_test.py TARNPLC_SIM TARNPLC
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
from brokerlib import Broker, Subscriber  # noqa: E402
from hostcheck import check, report, wait_for  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import Sim  # noqa: E402

KEEPALIVE_S = 5  # the client library's least
STATION = "st1"
ROOT = f"tarnplc/{STATION}"
STATE = f"{ROOT}/tcp/1/state"
ALARMS = f"{ROOT}/tcp/1/alarms"
OUTAGE_S = 30


def write_settings(work, **fields):
    settings = {"version": 1, "url": "", "user": "", "password": "", "ca_file": "", "station": STATION,
                "keepalive_s": KEEPALIVE_S}
    settings.update(fields)
    with open(os.path.join(work, "mqtt.json"), "w") as f:
        json.dump(settings, f)
    os.chmod(os.path.join(work, "mqtt.json"), 0o600)


def start(program, work, sim, url, stderr=subprocess.DEVNULL):
    return Host(program, work, modbus_port=sim.port, extra=["--mqtt", url], stderr=stderr)


def show_cabinet(host):
    """The page's calls: one cabinet over TCP, shown; the scan polls it."""
    client = host.client()
    client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": 1, "devid_sel": 1})
    client.call({"cmd": "get_data", "protocol": "RK-PLC-网口", "slave_id": 1})
    opened = json.loads(client.call({"cmd": "tcp_connect", "protocol": "RK-PLC-网口", "ip": "127.0.0.1"}))
    check("the TCP link opens", opened.get("res") == "success", opened)
    client.call({"cmd": "get_data", "protocol": "RK-PLC-网口", "slave_id": 1})


def polls(host):
    status, text = host.client().get("/watch")
    return json.loads(text)["polls"]["polls"] if status == 200 else None


def board(host):
    """Cabinet 1's alarms on the program's board: (id, kind, state) each."""
    status, text = host.client().get("/alarms")
    alarms = json.loads(text)["alarms"] if status == 200 else []
    return [(a["id"], a["kind"], a["state"]) for a in alarms if a["protocol"] in (2, 4) and a["slave"] == 1]


def published(payload):
    return [(a["id"], a["kind"], a["state"]) for a in json.loads(payload)["alarms"]]


def retained_topics(port):
    """What a new subscriber is handed at once: the broker's retained messages."""
    sub = Subscriber(port)
    try:
        time.sleep(1.0)
        return {m[1]: m for m in sub.messages if m[4]}
    finally:
        sub.close()


def check_retained(what, port, topics):
    kept = wait_for(lambda: (lambda r: r if set(topics) <= set(r) else None)(retained_topics(port)), 15, every=0.5)
    check(f"{what}: {', '.join(topics)} retained", kept, sorted(kept or []))
    if not kept:
        return
    check(f"{what}: status online", kept[f"{ROOT}/status"][2] == "online", kept[f"{ROOT}/status"])
    info = json.loads(kept[f"{ROOT}/info"][2])
    check(f"{what}: info", info.get("v") == 1 and info.get("station") == STATION and info.get("version")
          and info.get("remote") is None, info)
    state = json.loads(kept[STATE][2])
    check(f"{what}: the state's members", state.get("v") == 1 and state.get("family") == "rk"
          and state.get("answered") is True and len(state.get("outputs", [])) == 8
          and len(state.get("voltage", [])) == 3 and len(state.get("current", [])) == 3
          and isinstance(state.get("temperature"), (int, float)) and state.get("smoke") in (True, False)
          and len(state.get("time", "")) == 19, state)


def main_run(program, sim, folder):
    """Publishing, the broker away for 30 s, and a kill (the last will)."""
    work = os.path.join(folder, "main")
    os.mkdir(work)
    write_settings(work)
    broker = Broker(folder)
    host = None
    try:
        host = start(program, work, sim, f"mqtt://127.0.0.1:{broker.port}")
        show_cabinet(host)
        check_retained("at start", broker.port, [f"{ROOT}/status", f"{ROOT}/info", STATE])

        # The state at most once a second, only when it changed.
        sub = Subscriber(broker.port)
        time.sleep(5)
        times = [m[0] for m in sub.on(STATE) if not m[4]]  # a retained one was published before
        gaps = [b - a for a, b in zip(times, times[1:])]
        check("states at most once a second", times and min(gaps or [1.0]) >= 0.9, gaps)
        check("states at QoS 0", all(m[3] == 0 for m in sub.on(STATE)))

        # Smoke: the alarms topic says so, at QoS 1.
        t = time.monotonic()
        sim.ctl("smoke on")
        raised = sub.wait(ALARMS, lambda p: ("smoke", "active_unacked") in [a[1:] for a in published(p)], 10, t)
        check("smoke raised on the alarms topic", raised, sub.on(ALARMS))
        check("alarms at QoS 1", raised and raised[3] == 1, raised)
        sub.close()

        # The broker away for 30 s while the alarm changes; the scan's pace.
        before = polls(host)
        time.sleep(8)
        paced = (polls(host) - before) / 8
        broker.stop()
        away_at = time.monotonic()
        start_polls = polls(host)
        expected = []
        last = board(host)
        for smoke in ("off", "on", "off"):
            sim.ctl(f"smoke {smoke}")
            changed = wait_for(lambda: board(host) != last and board(host), 10)
            check(f"the board changed: smoke {smoke}", changed, last)
            last = board(host)
            expected.append(last)
            time.sleep(3)
        time.sleep(max(0.0, away_at + OUTAGE_S - time.monotonic()))
        away_paced = (polls(host) - start_polls) / (time.monotonic() - away_at)
        print(f"polls a second: {paced:.2f} with the broker, {away_paced:.2f} without", flush=True)
        check("the scan kept its pace with the broker away", away_paced >= 0.8 * paced, (paced, away_paced))

        broker.start()
        sub = Subscriber(broker.port)
        back = sub.wait(f"{ROOT}/status", lambda p: p == "online", 40)
        check("online again after the broker's restart", back)
        wait_for(lambda: sub.on(ALARMS) and published(sub.on(ALARMS)[-1][2]) == expected[-1], 10)
        got = []
        for m in sub.on(ALARMS):
            if not got or published(m[2]) != got[-1]:
                got.append(published(m[2]))
        check("every alarm change arrives, in order", got == expected, f"{got} != {expected}")
        sub.close()
        check_retained("after the broker's restart", broker.port,
                       [f"{ROOT}/status", f"{ROOT}/info", STATE, ALARMS])

        # Restarted with no change meanwhile: the alarms are sent again all
        # the same, the broker having forgotten them.
        broker.stop()
        broker.start()
        check_retained("after a restart with no change", broker.port,
                       [f"{ROOT}/status", f"{ROOT}/info", STATE, ALARMS])

        # A kill: the broker sends the last will.
        sub = Subscriber(broker.port)
        sub.wait(f"{ROOT}/status", lambda p: p == "online", 5)
        killed = time.monotonic()
        os.kill(host.pid, signal.SIGKILL)
        host.stop()
        host = None
        will = sub.wait(f"{ROOT}/status", lambda p: p == "offline", 10, killed)
        check("the last will after a kill", will)
        if will:
            print(f"the will came {will[0] - killed:.2f} s after the kill", flush=True)
            check("the will within 1.5 x keep-alive", will[0] - killed <= 1.5 * KEEPALIVE_S + 0.5,
                  will[0] - killed)
        sub.close()

        # A clean stop: the program says "offline" and disconnects; no will.
        host = start(program, work, sim, f"mqtt://127.0.0.1:{broker.port}")
        sub = Subscriber(broker.port)
        check("online after a start", sub.wait(f"{ROOT}/status", lambda p: p == "online", 10))
        log_before = len(broker.log_text())
        stopped = time.monotonic()
        host.stop()
        exit_code = host.proc.returncode
        host = None
        offline = sub.wait(f"{ROOT}/status", lambda p: p == "offline", 5, stopped)
        check("offline at a clean stop", offline and exit_code == 0, exit_code)
        log = broker.log_text()[log_before:]
        check("the program disconnected itself", f"Client tarnplc-{STATION} disconnected." in log, log)
        sub.close()
    finally:
        if host:
            host.stop()
        broker.stop()


def make_ca(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={name}"],
                   check=True, capture_output=True)
    return key, cert


def make_server(folder, ca_key, ca_cert):
    key, csr, cert = (os.path.join(folder, "server" + ext) for ext in (".key", ".csr", ".pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], check=True, capture_output=True)
    return key, cert


def tls_run(program, sim, folder):
    """mqtts with the test CA trusted; with another CA the broker is refused,
    said on stderr and tried again, and the scan goes on."""
    certs = os.path.join(folder, "certs")
    os.mkdir(certs)
    ca_key, ca_cert = make_ca(certs, "test-ca")
    _, wrong_ca = make_ca(certs, "wrong-ca")
    server_key, server_cert = make_server(certs, ca_key, ca_cert)
    broker = Broker(folder, tls=(ca_cert, server_cert, server_key))
    sub = Subscriber(broker.port, tls_ca=ca_cert)
    try:
        for station, ca, good in (("good", ca_cert, True), ("bad", wrong_ca, False)):
            work = os.path.join(folder, station)
            os.mkdir(work)
            write_settings(work, ca_file=ca, station=station)
            err_path = os.path.join(work, "stderr")
            log_before = len(broker.log_text())
            with open(err_path, "w") as err:
                host = start(program, work, sim, f"mqtts://127.0.0.1:{broker.port}", stderr=err)
            try:
                show_cabinet(host)
                online = sub.wait(f"tarnplc/{station}/status", lambda p: p == "online", 10)
                if good:
                    check("mqtts: online with the test CA", online)
                    check("mqtts: its state", sub.wait(f"tarnplc/{station}/tcp/1/state", timeout=10))
                    # No command_key in its settings: it listens to no command, and says so.
                    with open(err_path) as f:
                        said = f.read()
                    check("no command_key said", "mqtt: no command_key: the site's commands are not taken" in said,
                          said)
                    check("no command topic subscribed", "/command" not in broker.log_text()[log_before:])
                    continue
                check("mqtts: a wrong CA never connects", not online)
                start_polls = polls(host)
                time.sleep(4)
                with open(err_path) as f:
                    said = f.read()
                check("mqtts: the refusal said on stderr", "certificate verify failed" in said, said)
                # Back-off doubles from 1 s: a third try within some 7 s, later on a loaded machine.
                deadline = time.monotonic() + 30
                while True:
                    attempts = broker.log_text()[log_before:].count("New connection from 127.0.0.1")
                    if attempts >= 3 or time.monotonic() > deadline:
                        break
                    time.sleep(0.5)
                check("mqtts: tried again", attempts >= 3, attempts)
                check("mqtts: the scan goes on", polls(host) > start_polls)
            finally:
                host.stop()
    finally:
        sub.close()
        broker.stop()


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="tarnplc-mqtt-")
    sim = Sim(sim_exe, tcp="127.0.0.1:0", devices=1)
    try:
        main_run(program, sim, folder)
        tls_run(program, sim, folder)
    finally:
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
