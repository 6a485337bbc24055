#!/usr/bin/env python3
"""The device commands end to end: `tarnplc --stdio` against `tarnplc-sim`, for
one family over one link (TCP loopback or a pseudo-terminal).

usage: device_e2e_test.py TARNPLC TARNPLC_SIM rk|siemes tcp|pty
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM, SIMULATOR, FAMILY, LINK = sys.argv[1:5]
PROTOCOL = {("rk", "pty"): "RK-PLC-485", ("rk", "tcp"): "RK-PLC-网口",
            ("siemes", "pty"): "SIEMES-PLC-485", ("siemes", "tcp"): "SIEMES-PLC-网口"}[(FAMILY, LINK)]

POLL_KEYS = (["ret", "time"] + [f"Y{n}" for n in range(1, 9)] +
             ["year", "month", "mday", "hour", "min", "sec", "wday", "comm", "mode", "tmr_en",
              "smoke", "hightemp_alarm", "automanual", "temp", "humi", "volt_u", "volt_v",
              "volt_w", "curr_u", "curr_v", "curr_w", "power"])
TIME_PARTS = ["onhour", "onmin", "offhour", "offmin"]


class Session:
    """The simulator and the program, wired over the selected link."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="tarnplc-device-")
        self.sim = None
        self.host = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        pty_link = os.path.join(self.work, "plc")
        self.sim = subprocess.Popen(
            [SIMULATOR, "--family", FAMILY, "--tcp", "127.0.0.1:0", "--pty", pty_link],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        tcp_line = self.sim.stdout.readline().split()
        pty_line = self.sim.stdout.readline().split()
        assert tcp_line[:2] == ["ready", "tcp"] and pty_line[:2] == ["ready", "pty"], (tcp_line, pty_line)
        port = tcp_line[2].rsplit(":", 1)[1]
        self.host = subprocess.Popen(
            [PROGRAM, "--stdio", "--loopback-only", "--modbus-port", port, "--serial", pty_link,
             "--workdir", self.work],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, encoding="utf-8")
        if LINK == "tcp":
            opened = self.send({"cmd": "tcp_connect", "protocol": PROTOCOL, "ip": "127.0.0.1"})
            assert opened == {"op": "tcp_connect", "res": "success"}, opened
        else:
            # The page opens the serial link with this text for either family.
            opened = self.send({"cmd": "com_open", "protocol": "RK-PLC-485", "com_port": pty_link})
            assert opened == {"op": "MODBUS-RTU_start", "res": "success"}, opened

    def send(self, command):
        self.host.stdin.write(json.dumps(command, ensure_ascii=False) + "\n")
        self.host.stdin.flush()
        line = self.host.stdout.readline()
        assert line.endswith("\n"), "the program ended"
        return json.loads(line)

    def device(self, cmd, **members):
        return self.send(dict({"cmd": cmd, "protocol": PROTOCOL, "slave_id": 1}, **members))

    def control(self, line):
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        answer = self.sim.stdout.readline().strip()
        assert answer == "ok", (line, answer)

    def close(self):
        for proc in (self.host, self.sim):
            if proc is None:
                continue
            try:
                proc.stdin.close()
                proc.wait(timeout=10)
            except Exception:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


class DeviceCommands(unittest.TestCase):
    def setUp(self):
        self.s = Session()
        self.addCleanup(self.s.close)
        # Hand control: nothing switches by itself while outputs are checked.
        self.assertEqual(self.s.device("setmode_manual"), {"op": "setmode_manual", "res": "success"})
        self.assertEqual(self.s.device("set_tmrdis"), {"op": "set_tmrdis", "res": "success"})

    def poll(self):
        reply = self.s.device("get_data")
        self.assertEqual(list(reply), POLL_KEYS)
        self.assertEqual(reply["ret"], "data")
        self.assertEqual(len(reply["time"]), 25)
        self.assertTrue(reply["time"].endswith("\n"))
        return reply

    def test_live_status_and_switches(self):
        status = self.poll()
        self.assertEqual(status["comm"], 1)
        self.assertEqual((status["automanual"], status["tmr_en"]), (0, 0))

        self.assertEqual(self.s.device("coil_write", coil_num=3, coil_val=1), {"op": "coil_write", "res": 0})
        self.assertEqual(self.poll()["Y4"], 1)
        self.assertEqual(self.s.device("coil_write", coil_num=3, coil_val=0), {"op": "coil_write", "res": 0})
        self.assertEqual(self.poll()["Y4"], 0)

        for cmd, key, value in [("set_tmren", "tmr_en", 1), ("set_tmrdis", "tmr_en", 0),
                                ("setmode_auto", "automanual", 1), ("setmode_manual", "automanual", 0)]:
            self.assertEqual(self.s.device(cmd), {"op": cmd, "res": "success"})
            self.assertEqual(self.poll()[key], value, cmd)

        self.assertEqual(self.s.device("autostart"), {"op": "autostart", "res": "success"})
        self.assertEqual([self.poll()[f"Y{n}"] for n in range(1, 8)], [1] * 7)
        self.assertEqual(self.s.device("estop"), {"op": "estop", "res": "success"})
        status = self.poll()
        self.assertEqual([status[f"Y{n}"] for n in range(1, 9)], [0] * 8)
        self.assertEqual(status["automanual"], 0)

        self.s.control("set temp 65535")
        self.s.control("set power 4294967295")
        status = self.poll()
        self.assertEqual((status["temp"], status["power"]), (65535, 4294967295))

    def test_clock(self):
        reply = self.s.device("rtc_set", year_set=2021, month_set=6, mday_set=15,
                              hour_set=10, min_set=20, sec_set=30)
        self.assertEqual(reply, {"op": "rtc_set", "res": 0})
        status = self.poll()
        self.assertEqual([status[k] for k in ("year", "month", "mday", "hour", "min")],
                         [2021, 6, 15, 10, 20])
        self.assertTrue(30 <= status["sec"] <= 40, status["sec"])

    def test_setpoints(self):
        reply = self.s.device("temp_write", temp_acon=28, temp_acoff=24, temp_stop=45)
        self.assertEqual(reply, {"op": "temp_write", "res": 0})
        self.assertEqual(self.s.device("temp_read"),
                         {"temp_acon": 28, "temp_acoff": 24, "temp_stop": 45, "op": "temp_read", "res": 0})

    def test_schedule_and_weekday(self):
        times = {f"t{k // 4 + 1}_{TIME_PARTS[k % 4]}": (k * 7) % 60 for k in range(32)}
        enables = {f"t{s}_en": 65280 if s in (1, 4, 8) else 0 for s in range(1, 9)}
        written = self.s.device("tmr_write", **times, **enables)
        self.assertEqual(written, {"op": "tmr_write", "res": 0, "res1": 0, "res2": 0, "res3": 0})

        read = self.s.device("tmr_read")
        expected = dict(times)
        expected.update({f"t{s}_en": 1 if s in (1, 4, 8) else 0 for s in range(1, 9)})
        weekday = read["tmr_wday"]
        self.assertIn(weekday, range(1, 8))
        expected.update({"tmr_wday": weekday, "op": "tmr_read", "res1": 0, "res2": 0, "res": 0})
        self.assertEqual(list(read.items()), list(expected.items()))

        up = self.s.device("tmr_wday_up")
        self.assertEqual(up, {"op": "tmr_wday_up", "res": "success", "tmr_wday": weekday % 7 + 1})
        down = self.s.device("tmr_wday_down")
        self.assertEqual(down, {"op": "tmr_wday_down", "res": "success", "tmr_wday": weekday})

    def test_silent_slave(self):
        self.s.control("silent on")
        failed = {"ret": "data"}
        failed.update({f"Y{n}": -1 for n in range(1, 9)})
        failed.update({"comm": 0, "mode": 0, "tmr_en": -1, "smoke": 0, "hightemp_alarm": 0,
                       "automanual": -1})
        failed.update({k: "?" for k in POLL_KEYS[-9:]})
        started = time.monotonic()
        status = self.s.device("get_data")
        elapsed = time.monotonic() - started
        del status["time"]
        self.assertEqual(list(status.items()), list(failed.items()))
        print(f"{FAMILY} {LINK}: silent get_data took {elapsed:.2f} s", file=sys.stderr)

        # RTU finds no reply; TCP times out waiting for the rest of one.
        no_reply = -4 if LINK == "pty" else -8
        self.assertEqual(self.s.device("estop"), {"op": "estop", "res": "fail"})
        self.assertEqual(self.s.device("coil_write", coil_num=0, coil_val=1),
                         {"op": "coil_write", "res": no_reply})
        if LINK == "pty":  # over TCP each of these waits out 1.5 s per transaction
            self.assertEqual(self.s.device("temp_read"), {"op": "temp_read", "res": 3 * no_reply})
            self.assertEqual(self.s.device("tmr_wday_up"), {"op": "tmr_wday_up", "res": "fail"})

        self.s.control("silent off")
        self.assertEqual(self.poll()["comm"], 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
