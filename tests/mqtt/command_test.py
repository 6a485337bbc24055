#!/usr/bin/env python3
"""The site's commands at a station: the real program scanning the simulator
publishes to Debian's mosquitto on loopback, which runs the README's access
list with a user for the site and one per station. Commands are sealed here
with hmac, a peer independent of the program's own seal. A station's user
cannot command (its publish on its command topic is not passed on); the
site's silence and acknowledgement reach the station's alarms and its
history names the account; a wrong key, an old time, a command sealed for
another station, one of another action and replays are refused, the alarm
unchanged and stderr saying why.

    command_test.py TARNPLC_SIM TARNPLC
"""
import hashlib
import hmac
import json
import os
import re
import secrets
import shutil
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

STATION = "st1"
ROOT = f"tarnplc/{STATION}"
COMMAND = f"{ROOT}/command"
ALARMS = f"{ROOT}/tcp/1/alarms"
STATE = f"{ROOT}/tcp/1/state"
KEY = secrets.token_hex(32)
PASSWORDS = {"site": secrets.token_hex(8), STATION: secrets.token_hex(8), "st2": secrets.token_hex(8)}
ACCOUNT = "张工"
WHO = "张工（站点）"


def readme_acl():
    """The access list as the README gives it: the indented block that
    starts with its file name."""
    with open(os.path.join(HERE, "..", "..", "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("    # /etc/mosquitto/tarnplc.acl")
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip() + "\n"


def seal(action, target="-", station=STATION, key=KEY, at=None, account=ACCOUNT):
    """A command as the site sends it: `target` an alarm's id, "all", or "-"."""
    at = int(time.time()) if at is None else at
    nonce = secrets.token_hex(16)
    text = f"tarnplc-command-v1\n{station}\n{action}\n{target}\n{account}\n{at}\n{nonce}"
    command = {"v": 1, "action": action}
    if target == "all":
        command["all"] = True
    elif target != "-":
        command["id"] = int(target)
    command.update(account=account, time=at, nonce=nonce,
                   mac=hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest())
    return json.dumps(command, ensure_ascii=False)


def write_settings(work):
    settings = {"version": 1, "url": "", "user": STATION, "password": PASSWORDS[STATION], "ca_file": "",
                "station": STATION, "keepalive_s": 5, "command_key": KEY}
    with open(os.path.join(work, "mqtt.json"), "w") as f:
        json.dump(settings, f)
    os.chmod(os.path.join(work, "mqtt.json"), 0o600)


def show_cabinet(host):
    client = host.client()
    client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": 1, "devid_sel": 1})
    opened = json.loads(client.call({"cmd": "tcp_connect", "protocol": "RK-PLC-网口", "ip": "127.0.0.1"}))
    check("the TCP link opens", opened.get("res") == "success", opened)
    client.call({"cmd": "get_data", "protocol": "RK-PLC-网口", "slave_id": 1})


def smoke_alarms(host):
    """Cabinet 1's smoke alarms on the station's board."""
    status, text = host.client().get("/alarms")
    return [a for a in json.loads(text)["alarms"] if a["slave"] == 1 and a["kind"] == "smoke"] if status == 200 else []


def history_texts(host):
    status, text = host.client().get(f"/history/events?from=0&to={2 ** 49}")
    return [e["text"] for e in json.loads(text)["events"]] if status == 200 else []


def published(site, topic):
    """The last payload on `topic`, parsed."""
    on = site.on(topic)
    return json.loads(on[-1][2]) if on else None


def said(err_path):
    with open(err_path, encoding="utf-8", errors="replace") as f:
        return f.read()


def raise_smoke(sim, host):
    sim.ctl("smoke on")
    return wait_for(lambda: [a for a in smoke_alarms(host) if a["state"] == "active_unacked" and a["sounding"]], 10)


def who_may_command(broker, host, site, alarm):
    """The access list: a station's user writes its own topics, never its
    command topic, and nothing of another station's; the site's user hears
    every station."""
    station = Subscriber(broker.port, topic=COMMAND, user=STATION, password=PASSWORDS[STATION])
    try:
        cases = [
            ("its own command topic", COMMAND, seal("ack", alarm["id"]), False),
            ("another station's topic", "tarnplc/st2/status", "offline", False),
            ("its own cabinet's topic", f"{ROOT}/tcp/9/state", "{}", True),
        ]
        since = time.monotonic()
        for what, topic, payload, _ in cases:
            check(f"the broker took the station user's publish on {what}", station.publish(topic, payload))
        # The allowed one published last arrives last: the others had their chance.
        wait_for(lambda: site.on(cases[-1][1]), 5)
        for what, topic, _, delivered in cases:
            got = [m for m in site.on(topic) if m[0] >= since and not m[4]]
            check(f"a station's user {'may' if delivered else 'may not'} publish on {what}", bool(got) == delivered,
                  got)
        time.sleep(1)
        check("the station took no command from a station's user",
              [a["state"] for a in smoke_alarms(host)] == ["active_unacked"], smoke_alarms(host))
    finally:
        station.close()


def main_run(program, sim, folder):
    broker = Broker(folder, users=PASSWORDS, acl=readme_acl())
    work = os.path.join(folder, "station")
    os.mkdir(work)
    write_settings(work)
    err_path = os.path.join(work, "stderr")
    host = None
    site = Subscriber(broker.port, topic="tarnplc/#", user="site", password=PASSWORDS["site"])
    try:
        with open(err_path, "w") as err:
            host = Host(program, work, modbus_port=sim.port, extra=["--mqtt", f"mqtt://127.0.0.1:{broker.port}"],
                        stderr=err)
        show_cabinet(host)
        check("the station online under its own user", site.wait(f"{ROOT}/status", lambda p: p == "online", 10))
        check("the station subscribed to its command topic",
              wait_for(lambda: f"{COMMAND} (QoS 1)" in broker.log_text(), 10), broker.log_text()[-2000:])
        raised = raise_smoke(sim, host)
        check("smoke raised at the station", raised, smoke_alarms(host))
        if not raised:
            return
        alarm = raised[0]
        check("the site hears the alarm", site.wait(ALARMS, lambda p: '"sounding":true' in p, 10))
        outputs = site.wait(STATE, timeout=10)
        outputs = outputs and json.loads(outputs[2])["outputs"]

        who_may_command(broker, host, site, alarm)

        # Refused, each said why; none acknowledges or silences anything.
        refusals = [
            ("a wrong key", seal("ack", alarm["id"], key=secrets.token_hex(32)), "wrong seal"),
            ("a time 5 minutes old", seal("ack", alarm["id"], at=int(time.time()) - 300),
             "s from the station's clock"),
            ("sealed for another station", seal("silence", station="st2"), "wrong seal"),
            ("another action", seal("output", 1), "a field is missing or wrong"),
        ]
        for what, payload, _ in refusals:
            check(f"the site published {what}", site.publish(COMMAND, payload))
        first = wait_for(lambda: "mqtt: a command was refused: wrong seal" in said(err_path), 10)
        check("the first refusal said at once", first, said(err_path))

        # Silence: QoS 1 keeps the order, so the refusals were met before it.
        silence = seal("silence")
        check("the site published silence", site.publish(COMMAND, silence))
        silenced = wait_for(lambda: [a for a in smoke_alarms(host) if not a["sounding"]], 10)
        check("silenced by the site", silenced, smoke_alarms(host))
        check("the refused left the alarm unacknowledged",
              [a["state"] for a in smoke_alarms(host)] == ["active_unacked"], smoke_alarms(host))
        check("the site sees it silenced", site.wait(ALARMS, lambda p: '"sounding":false' in p, 10),
              site.on(ALARMS)[-1:])
        state = published(site, STATE)
        check("nothing switched", state and state["outputs"] == outputs, (outputs, state))
        check("the history names the site's account for the silence",
              wait_for(lambda: f"消音（{WHO}）" in history_texts(host), 5), history_texts(host))

        ack = seal("ack", alarm["id"])
        check("the site published the acknowledgement", site.publish(COMMAND, ack))
        acked = wait_for(lambda: [a for a in smoke_alarms(host) if a["state"] == "active_acked"], 10)
        check("acknowledged by the site", acked and acked[0]["acked_by"] == WHO, smoke_alarms(host))
        on_topic = site.wait(ALARMS, lambda p: '"active_acked"' in p, 10)
        check("the alarms topic names the account",
              on_topic and json.loads(on_topic[2])["alarms"][0]["acknowledged_by"] == WHO, on_topic)
        check("the history names the site's account for the acknowledgement",
              wait_for(lambda: f"确认报警：烟雾报警（{WHO}）" in history_texts(host), 5), history_texts(host))

        # Replays: a new alarm sounds, and the silence sent before is not taken again.
        sim.ctl("smoke off")
        wait_for(lambda: not smoke_alarms(host), 10)
        again = raise_smoke(sim, host)
        check("smoke raised again", again, smoke_alarms(host))
        for payload in (silence, ack):
            check("the site published a replay", site.publish(COMMAND, payload))
        time.sleep(2)
        check("a replayed silence is refused", [a["sounding"] for a in smoke_alarms(host)] == [True],
              smoke_alarms(host))

        host.stop()
        host = None
        # The first refusal, then how many followed and why (at most once a
        # minute, and at the stop).
        log = said(err_path)
        firsts = log.count("mqtt: a command was refused: ")
        counts = [int(n) for n in re.findall(r"mqtt: (\d+) more command\(s\) refused", log)]
        check("every refusal counted", firsts + sum(counts) == len(refusals) + 2, log)
        check("the refusals not said line by line", firsts < len(refusals) + 2, log)
        for what, _, why in refusals + [("a replay", "", "seen before (replayed)")]:
            check(f"stderr says why for {what}", why in log, log)
    finally:
        if host:
            host.stop()
        site.close()
        broker.stop()


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="tarnplc-mqtt-command-")
    sim = Sim(sim_exe, tcp="127.0.0.1:0", devices=1)
    try:
        main_run(program, sim, folder)
    finally:
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
