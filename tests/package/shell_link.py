#!/usr/bin/env python3
"""Reads a Windows shortcut (.lnk, the Shell Link Binary File Format) and
prints what it runs, one item a line: "target PATH", "arguments ARGS",
"icon PATH", "workdir PATH" (items the shortcut lacks are left out).
usage: shell_link.py FILE.lnk"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def c_string(data, at, wide):
    if wide:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    return data[at:data.index(b"\0", at)].decode("latin-1")


def read(data):
    if struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    items = {}
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if info_flags & 1:  # a local path
            if header >= 0x24:
                base_w, suffix_w = struct.unpack_from("<2I", data, at + 28)
                items["target"] = c_string(data, at + base_w, True) + c_string(data, at + suffix_w, True)
            else:
                items["target"] = c_string(data, at + base, False) + c_string(data, at + suffix, False)
        at += size
    wide = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "name"), (HAS_RELATIVE_PATH, "relative"), (HAS_WORKING_DIR, "workdir"),
                       (HAS_ARGUMENTS, "arguments"), (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if wide else 1
            raw = data[at + 2:at + 2 + count * width]
            items[name] = raw.decode("utf-16-le" if wide else "latin-1")
            at += 2 + count * width
    return items


def main():
    with open(sys.argv[1], "rb") as f:
        items = read(f.read())
    for name in ("target", "arguments", "icon", "workdir"):
        if name in items:
            print(name, items[name])


main()
