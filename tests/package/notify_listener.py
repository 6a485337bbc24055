#!/usr/bin/env python3
"""The service manager's side of the readiness protocol, for a test: binds a
datagram socket at PATH that anyone may send to, as the manager's is, and
writes a line to OUT for each message it receives, flushed at once:

  <message with newlines as spaces> pid=<sender> listening=<ports>

where <ports> are the TCP ports the sender listens on at the moment the
message arrives (comma-separated, "-" for none), from /proc. Runs until
it is ended.
usage: notify_listener.py PATH OUT
"""
import os
import socket
import struct
import sys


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


def main():
    path, out_path = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    # The sender's credentials come with each message.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    sock.bind(path)
    os.chmod(path, 0o777)
    with open(out_path, "w", encoding="utf-8") as out:
        while True:
            data, ancillary, _, _ = sock.recvmsg(4096, socket.CMSG_SPACE(12))
            pid = 0
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    pid = struct.unpack("iII", value[:12])[0]
            ports = listening_ports(pid) if pid else []
            message = data.decode("utf-8", "replace").strip().replace("\n", " ")
            listening = ",".join(map(str, ports)) or "-"
            out.write(f"{message} pid={pid} listening={listening}\n")
            out.flush()


if __name__ == "__main__":
    main()
