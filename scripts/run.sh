#!/usr/bin/env bash
# Builds the program and the simulator and shows the operator page against
# the simulated PLC (RK family, on loopback over TCP and over a
# pseudo-terminal). tarnplc runs in a folder of its own, out/run, whose
# "config" it stores first ("write_menu" over --stdio) to reach the
# simulator; a "config" anywhere else is never touched. Ctrl-C or closing the
# window ends both. While it runs, the simulator takes control commands
# through out/run/sim-control, e.g.
#   echo 'smoke on' > out/run/sim-control
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
build=$(realpath -m "${TARNPLC_BUILD_DIR:-build}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarnplc tarnplc-sim

run=$root/out/run
mkdir -p "$run"
# The pseudo-terminal's link goes where its path fits the 15 bytes that the
# settings keep for a port name.
tmp=$(mktemp -d /tmp/tpXXXXXX)
link=$tmp/s
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A free TCP port on loopback for the simulator's Modbus TCP server.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

control=$run/sim-control
"$build/sim/tarnplc-sim" --family rk --tcp "127.0.0.1:$port" --pty "$link" \
  --control-fifo "$control" </dev/null >"$tmp/sim-out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^ready pty' "$tmp/sim-out" 2>/dev/null && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then cat "$tmp/sim-out" >&2; exit 1; fi
  sleep 0.1
done
grep -q '^ready pty' "$tmp/sim-out" || { cat "$tmp/sim-out" >&2; echo "run: the simulator did not start" >&2; exit 1; }
sed 's/^/simulator: /' "$tmp/sim-out"
echo "simulator: control it with  echo 'smoke on' > $control  (see the README)"

# "config": RK-PLC-网口 (2), port = the pseudo-terminal, 1 device, device 1,
# PLC at 127.0.0.1, stored by the program itself as the page would store it.
seed='{"cmd":"write_menu","protocol_sel":2,"com_sel":"'"$link"'","devqty_sel":1,"devid_sel":1,'
seed+='"ip_byte3":127,"ip_byte2":0,"ip_byte1":0,"ip_byte0":1}'
reply=$(printf '%s\n' "$seed" | "$build/src/host/tarnplc" --stdio --workdir "$run" --loopback-only)
if [ "$reply" != '{"res":"success","op":"write_menu"}' ] || [ "$(stat -c %s "$run/config" 2>/dev/null)" != 26 ]; then
  echo "run: could not seed $run/config ($reply)" >&2
  exit 1
fi

cd "$run"
"$build/src/host/tarnplc" --workdir "$run" --modbus-port "$port" --serial "$link" \
  --loopback-only "$@" &
host_pid=$!
# Ctrl-C or a stop signal here reaches tarnplc as SIGTERM; it closes its
# window and ends, and the simulator follows.
trap 'kill -TERM "$host_pid" 2>/dev/null || true' INT TERM
status=0
wait "$host_pid" || status=$?
if kill -0 "$host_pid" 2>/dev/null; then wait "$host_pid" || status=$?; fi
exit "$status"
