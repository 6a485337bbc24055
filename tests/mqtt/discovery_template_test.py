#!/usr/bin/env python3
"""The discovery configs' value templates rendered with jinja2 (the template
engine of the home automation server, in its immutable sandbox) against
state payloads as the station publishes them: each entity comes out with its
own member's value, and a cabinet that does not answer leaves the values
unknown ("None") and turns "not answering" on.

Usage: discovery_template_test.py BUILD_DIR"""
import json
import pathlib
import subprocess
import sys
import unittest

from jinja2.sandbox import ImmutableSandboxedEnvironment

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")

# Every value differs, so a template reading a neighbour's member shows.
ANSWERED = {
    "v": 1, "time": "2026-12-18 08:00:00", "family": "rk", "answered": True,
    "outputs": [True, False, False, True, False, True, True, False],
    "temperature": 27, "humidity": 56, "voltage": [221, 222, 223], "current": [4, 5, 6], "power": 70000,
    "smoke": False, "hightemp": True,
}
ANSWERED_EXPECTED = {
    "temperature": "27", "humidity": "56",
    "voltage_l1": "221", "voltage_l2": "222", "voltage_l3": "223",
    "current_l1": "4", "current_l2": "5", "current_l3": "6", "energy": "70000",
    "smoke": "OFF", "hightemp": "ON", "not_answering": "OFF",
    "output_1": "ON", "output_2": "OFF", "output_3": "OFF", "output_4": "ON",
    "output_5": "OFF", "output_6": "ON", "output_7": "ON", "output_8": "OFF",
}
# What a cabinet did not answer is null, or missing, or null within its array.
SILENT = {
    "v": 1, "time": "2026-12-18 08:00:01", "family": "siemes", "answered": False,
    "outputs": None, "temperature": None, "voltage": None, "current": [None] * 3, "smoke": None,
}
SILENT_EXPECTED = {key: "None" for key in ANSWERED_EXPECTED} | {"not_answering": "ON"}


def configs(station, link, cabinet, family):
    out = subprocess.run([str(BUILD / "src" / "mqtt" / "mqtt_discovery_dump"), station, link, str(cabinet), family],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


class TemplateTest(unittest.TestCase):
    def render_all(self, family, state):
        """The rendered value of each entity, by the end of its unique_id."""
        prefix = "tarnplc_Pump_house_serial_3_"
        env = ImmutableSandboxedEnvironment()
        text = json.dumps(state)
        rendered = {}
        for message in configs("Pump house", "serial", 3, family):
            config = json.loads(message["payload"])
            self.assertTrue(config["unique_id"].startswith(prefix), config["unique_id"])
            value = env.from_string(config["value_template"]).render(value=text, value_json=json.loads(text))
            if "payload_on" in config:
                self.assertIn(value, (config["payload_on"], config["payload_off"], "None"), config["unique_id"])
            rendered[config["unique_id"][len(prefix):]] = value
        return rendered

    def test_each_entity_reads_its_member(self):
        for family, state, expected in (("RK", ANSWERED, ANSWERED_EXPECTED), ("SIEMES", SILENT, SILENT_EXPECTED)):
            with self.subTest(family=family, answered=state["answered"]):
                self.assertEqual(self.render_all(family, state), expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
