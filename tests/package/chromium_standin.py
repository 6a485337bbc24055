#!/usr/bin/env python3
"""Stands in for chromium when an installed tarnplc opens its window: writes
its process id and its arguments, one a line, to $STANDIN_RECORD, loads the hand-over page as
the browser does (trading the run's key for the cookie), makes the page's
first call ("read_menu", which creates "config") and writes the reply, then
stays open like a window until the program closes it."""
import http.cookiejar
import os
import re
import sys
import time
import urllib.request


def main():
    record = open(os.environ["STANDIN_RECORD"], "w", encoding="utf-8")
    record.write(f"pid {os.getpid()}\n" + "".join(arg + "\n" for arg in sys.argv[1:]))
    record.flush()
    try:
        app = next(arg for arg in sys.argv[1:] if arg.startswith("--app=file://"))
        with open(app[len("--app=file://"):], encoding="utf-8") as f:
            url = re.search(r'location\.replace\("([^"]+)"\)', f.read()).group(1)
        opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        opener.open(url, timeout=10).read()
        base = url.split("/?", 1)[0]
        call = urllib.request.Request(base + "/call", data=b'{"cmd":"read_menu"}',
                                      headers={"X-Tarnplc-Call": "1", "Origin": base})
        record.write("reply " + opener.open(call, timeout=10).read().decode("utf-8") + "\n")
    except Exception as error:  # the test reads the record, not our (discarded) output
        record.write(f"failed {error!r}\n")
    record.close()
    time.sleep(600)


main()
