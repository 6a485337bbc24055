#!/usr/bin/env bash
# "get_data" over Modbus TCP on loopback, through tarnplc.exe under Wine
# beside the native Linux build, in one run against one simulator (the Linux
# tarnplc-sim, its values held): the median and 90th percentile of the time
# per poll as the --stdio front end sees it, their ratio, and the size of the
# Windows programs.
#   bash bench/windows_bench.sh [POLLS, default 200]
# Builds what is missing (build/ and out/windows/); runs Wine in a fresh
# prefix of its own, which goes with its wineserver at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
polls=${1:-200}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target tarnplc tarnplc-sim >/dev/null
if [ ! -f out/windows/tarnplc.exe ]; then bash scripts/build-windows.sh >/dev/null; fi

tmp=$(mktemp -d /tmp/tarnplc-wine-bench.XXXXXX)
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1

python3 - "$polls" "$tmp" <<'EOF'
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join("tests", "faults"))
from proclib import Program, Sim  # noqa: E402

polls, tmp = int(sys.argv[1]), sys.argv[2]
protocol = "RK-PLC-网口"
programs = [("Linux tarnplc", "build/src/host/tarnplc"),
            ("tarnplc.exe under Wine", ["wine", "out/windows/tarnplc.exe"])]
with Sim("build/sim/tarnplc-sim", family="rk", tcp="127.0.0.1:0") as sim:
    for line in ["drift off", "set temp 27", "set humi 48"]:
        assert sim.ctl(line) == "ok", line
    medians = {}
    for name, exe in programs:
        with Program(exe, tmp, modbus_port=sim.port) as program:
            opened, _ = program.call({"cmd": "tcp_connect", "protocol": protocol, "ip": "127.0.0.1"},
                                     timeout=60)
            assert opened == {"op": "tcp_connect", "res": "success"}, opened
            poll = {"cmd": "get_data", "protocol": protocol, "slave_id": 1}
            for _ in range(10):  # warm up
                program.call(poll)
            took = []
            for _ in range(polls):
                reply, seconds = program.call(poll)
                assert reply["comm"] == 1, reply
                took.append(seconds * 1000)
        took.sort()
        medians[name] = statistics.median(took)
        print(f"{name:24s} get_data: median {medians[name]:.2f} ms, "
              f"90th percentile {took[int(len(took) * 0.9)]:.2f} ms ({polls} polls)")
    linux, wine = (medians[name] for name, _ in programs)
    print(f"{'ratio':24s} Wine / Linux: {wine / linux:.2f}")
for exe in ("tarnplc.exe", "tarnplc-sim.exe"):
    size = os.path.getsize(os.path.join("out", "windows", exe))
    print(f"{exe:24s} {size / 1e6:.1f} MB ({size} bytes)")
EOF
