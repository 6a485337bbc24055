#!/usr/bin/env python3
"""The folders of src/ (and the simulator) form layers: a folder may include
its own headers and those of the folders below it, never one above. The table
says, for each folder, which folders it may include; an #include "dir/..."
outside it, or a folder missing from the table, fails the test."""
import pathlib
import re
import sys

# page, host -> beep, connect, settings, scan -> device -> modbus -> link -> base
# (scan: the program's own polls and bus watch of each line);
# command is the core every command module and the host share (on base's
# text conversions); history (the
# recorder the host feeds) stands on command and base, and keeps the alarms'
# records (alarm, on base only) and the notifications' outbox (notify: the
# rules and the notifier, on alarm and base, whose rows it stores); account
# (roles, the accounts file, sessions) on base only; mqtt (what goes to a
# broker: the client over libmosquitto, its queue and settings, and the
# discovery configs) on base, and on device, whose families it names; site
# (a site's board of its stations, as their messages tell it) on mqtt and base.
ALLOWED = {
    "base": set(),
    "command": {"base"},
    "link": {"base"},
    "modbus": {"link", "base"},
    "settings": {"command", "base"},
    "beep": {"command", "base"},
    "connect": {"command", "link", "base"},
    "device": {"command", "modbus", "link", "base"},
    "scan": {"device", "command", "modbus", "link", "base"},
    "alarm": {"base"},
    "notify": {"alarm", "base"},
    "mqtt": {"device", "base"},
    "site": {"mqtt", "base"},
    "history": {"notify", "alarm", "command", "base"},
    "account": {"base"},
    "page": set(),
    "host": {"account", "notify", "site", "mqtt", "alarm", "history", "page", "beep", "connect", "settings", "scan", "device",
             "command",
             "modbus",
             "link", "base"},
    "sim": {"device", "modbus", "link", "base"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def violations(root):
    found = []
    folders = [p for p in (root / "src").iterdir() if p.is_dir()] + [root / "sim"]
    for folder in sorted(folders):
        name = folder.name
        if name not in ALLOWED:
            found.append(f"{folder}: folder not in the layer table")
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target != name and target not in ALLOWED[name]:
                    found.append(f"{path.relative_to(root)}: includes {target}/ ({name} may include "
                                 f"{', '.join(sorted(ALLOWED[name])) or 'nothing else'})")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = violations(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
