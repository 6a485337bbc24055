#!/usr/bin/env python3
"""The service manager's side of the readiness protocol, for a test: binds a
datagram socket at PATH that anyone may send to, as the manager's is, and
writes a line to OUT for each message it receives, flushed at once:

  <message with newlines as spaces> pid=<sender>

Until the process whose id PIDFILE holds (once it is there) listens on a
TCP port, the socket's queue is kept full, so that a message sent before
then holds its sender in the sending call: a message that arrives at all
was sent after the release, which the first line tells:

  released listening=<ports>      (comma-separated)
  released timeout                (after 20 s without a listening port)

Runs until it is ended.
usage: notify_listener.py PATH OUT PIDFILE
"""
import os
import socket
import struct
import sys
import time


def listening_ports(pid):
    """The TCP ports that process `pid` holds listening sockets on."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return []
    ports = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as rows:
            for row in rows.readlines()[1:]:
                fields = row.split()
                # State 0A is LISTEN.
                if fields[3] == "0A" and fields[9] in inodes:
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return sorted(ports)


def fill(path):
    """Fills the queue of the socket at `path`; the number of messages."""
    filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    fillers = 0
    while True:
        try:
            filler.sendto(b"", socket.MSG_DONTWAIT, path)
            fillers += 1
        except BlockingIOError:
            return fillers


def hold_until_listening(sock, fillers, pid_file):
    """Waits for the listening port, then empties the queue."""
    ports = []
    deadline = time.monotonic() + 20
    while not ports and time.monotonic() < deadline:
        time.sleep(0.02)
        try:
            with open(pid_file, encoding="ascii") as text:
                ports = listening_ports(int(text.read()))
        except (OSError, ValueError):
            pass
    for _ in range(fillers):
        sock.recv(16)
    return "released " + ("listening=" + ",".join(map(str, ports)) if ports else "timeout")


def main():
    path, out_path, pid_file = sys.argv[1:4]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    # The sender's credentials come with each message.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    # Full before it has its name, which the test waits for.
    sock.bind(path + ".new")
    os.chmod(path + ".new", 0o777)
    fillers = fill(path + ".new")
    os.rename(path + ".new", path)
    with open(out_path, "w", encoding="utf-8") as out:
        out.write(hold_until_listening(sock, fillers, pid_file) + "\n")
        out.flush()
        while True:
            data, ancillary, _, _ = sock.recvmsg(4096, socket.CMSG_SPACE(12))
            pid = 0
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    pid = struct.unpack("iII", value[:12])[0]
            message = data.decode("utf-8", "replace").strip().replace("\n", " ")
            out.write(f"{message} pid={pid}\n")
            out.flush()


if __name__ == "__main__":
    main()
