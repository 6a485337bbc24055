#!/usr/bin/env python3
"""The discovery configs as the real station publishes them to Debian's
mosquitto on loopback, for the simulated cabinet it scans: retained under
homeassistant/..., each reading the very topic the cabinet's state arrives
on (the station's name needs replacing there, a non-ASCII letter included),
none with a command topic; sent again when the server says "online" on
homeassistant/status, and again after the broker's restart; emptied for a
cabinet that "write_menu" no longer declares.

    discovery_publish_test.py TARNPLC_SIM TARNPLC
"""
import json
import os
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
from proclib import Sim  # noqa: E402
from publish_test import show_cabinet, start, write_settings  # noqa: E402

NAME = "Pump room #2 (S\u00fcd)"
LEVEL = "Pump_room__2__S_d_"  # one "_" for each character outside [A-Za-z0-9_-]
CABINET_ID = f"tarnplc_{LEVEL}_tcp_1"
ENTITIES = ["temperature", "humidity", "voltage_l1", "voltage_l2", "voltage_l3", "current_l1", "current_l2",
            "current_l3", "energy", "smoke", "hightemp", "not_answering"] + [f"output_{n}" for n in range(1, 9)]


def configs(messages):
    return [m for m in messages if m[1].endswith("/config")]


def retained_configs(port):
    """The configs a new subscriber is handed at once, by topic."""
    sub = Subscriber(port, topic="homeassistant/#")
    try:
        time.sleep(1.0)
        return {m[1]: m for m in configs(sub.messages) if m[4]}
    finally:
        sub.close()


def command_keys(value):
    if isinstance(value, dict):
        return [k for k in value if k.endswith("command_topic")] + [k for v in value.values() for k in command_keys(v)]
    if isinstance(value, list):
        return [k for v in value for k in command_keys(v)]
    return []


def check_configs(what, port, state_topic):
    kept = wait_for(lambda: (lambda r: r if len(r) >= len(ENTITIES) else None)(retained_configs(port)), 15,
                    every=0.5)
    check(f"{what}: a retained config for each entity", kept and len(kept) == len(ENTITIES), sorted(kept or []))
    if not kept:
        return
    ids = set()
    for topic, m in sorted(kept.items()):
        config = json.loads(m[2])
        ids.add(config.get("unique_id"))
        check(f"{what}: {topic} under its object id", topic.split("/")[2] == config.get("unique_id"), config)
        check(f"{what}: {topic} reads the state's topic", config.get("state_topic") == state_topic,
              (config.get("state_topic"), state_topic))
        check(f"{what}: {topic} available with the station",
              config.get("availability_topic") == f"tarnplc/{LEVEL}/status"
              and config.get("payload_available") == "online", config)
        device = config.get("device", {})
        check(f"{what}: {topic} the cabinet's device", device.get("identifiers") == [CABINET_ID]
              and device.get("name") == f"{NAME} tcp cabinet 1" and device.get("model") == "RK", device)
        check(f"{what}: {topic} has no command topic", not command_keys(config), command_keys(config))
    check(f"{what}: the documented unique ids", ids == {f"{CABINET_ID}_{e}" for e in ENTITIES}, sorted(ids))


def run(program, sim, folder):
    work = os.path.join(folder, "work")
    os.mkdir(work)
    write_settings(work, station=NAME)
    broker = Broker(folder)
    host = None
    try:
        states = Subscriber(broker.port, topic="tarnplc/#")
        host = start(program, work, sim, f"mqtt://127.0.0.1:{broker.port}")
        show_cabinet(host)
        state = states.wait(f"tarnplc/{LEVEL}/tcp/1/state", timeout=15)
        check("the state on the station's topic", state,
              sorted({m[1] for m in states.messages}))
        states.close()
        state_topic = state[1] if state else f"tarnplc/{LEVEL}/tcp/1/state"
        check_configs("at start", broker.port, state_topic)

        # The server's birth message: every config once more, nothing needed
        # of the states (retained already).
        sub = Subscriber(broker.port, topic="homeassistant/#")
        time.sleep(1.0)
        before = len(configs(sub.messages))
        said = sub.client.publish("homeassistant/status", "online", qos=1, retain=False)
        said.wait_for_publish(5)
        again = wait_for(lambda: len(configs(sub.messages)) - before >= len(ENTITIES) and configs(sub.messages), 10)
        time.sleep(1.0)
        sent = configs(sub.messages)[before:]
        check("every config again at the server's online", again and sorted(m[1] for m in sent)
              == sorted(f"homeassistant/{'sensor' if i < 9 else 'binary_sensor'}/{CABINET_ID}_{e}/config"
                        for i, e in enumerate(ENTITIES)), [m[1] for m in sent])
        # Another payload there asks for nothing.
        settled = len(configs(sub.messages))
        sub.client.publish("homeassistant/status", "offline", qos=1, retain=False).wait_for_publish(5)
        time.sleep(2.0)
        check("nothing again at the server's offline", len(configs(sub.messages)) == settled,
              len(configs(sub.messages)) - settled)
        sub.close()

        # A broker without persistence forgets them: back after its restart.
        broker.stop()
        broker.start()
        check_configs("after the broker's restart", broker.port, state_topic)

        # Cabinet 2 declared and shown, then the count lowered to 1: its
        # configs are emptied on the broker, cabinet 1's kept.
        client = host.client()
        client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": 2, "devid_sel": 1})
        client.call({"cmd": "get_data", "protocol": "RK-PLC-网口", "slave_id": 2})
        second = f"homeassistant/sensor/tarnplc_{LEVEL}_tcp_2_temperature/config"
        check("cabinet 2's configs once declared and shown",
              wait_for(lambda: second in retained_configs(broker.port), 15, every=0.5))
        client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": 1, "devid_sel": 1})
        kept = wait_for(lambda: (lambda r: r if second not in r else None)(retained_configs(broker.port)), 15,
                        every=0.5)
        check("cabinet 2's configs gone once no longer declared",
              kept and not any("_tcp_2_" in t for t in kept), sorted(kept or []))
        check("cabinet 1's configs kept", kept and sum("_tcp_1_" in t for t in kept) == len(ENTITIES),
              sorted(kept or []))
    finally:
        if host:
            host.stop()
        broker.stop()


def main():
    sim_exe, program = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="tarnplc-mqtt-discovery-")
    sim = Sim(sim_exe, tcp="127.0.0.1:0", devices=2)
    try:
        run(program, sim, folder)
    finally:
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
