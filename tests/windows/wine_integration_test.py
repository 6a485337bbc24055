#!/usr/bin/env python3
"""The Windows programs under Wine beside the Linux build, all on loopback or
pseudo-terminals:

- the device commands of both families over Modbus TCP give the replies of
  the Linux build, command for command, each program against a simulator of
  its own held in the same state;
- the serial link drives the simulator's pseudo-terminal as a COM port;
- "config" is the same file, byte for byte, from either build, and each reads
  the other's;
- tarnplc-sim.exe answers the Linux program as the Linux simulator does;
- a second start on a running program's folder opens a window on it;
- tarnplc.exe scanning the simulator publishes to Debian's mosquitto.

Run by run_wine_tests.sh, which makes the Wine prefix (WINEPREFIX) and stops
its wineserver; every process started here is stopped here.

usage: wine_integration_test.py LINUX_BUILD WINDOWS_OUT WINDOWS_BUILD
"""
import calendar
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "faults"))
sys.path.insert(0, os.path.join(HERE, "..", "load"))
sys.path.insert(0, os.path.join(HERE, "..", "mqtt"))
from brokerlib import Broker, Subscriber  # noqa: E402
from hostlib import Host  # noqa: E402
from proclib import LineReader, Program, Sim  # noqa: E402

LINUX_BUILD, WINDOWS_OUT, WINDOWS_BUILD = (os.path.abspath(p) for p in sys.argv[1:4])
LINUX_PROGRAM = os.path.join(LINUX_BUILD, "src", "host", "tarnplc")
LINUX_SIM = os.path.join(LINUX_BUILD, "sim", "tarnplc-sim")
WINDOWS_PROGRAM = ["wine", os.path.join(WINDOWS_OUT, "tarnplc.exe")]
WINDOWS_SIM = ["wine", os.path.join(WINDOWS_OUT, "tarnplc-sim.exe")]
# Wine starts a program in a few seconds; a first start in a fresh prefix
# takes longer.
START_TIMEOUT = 60

# Every value that drifts or follows the outputs, held.
FROZEN = ["drift off", "set temp 27", "set humi 48", "set volt_u 221", "set volt_v 219",
          "set volt_w 220", "set curr_u 3", "set curr_v 4", "set curr_w 5", "set power 123456"]

CLOCK_KEYS = ["year", "month", "mday", "hour", "min", "sec", "wday"]
TIME_PARTS = ["onhour", "onmin", "offhour", "offmin"]
SCHEDULE = {f"t{k // 4 + 1}_{TIME_PARTS[k % 4]}": (k * 7) % 60 for k in range(32)}
SCHEDULE.update({f"t{s}_en": 65280 if s in (1, 4, 8) else 0 for s in range(1, 9)})


def device_script(protocol):
    """Every device command, with members right, wrong and missing. Each item
    is a command text; the clock is set first, so that the PLC clocks of both
    simulators agree from then on."""
    def cmd(name, **members):
        return json.dumps(dict({"cmd": name, "protocol": protocol, "slave_id": 1}, **members),
                          ensure_ascii=False)

    return [
        cmd("rtc_set", year_set=2021, month_set=6, mday_set=15, hour_set=10, min_set=20, sec_set=30),
        cmd("get_data"),
        cmd("setmode_manual"), cmd("set_tmrdis"), cmd("get_data"),
        cmd("coil_write", coil_num=3, coil_val=1), cmd("get_data"),
        cmd("coil_write", coil_num=3, coil_val=0), cmd("coil_write", coil_num=9, coil_val=1),
        cmd("coil_write", coil_num=3), cmd("autostart"), cmd("get_data"),
        cmd("estop"), cmd("get_data"), cmd("autostop"),
        cmd("setmode_auto"), cmd("set_tmren"), cmd("get_data"),
        cmd("setmode_manual"), cmd("set_tmrdis"),
        cmd("temp_write", temp_acon=28, temp_acoff=24, temp_stop=45), cmd("temp_read"),
        cmd("temp_write", temp_acon=30), cmd("temp_read"),
        cmd("tmr_write", **SCHEDULE), cmd("tmr_read"),
        cmd("tmr_wday_up"), cmd("tmr_wday_down"), cmd("tmr_wday_down"),
        cmd("rtc_set", year_set=2020, month_set=13, mday_set=1, hour_set=0, min_set=0, sec_set=0),
        cmd("get_data"),
        cmd("get_data", slave_id=7),
        json.dumps({"cmd": "get_data", "slave_id": 1}),
        json.dumps({"cmd": "get_data", "protocol": "OTHER", "slave_id": 1}),
        json.dumps({"cmd": "estop", "protocol": 5, "slave_id": 1}),
        '{"cmd":"get_data"',
        '{"CMD":"no_such_command"}',
        '{"op":"get_data"}',
        '{"cmd":7}',
    ]


def without_host_time(reply):
    """A get_data reply without its "time" member, the host's own clock, and
    with the PLC clock apart as seconds; any other reply as it is.

    The two simulators each count the clock set by "rtc_set" from their own
    whole second, and a slow request under Wine may cross a second boundary,
    so their PLC clocks may stand a second apart; everything else must match."""
    try:
        value = json.loads(reply)
    except ValueError:
        return reply, None
    if isinstance(value, dict) and value.get("ret") == "data":
        value.pop("time", None)
        fields = [value.pop(key, None) for key in CLOCK_KEYS]
        plc_clock = None
        if None not in fields:
            year, month, mday, hour, minute, sec, _ = fields
            plc_clock = calendar.timegm((year, month, mday, hour, minute, sec, 0, 0, 0))
        return json.dumps(value, ensure_ascii=False), plc_clock
    return reply, None


def assert_same_reply(test, windows, linux, text):
    (w_rest, w_clock), (l_rest, l_clock) = without_host_time(windows), without_host_time(linux)
    test.assertEqual(w_rest, l_rest, text)
    test.assertEqual(w_clock is None, l_clock is None, text)
    if w_clock is not None:
        test.assertLessEqual(abs(w_clock - l_clock), 1, f"PLC clocks {windows} / {linux}: {text}")


def wait_inside_a_second(margin=0.35):
    """Waits until the wall clock's second has at least `margin` left, so that
    two requests sent now reach both simulators within the same second."""
    left = 1 - time.time() % 1
    if left < margin:
        time.sleep(left + 0.02)


class Pair:
    """The Linux and the Windows program, each with a simulator of its own,
    started empty and frozen alike."""

    def __init__(self, test, family, work):
        self.sims = []
        self.programs = []
        for name in ("linux", "windows"):
            sim = Sim(LINUX_SIM, family=family, tcp="127.0.0.1:0")
            test.addCleanup(sim.stop)
            self.sims.append(sim)
            for line in FROZEN:
                test.assertEqual(sim.ctl(line), "ok", line)
            folder = os.path.join(work, name)
            os.mkdir(folder)
            exe = LINUX_PROGRAM if name == "linux" else WINDOWS_PROGRAM
            program = Program(exe, folder, modbus_port=sim.port)
            test.addCleanup(program.stop)
            self.programs.append(program)

    def send(self, text, timeout=START_TIMEOUT):
        """The same line to both at once; their two reply lines."""
        for program in self.programs:
            program.proc.stdin.write((text + "\n").encode("utf-8"))
            program.proc.stdin.flush()
        replies = [program.out.readline(timeout) for program in self.programs]
        assert None not in replies, f"no reply to {text}: {replies}"
        return replies


class DeviceCommandsOverTcp(unittest.TestCase):
    def check_family(self, family, protocol):
        work = tempfile.mkdtemp(prefix="tarnplc-wine-device-")
        self.addCleanup(shutil.rmtree, work, True)
        pair = Pair(self, family, work)
        opened = pair.send(json.dumps({"cmd": "tcp_connect", "protocol": protocol, "ip": "127.0.0.1"},
                                      ensure_ascii=False))
        self.assertEqual(opened, ['{"op":"tcp_connect","res":"success"}'] * 2)
        for text in device_script(protocol):
            wait_inside_a_second()
            linux, windows = pair.send(text)
            assert_same_reply(self, windows, linux, text)
        # Both simulators were driven into the same state.
        dumps = [sim.ctl("dump") for sim in pair.sims]
        self.assertEqual(json.loads(dumps[1])["outputs"], json.loads(dumps[0])["outputs"])
        closed = pair.send(json.dumps({"cmd": "tcp_disconnect", "protocol": protocol}, ensure_ascii=False))
        self.assertEqual(closed[1], closed[0])

    def test_rk(self):
        self.check_family("rk", "RK-PLC-网口")

    def test_siemes(self):
        self.check_family("siemes", "SIEMES-PLC-网口")


class SerialUnderWine(unittest.TestCase):
    """The simulator's pseudo-terminal as COM7 of the Wine prefix."""

    def test_poll_and_write_through_a_com_port(self):
        work = tempfile.mkdtemp(prefix="tarnplc-wine-serial-")
        self.addCleanup(shutil.rmtree, work, True)
        sim = Sim(LINUX_SIM, family="rk", pty=os.path.join(work, "plc"))
        self.addCleanup(sim.stop)
        for line in FROZEN:
            self.assertEqual(sim.ctl(line), "ok")
        com7 = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com7")
        os.symlink(sim.pty_target, com7)
        self.addCleanup(os.remove, com7)

        program = Program(WINDOWS_PROGRAM, work)
        self.addCleanup(program.stop)
        found, _ = program.call({"cmd": "com_find"}, timeout=START_TIMEOUT)
        self.assertIn({"name": "COM7"}, found["com_list"])
        opened, _ = program.call({"cmd": "com_open", "protocol": "RK-PLC-485", "com_port": "COM7"})
        self.assertEqual(opened, {"op": "MODBUS-RTU_start", "res": "success"})

        def poll():
            status, took = program.call({"cmd": "get_data", "protocol": "RK-PLC-485", "slave_id": 1})
            self.assertEqual(status["ret"], "data")
            return status, took

        status, took = poll()
        self.assertEqual((status["comm"], status["temp"], status["power"]), (1, 27, 123456))
        print(f"serial get_data under Wine took {took * 1000:.0f} ms", file=sys.stderr)
        written, _ = program.call({"cmd": "coil_write", "protocol": "RK-PLC-485", "slave_id": 1,
                                   "coil_num": 2, "coil_val": 1})
        self.assertEqual(written, {"op": "coil_write", "res": 0})
        self.assertEqual(json.loads(sim.ctl("dump"))["outputs"][2], 1)
        self.assertEqual(poll()[0]["Y3"], 1)
        closed, _ = program.call({"cmd": "com_close", "protocol": "RK-PLC-485"})
        self.assertEqual(closed, {"op": "MODBUS-RTU_stop", "res": "success"})


class SettingsFileBothWays(unittest.TestCase):
    WRITES = [
        {"cmd": "write_menu", "protocol_sel": 4, "com_sel": "COM12", "devqty_sel": 8, "devid_sel": 3,
         "ip_byte3": 127, "ip_byte2": 0, "ip_byte1": 0, "ip_byte0": 1},
        {"cmd": "write_menu", "com_sel": "RK-PLC-网口"},
        {"cmd": "write_menu", "com_sel": "ABCDEFGHIJKLMNOPQRST", "DEVID_SEL": 65537, "ip_byte3": 300,
         "ip_byte2": -1, "protocol_sel": "2"},
        {"cmd": "write_menu", "com_sel": "\\\\.\\COM200", "devqty_sel": 2, "devid_sel": 2,
         "ip_byte3": 192, "ip_byte2": 168, "ip_byte1": 2, "ip_byte0": 201, "protocol_sel": 3},
    ]

    def test_same_bytes_and_each_reads_the_others(self):
        work = tempfile.mkdtemp(prefix="tarnplc-wine-settings-")
        self.addCleanup(shutil.rmtree, work, True)
        # A folder name beyond ASCII: Windows hands it over wide, the program keeps it in UTF-8.
        folders = {name: os.path.join(work, name + "-设置") for name in ("linux", "windows")}
        programs = {}
        for name, folder in folders.items():
            os.mkdir(folder)
            programs[name] = Program(LINUX_PROGRAM if name == "linux" else WINDOWS_PROGRAM, folder)
            self.addCleanup(programs[name].stop)

        def config(name):
            with open(os.path.join(folders[name], "config"), "rb") as f:
                return f.read()

        first = {name: program.call({"cmd": "read_menu"}, timeout=START_TIMEOUT)[0]
                 for name, program in programs.items()}
        self.assertEqual(first["windows"], first["linux"])
        self.assertEqual(config("windows"), config("linux"), "the default record")
        for write in self.WRITES:
            replies = {name: program.call(write)[0] for name, program in programs.items()}
            self.assertEqual(replies["windows"], replies["linux"], write)
            self.assertEqual(len(config("linux")), 26)
            self.assertEqual(config("windows"), config("linux"), write)
            # Each reads the file the other wrote.
            linux_bytes, windows_bytes = config("linux"), config("windows")
            for name, data in (("linux", windows_bytes), ("windows", linux_bytes)):
                with open(os.path.join(folders[name], "config"), "wb") as f:
                    f.write(data)
            read = {name: program.call({"cmd": "read_menu"})[0] for name, program in programs.items()}
            self.assertEqual(read["windows"], read["linux"], write)
            self.assertEqual(os.listdir(folders["windows"]), ["config"], "no temporary file left")


class SecondStart(unittest.TestCase):
    """A second start on the folder of a running tarnplc.exe joins it: with
    --no-browser it prints the first's "open" line and ends with status 0;
    otherwise it opens a window on the first's page (the browser is a
    stand-in registered as Edge, closed by itself after a moment), ends with
    status 0 once that closes, and the first runs on."""

    EDGE_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe"

    def test_a_second_start_opens_a_window_on_the_first(self):
        work = tempfile.mkdtemp(prefix="tarnplc-wine-join-")
        self.addCleanup(shutil.rmtree, work, True)
        folder = os.path.join(work, "work")
        os.mkdir(folder)
        args = ["--listen", "127.0.0.1:0", "--workdir", folder, "--loopback-only"]
        first = subprocess.Popen(WINDOWS_PROGRAM + ["--no-browser"] + args, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

        def stop_first():
            if first.poll() is None:
                first.kill()
            first.wait()
            first.stdout.close()
        self.addCleanup(stop_first)
        line = (LineReader(first.stdout).readline(START_TIMEOUT) or "").strip()
        self.assertTrue(line.startswith("open "), line)
        url = line[len("open "):]

        def second(extra, env=None):
            done = subprocess.run(WINDOWS_PROGRAM + extra + args, stdin=subprocess.DEVNULL, capture_output=True,
                                  env=env, timeout=START_TIMEOUT)
            return done.returncode, done.stdout.decode("utf-8", "replace").strip()

        self.assertEqual(second(["--no-browser"]), (0, line))

        browser = subprocess.run(["winepath", "-w", os.path.join(WINDOWS_BUILD, "src", "host", "fake_browser.exe")],
                                 capture_output=True, check=True).stdout.decode().strip()
        subprocess.run(["wine", "reg", "add", self.EDGE_KEY, "/ve", "/d", browser, "/f"], capture_output=True,
                       check=True)
        self.addCleanup(subprocess.run, ["wine", "reg", "delete", self.EDGE_KEY, "/f"], capture_output=True)
        log = os.path.join(work, "browser.log")
        env = dict(os.environ, TARNPLC_FAKE_BROWSER_LOG=log, TARNPLC_FAKE_BROWSER_STAY_MS="2000")
        self.assertEqual(second([], env), (0, line))
        with open(log, encoding="utf-8") as f:
            command_line, logged = f.readline(), f.read()
        self.assertIn("--app=file:", command_line)
        self.assertNotIn(url.split("key=")[1], command_line)
        self.assertIn(f'location.replace("{url}")', logged, "the window was not handed the first's page")

        self.assertIsNone(first.poll(), "the first program ended with the second's window")
        port = int(url.split(":")[2].split("/")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", url[url.index("/", len("http://")):])
        self.assertEqual(conn.getresponse().status, 303, "the first program no longer takes its key")


class StationPublishes(unittest.TestCase):
    """tarnplc.exe scanning the simulator over TCP publishes to Debian's
    mosquitto on loopback: "online" and its info retained, the cabinet's
    state retained, and at a clean stop (Ctrl-C) "offline" said by the
    program itself before it disconnects."""

    STATION = "wine1"

    def retained(self, port, topics, timeout=START_TIMEOUT):
        """A new subscriber, open, once the broker hands it all of `topics`
        as retained (or at the timeout); their payloads by topic."""
        deadline = time.monotonic() + timeout
        while True:
            sub = Subscriber(port)
            time.sleep(1.0)
            kept = {m[1]: m[2] for m in list(sub.messages) if m[4]}
            if set(topics) <= set(kept) or time.monotonic() > deadline:
                return sub, kept
            sub.close()

    def test_online_state_and_offline(self):
        work = tempfile.mkdtemp(prefix="tarnplc-wine-mqtt-")
        self.addCleanup(shutil.rmtree, work, True)
        broker = Broker(work)
        self.addCleanup(broker.stop)
        sim = Sim(LINUX_SIM, family="rk", tcp="127.0.0.1:0")
        self.addCleanup(sim.stop)
        for line in FROZEN:
            self.assertEqual(sim.ctl(line), "ok", line)
        folder = os.path.join(work, "station")
        os.mkdir(folder)
        host = Host(WINDOWS_PROGRAM, folder, modbus_port=sim.port, start_timeout=START_TIMEOUT,
                    stop_signal=signal.SIGINT,
                    extra=["--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--mqtt-station", self.STATION])
        self.addCleanup(host.stop)

        # The page's calls: one cabinet over TCP, shown; the scan polls it.
        client = host.client()
        self.addCleanup(client.close)
        protocol = "RK-PLC-网口"
        client.call({"cmd": "write_menu", "protocol_sel": 2, "com_sel": "COM1", "devqty_sel": 1, "devid_sel": 1})
        opened = json.loads(client.call({"cmd": "tcp_connect", "protocol": protocol, "ip": "127.0.0.1"}))
        self.assertEqual(opened, {"op": "tcp_connect", "res": "success"})
        client.call({"cmd": "get_data", "protocol": protocol, "slave_id": 1})

        root = f"tarnplc/{self.STATION}"
        status, info, state = f"{root}/status", f"{root}/info", f"{root}/tcp/1/state"
        sub, kept = self.retained(broker.port, [status, info, state])
        self.addCleanup(sub.close)
        self.assertEqual(kept.get(status), "online", kept)
        self.assertIn(info, kept)
        about = json.loads(kept[info])
        self.assertTrue(about.pop("version", None), about)
        self.assertEqual(about, {"v": 1, "station": self.STATION, "remote": None})
        self.assertIn(state, kept)
        cabinet = json.loads(kept[state])
        self.assertEqual((cabinet["v"], cabinet["family"], cabinet["answered"], cabinet["temperature"],
                          cabinet["humidity"]), (1, "rk", True, 27, 48), cabinet)

        log_before = len(broker.log_text())
        stopped = time.monotonic()
        host.stop()
        self.assertEqual(host.proc.returncode, 0)
        self.assertTrue(sub.wait(status, lambda p: p == "offline", 10, stopped), sub.on(status))
        # Said by the program, not the broker's last will for a lost connection.
        self.assertIn(f"Client tarnplc-{self.STATION} disconnected.", broker.log_text()[log_before:])


class WindowsSimulator(unittest.TestCase):
    """tarnplc-sim.exe under Wine answers the Linux program as the Linux
    simulator does; its control channel works line by line."""

    def test_answers_like_the_linux_simulator(self):
        work = tempfile.mkdtemp(prefix="tarnplc-wine-sim-")
        self.addCleanup(shutil.rmtree, work, True)
        replies = []
        for exe in (LINUX_SIM, WINDOWS_SIM):
            sim = Sim(exe, family="siemes", tcp="127.0.0.1:0")
            self.addCleanup(sim.stop)
            for line in FROZEN + ["set smoke 1"]:
                self.assertEqual(sim.ctl(line, timeout=START_TIMEOUT), "ok", line)
            self.assertEqual(sim.ctl("no such control"), "error unknown command: no such control")
            program = Program(LINUX_PROGRAM, work, modbus_port=sim.port)
            self.addCleanup(program.stop)
            protocol = "SIEMES-PLC-网口"
            got = []
            for command in [{"cmd": "tcp_connect", "protocol": protocol, "ip": "127.0.0.1"},
                            {"cmd": "setmode_manual", "protocol": protocol, "slave_id": 1},
                            {"cmd": "coil_write", "protocol": protocol, "slave_id": 1, "coil_num": 5,
                             "coil_val": 1},
                            {"cmd": "temp_read", "protocol": protocol, "slave_id": 1},
                            {"cmd": "get_data", "protocol": protocol, "slave_id": 1}]:
                reply, _ = program.call(command)
                if isinstance(reply, dict):
                    for key in ("time", "year", "month", "mday", "hour", "min", "sec", "wday"):
                        reply.pop(key, None)
                got.append(reply)
            self.assertEqual(json.loads(sim.ctl("dump"))["outputs"][5], 1)
            replies.append(got)
            program.stop()
            sim.stop()
        self.assertEqual(replies[1], replies[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
