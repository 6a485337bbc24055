"""What the tests of the scan on a paced line share: their checks, clients
that poll a cabinet once a second as the page does, the program's GET
routes, and the simulator's request counts sampled through the test."""
import http.client
import json
import threading
import time

SELECTIONS = {"rk": "RK-PLC-485", "siemes": "SIEMES-PLC-485"}
# The page's value of each selection, as "config" and "links" keep it.
SELECTION_VALUES = {"rk": 1, "siemes": 3}
# Requests in one poll of the live status.
POLL_REQUESTS = 17
# Members of the live status that change by themselves.
MOVING = {"time", "year", "month", "mday", "hour", "min", "sec", "wday", "power"}

failures = []


def check(what, ok, detail=""):
    print("ok  " if ok else "FAIL", what, detail, flush=True)
    if not ok:
        failures.append(what)


def report():
    print("FAILED: " + ", ".join(failures) if failures else "all passed")
    return 1 if failures else 0


def stable(reply):
    return {k: v for k, v in reply.items() if k not in MOVING}


class Poller(threading.Thread):
    """Polls one cabinet on the page's one-second timer, `phase` seconds into
    the test's second, skipping a tick while a poll still runs; keeps
    (start, end, reply) of each."""

    def __init__(self, host, protocol, slave=1, phase=0.0):
        super().__init__(daemon=True)
        self.client = host.client()
        self.protocol = protocol
        self.slave = slave
        self.phase = phase
        self.polls = []
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def run(self):
        tick = time.monotonic() + self.phase
        self.stop.wait(self.phase)
        while not self.stop.is_set():
            start = time.monotonic()
            reply = self.client.call({"cmd": "get_data", "protocol": self.protocol, "slave_id": self.slave})
            end = time.monotonic()
            with self.lock:
                self.polls.append((start, end, json.loads(reply)))
            while tick <= end:
                tick += 1.0
            self.stop.wait(tick - time.monotonic())

    def since(self, t, until=float("inf")):
        with self.lock:
            return [p for p in self.polls if t <= p[0] <= until]

    def halt(self):
        self.stop.set()
        self.join(5)
        self.client.close()


def periods(polls):
    """Between the ends of successive polls: how often a client is answered."""
    return [b[1] - a[1] for a, b in zip(polls, polls[1:])]


def reading(reply):
    """Which reading of the cabinet a reply carries: the cabinet's own clock
    runs on, so polls a second or more apart read different times."""
    return tuple(reply.get(k) for k in ("hour", "min", "sec"))


def readings(polls):
    """How many readings a client was shown, one after another."""
    return sum(1 for a, b in zip([None] + polls, polls) if a is None or reading(a[2]) != reading(b[2]))


def held(polls):
    """The longest a client was shown one reading: from the first reply that
    carried it to the last."""
    longest, first = 0.0, None
    for start, end, reply in polls:
        if first is None or reading(reply) != first[0]:
            first = (reading(reply), end)
        longest = max(longest, end - first[1])
    return longest


def get(host, path):
    conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
    conn.request("GET", path, headers={"X-Tarnplc-Call": "1", "Cookie": host.cookie})
    response = conn.getresponse()
    body = response.read().decode("utf-8")
    conn.close()
    if response.status != 200:
        raise AssertionError(f"GET {path}: {response.status}")
    return json.loads(body)


def states(host):
    return {c["id"]: c["state"] for c in get(host, "/watch")["cabinets"]}


def await_state(host, cabinet, state, limit):
    """Seconds until /watch shows the cabinet in that state, or None."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if states(host).get(cabinet) == state:
            return time.monotonic() - start
        time.sleep(0.05)
    return None


class ScanPeriods(threading.Thread):
    """Reads the scan's poll count in GET /watch every 20 ms: the times at
    which it grew are the ends of the scan's polls."""

    def __init__(self, host):
        super().__init__(daemon=True)
        self.host = host
        self.ends = []
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def run(self):
        seen = None
        while not self.stop.wait(0.02):
            polls = get(self.host, "/watch")["polls"]["polls"]
            if seen is not None and polls != seen:
                with self.lock:
                    self.ends.append(time.monotonic())
            seen = polls

    def longest(self, t, until=float("inf")):
        """The longest time between two polls' ends within [t, until]."""
        with self.lock:
            ends = [e for e in self.ends if t <= e <= until]
        return max((b - a for a, b in zip(ends, ends[1:])), default=None)

    def halt(self):
        self.stop.set()
        self.join(5)


class Wire(threading.Thread):
    """The simulator's `counts` every quarter second: what crossed the wire,
    by address, and whether two transactions ever met. The control channel is
    shared with the test through ctl()."""

    def __init__(self, sim):
        super().__init__(daemon=True)
        self.sim = sim
        self.samples = []  # (time, {address: requests}, collisions)
        self.lock = threading.Lock()
        self.stop = threading.Event()

    def ctl(self, line):
        with self.lock:
            return self.sim.ctl(line)

    def sample(self):
        got = json.loads(self.ctl("counts"))
        requests = {int(k): v for k, v in got["requests"].items()}
        entry = (time.monotonic(), requests, got["collisions"])
        with self.lock:
            self.samples.append(entry)
        return entry

    def run(self):
        while not self.stop.wait(0.25):
            self.sample()

    def window(self, t, until):
        with self.lock:
            return [s for s in self.samples if t <= s[0] <= until]

    def requests(self, cabinet, t, until):
        """(requests heard by the cabinet, seconds) between the first and the
        last sample in [t, until]."""
        w = self.window(t, until)
        return w[-1][1].get(cabinet, 0) - w[0][1].get(cabinet, 0), w[-1][0] - w[0][0]

    def longest_unasked(self, cabinet, t, until):
        """The longest run of samples in [t, until] in which the cabinet was
        asked nothing, in seconds (to within a sample's quarter second)."""
        w = self.window(t, until)
        longest, since = 0.0, w[0][0]
        for (_, before, _), (when, after, _) in zip(w, w[1:]):
            if after.get(cabinet, 0) != before.get(cabinet, 0):
                since = when
            longest = max(longest, when - since)
        return longest

    def collisions(self):
        return self.sample()[2]

    def halt(self):
        self.stop.set()
        self.join(5)
