#!/usr/bin/env python3
"""Figures for the remote page over HTTPS, all on loopback: the round trip of
a cheap call ("beep" with no "val") over one kept-alive HTTPS connection, as
a remote browser makes it, beside plain HTTP to the station's page (a new
connection per call, as that server keeps none) and HTTPS with a new
connection, and so a full handshake, per call; the program's resident memory
without remote access, with TLS on and idle, after the first login (whose
password check takes its 19 MiB for a moment), and its memory and CPU while a
remote page polls "get_data" once a second over HTTPS, on one kept-alive
connection and with a new one per call.

usage: tls_bench.py TARNPLC [TARNPLC_SIM]   (env BENCH_POLL_SECONDS, default 30)
"""
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time

from host_bench import Page, free_port, poll_once_a_second, round_trip, rss_kib, start_simulator, stop

CALLS = 3000
ACCOUNT = ("bench", "bench-password-1")


def start(cmd):
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    lines = [proc.stdout.readline().strip()]
    if "--allow-remote" in cmd:
        lines += [proc.stdout.readline().strip(), proc.stdout.readline().strip()]
    return proc, lines


def main():
    tarnplc = sys.argv[1]
    sim = sys.argv[2] if len(sys.argv) > 2 and os.path.exists(sys.argv[2]) else None
    poll_seconds = int(os.environ.get("BENCH_POLL_SECONDS", "30"))
    work = tempfile.mkdtemp(prefix="tarnplc-bench-")
    procs = []
    try:
        modbus_port = free_port()
        if sim:
            procs.append(start_simulator(sim, modbus_port))
        base = [tarnplc, "--no-browser", "--loopback-only", "--workdir", work, "--modbus-port", str(modbus_port)]

        # The same start without remote access, for its memory.
        plain, _ = start(base)
        procs.append(plain)
        time.sleep(2)
        plain_rss = rss_kib(plain.pid)
        stop(plain)
        procs.remove(plain)

        # Other machines log in to an account.
        subprocess.run([tarnplc, "--workdir", work, "--user", "add", ACCOUNT[0], "--role", "admin"],
                       input=ACCOUNT[1] + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
        host, lines = start(base + ["--allow-remote", "--listen", "127.0.0.2:0"])
        procs.append(host)
        station_launch = lines[0].split()[1]
        remote_launch = lines[1].split()[1]
        time.sleep(2)
        tls_idle_rss = rss_kib(host.pid)

        context = ssl.create_default_context(cafile=os.path.join(work, "tls-cert.pem"))
        Page(remote_launch, context, account=ACCOUNT).conn.close()
        login_rss = rss_kib(host.pid)
        round_trip(Page(station_launch), "over HTTP (station, a connection per call)", CALLS)
        kept = Page(remote_launch, context, account=ACCOUNT)
        round_trip(kept, "over HTTPS (one kept-alive connection)", CALLS)
        if kept.connections != 1:
            raise RuntimeError(f"the HTTPS connection was not kept: {kept.connections} connections")
        round_trip(Page(remote_launch, context, fresh=True, account=ACCOUNT), "over HTTPS (a handshake per call)", 500)
        tls_used_rss = rss_kib(host.pid)

        print(f"RSS idle: {plain_rss / 1024:.1f} MiB without remote access, "
              f"{tls_idle_rss / 1024:.1f} MiB with TLS on, "
              f"{login_rss / 1024:.1f} MiB after the first login, "
              f"{tls_used_rss / 1024:.1f} MiB after the HTTPS calls above")
        opened = False
        for fresh, how in [(False, "on one kept-alive connection"), (True, "with a handshake per call")]:
            page = Page(remote_launch, context, fresh=fresh, account=ACCOUNT)
            if sim and not opened:
                reply = page.call('{"cmd":"tcp_connect","protocol":"RK-PLC-网口","ip":"127.0.0.1"}')
                if "success" not in (reply or ""):
                    raise RuntimeError(f"tcp_connect: {reply}")
                opened = True
            poll = ('{"cmd":"get_data","protocol":"RK-PLC-网口","slave_id":1}' if sim
                    else '{"cmd":"read_menu"}')
            peak, cpu = poll_once_a_second(page, host.pid, poll, poll_seconds)
            print(f"a remote page polling {'get_data' if sim else 'read_menu'} once a second over HTTPS {how}, "
                  f"{poll_seconds} s: RSS peak {peak / 1024:.1f} MiB, CPU {cpu:.2f} % of a core")
            page.conn.close()
    finally:
        for proc in reversed(procs):
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
