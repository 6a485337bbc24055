#!/usr/bin/env python3
"""The service's hand-over: a program with RUNTIME_DIRECTORY set (as the
service has it) leaves its "open" line there for its group (mode 0640). A
start on another folder with the same RUNTIME_DIRECTORY joins it (with
--no-browser it prints that line and ends with status 0) when its user may
read the file, and is refused with the way to be let in when not. A
hand-over left by a killed service does not keep the service from starting
again.

The users are real: the first program runs with a group of the test's own
(as the service runs with its group), the others as "nobody" with and
without that group. Needs root, for setpriv.

    join_service_test.py PROGRAM
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
from proclib import LineReader  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
SERVICE_GID = 64123  # a group no one is in: the service's own
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup"]


class ServiceHandOver(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnplc-join-service-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        # Where "nobody" may run the program whatever the checkout's folders allow.
        self.program = os.path.join(self.dir, "tarnplc")
        shutil.copy(PROGRAM, self.program)
        # As systemd makes RuntimeDirectory= with RuntimeDirectoryMode=0750 and Group=.
        self.runtime = os.path.join(self.dir, "run")
        os.mkdir(self.runtime, 0o750)
        os.chown(self.runtime, 0, SERVICE_GID)
        self.env = dict(os.environ, RUNTIME_DIRECTORY=self.runtime)

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.mkdir(path, 0o700)
        return path

    def start_service(self):
        """The service's program: its own folder and group; its open line."""
        proc = subprocess.Popen(
            ["setpriv", f"--regid={SERVICE_GID}", "--clear-groups", self.program, "--no-browser",
             "--listen", "127.0.0.1:0", "--workdir", tempfile.mkdtemp(prefix="service-", dir=self.dir),
             "--loopback-only"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=self.env)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
        self.addCleanup(stop)
        line = LineReader(proc.stdout).readline(10)
        self.assertTrue(line and line.startswith("open "), line)
        return proc, line

    def start_beside(self, user, folder):
        """A start on `folder` beside the service: status, output, errors."""
        done = subprocess.run(user + [self.program, "--no-browser", "--listen", "127.0.0.1:0", "--workdir", folder,
                                      "--loopback-only"], stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, timeout=20)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def hand_over(self):
        with open(os.path.join(self.runtime, "open")) as f:
            return f.read()

    def test_joined_by_its_group_refused_to_others(self):
        service, line = self.start_service()
        info = os.stat(os.path.join(self.runtime, "open"))
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_gid), (0o640, SERVICE_GID))
        self.assertEqual(self.hand_over(), line[len("open "):] + "\n")

        other = self.folder("other")
        cases = [
            ("root, another folder", [], (0, line + "\n")),
            ("a member of the service's group", NOBODY + [f"--groups={SERVICE_GID}"], (0, line + "\n")),
            ("a user outside the group", NOBODY + ["--clear-groups"], (1, "")),
        ]
        for name, user, expected in cases:
            with self.subTest(name):
                code, out, err = self.start_beside(user, other)
                self.assertEqual((code, out), expected, err)
                if code:
                    self.assertIn("adduser USER tarnplc", err)
        self.assertEqual(os.listdir(other), [], "a start that joined made a program of its own")
        self.assertIsNone(service.poll())

    def test_a_killed_services_hand_over_does_not_hold_the_next_one_up(self):
        service, _ = self.start_service()
        service.kill()
        service.wait()
        stale = self.hand_over()
        again, line = self.start_service()
        self.assertNotEqual(line[len("open "):] + "\n", stale)
        self.assertEqual(self.hand_over(), line[len("open "):] + "\n")
        again.send_signal(signal.SIGTERM)
        self.assertEqual(again.wait(10), 0)
        self.assertFalse(os.path.exists(os.path.join(self.runtime, "open")), "a clean stop left the hand-over")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the test's users need root (setpriv)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
