"""Each bot's details: its process, how its last run ended, and the memory
and CPU of its process tree."""

import os
import re
import shutil
import time
import unittest

from launcher import (STATUS_CONTROL_C_EXIT, TEST_PY_LAUNCHER, TEST_PYTHON, UNDER_WINE,
                      LauncherTest, control, get_json, wait_until)

ISO_LOCAL = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
SLEEPER = "import time\ntime.sleep(600)\n"
MB = 1024 * 1024


def details(bot="kestrel"):
    return get_json("/api/bots")[bot]


class DetailsTest(LauncherTest):
    def wait_for_end(self):
        return wait_until(lambda: details()["lastExit"], 30, "the end of the run")

    def test_a_running_bot_and_how_its_runs_ended(self):
        self.write_bot("kestrel.py", SLEEPER)
        self.start_launcher()
        self.assertEqual(details(), {
            "name": "Kestrel", "running": False, "stopping": False, "pid": None,
            "startedAt": None, "uptimeSeconds": None, "restarts": 0,
            "nextRestartInSeconds": None, "lastExit": None, "memoryBytes": None,
            "cpuPercent": None, "silentSeconds": None, "forceInSeconds": None})
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        running = details()
        self.assertTrue(running["running"])
        pid_line = [t for s, t in self.stream().texts() if "STARTED (PID: " in t][-1]
        self.assertEqual(running["pid"], int(pid_line.split("PID: ")[1].rstrip(")")))
        self.assertRegex(running["startedAt"], ISO_LOCAL)
        self.assertFalse(running["startedAt"].endswith("Z"))
        self.assertIn(running["uptimeSeconds"], (0, 1, 2))
        # Sampled the instant it was started, the process may not have
        # loaded anything yet: Linux then counts 0 resident pages.
        self.assertGreaterEqual(running["memoryBytes"], 0)
        self.assertGreaterEqual(running["cpuPercent"], 0)
        time.sleep(2.2)
        later = details()
        self.assertGreaterEqual(later["uptimeSeconds"], 2)
        self.assertGreater(later["memoryBytes"], 0)

        # A Stop: asked, and Ctrl+C, which the sleeping bot does not catch.
        # Until its end it is stopping, with its process.
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stopped = details()
        self.assertFalse(stopped["running"])
        self.assertEqual(stopped["pid"], later["pid"] if stopped["stopping"] else None)
        exit = self.wait_for_end()
        self.assertTrue(exit["asked"])
        self.assertEqual((exit["code"], exit["signal"]),
                         (STATUS_CONTROL_C_EXIT, None) if UNDER_WINE else (None, 2))
        self.assertEqual((details()["stopping"], details()["pid"]), (False, None))
        self.assertGreaterEqual(exit["ranSeconds"], 2)
        self.assertRegex(exit["at"], ISO_LOCAL)

        # An end of its own, with a code, and on Linux by a signal.
        cases = [("import sys\nsys.exit(4)\n", 4, None)]
        if not UNDER_WINE:
            cases.append(("import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n", None, 15))
        for source, code, signal_number in cases:
            with self.subTest(code=code, signal=signal_number):
                self.write_bot("kestrel.py", source)
                before = details()["lastExit"]
                self.assertEqual(control("start", "kestrel"), "Kestrel started")
                exit = wait_until(lambda: details()["lastExit"] != before and details()["lastExit"],
                                  30, "the bot's own end")
                self.assertEqual((exit["code"], exit["signal"], exit["asked"]),
                                 (code, signal_number, False))
                self.assertEqual(exit["ranSeconds"], 0)
                self.assertFalse(details()["running"])

    def test_memory_counts_the_whole_tree_and_cpu_follows_the_load(self):
        path_dirs = None
        if UNDER_WINE:
            # py.exe runs the interpreter as its child: the memory is the child's.
            if not TEST_PY_LAUNCHER:
                self.skipTest("no py.exe stand-in")
            bin_dir = os.path.join(self.dir, ".bin")
            os.makedirs(os.path.join(bin_dir, "python"))
            shutil.copy(TEST_PY_LAUNCHER, os.path.join(bin_dir, "py.exe"))
            shutil.copy(TEST_PYTHON, os.path.join(bin_dir, "python", "python.exe"))
            path_dirs = [bin_dir]
            self.write_bot("kestrel.py", "import time\nbig = b'x' * 104857600\ntime.sleep(600)\n")
        else:
            # A child process of the bot holds the memory.
            self.write_bot("kestrel.py", "import subprocess, sys, time\n"
                           "subprocess.Popen([sys.executable, '-c', "
                           "\"import time\\nbig = b'x' * 104857600\\ntime.sleep(600)\"])\n"
                           "time.sleep(600)\n")
        self.write_bot("telegram_osprey.py", "while True: pass\n")
        self.start_launcher(path_dirs=path_dirs)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        big = wait_until(lambda: (details()["memoryBytes"] or 0) > 100 * MB and details(), 30,
                         "100 MB in the tree")
        self.assertGreater(big["memoryBytes"], 100 * MB)
        # Sleeping: near 0 once the start-up is behind it.
        time.sleep(2.2)
        self.assertLess(details()["cpuPercent"], 10)

        if UNDER_WINE:
            # Wine does not bring another process's CPU time up to date while
            # it runs (a spinning stand-in reads near 0), so only Windows
            # itself can show the busy core.
            return
        self.assertEqual(control("start", "osprey"), "Osprey started")
        # The share the bot gets is the machine's to give; what the launcher
        # shows must be what the bot used, as the system counts it.
        pid = details("osprey")["pid"]
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu_seconds():
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks

        seen = []

        def follows_the_load():
            details("osprey")
            began, used = time.monotonic(), cpu_seconds()
            time.sleep(1.5)
            used, elapsed = cpu_seconds() - used, time.monotonic() - began
            shown = details("osprey")
            seen.append((round(used / elapsed * 100), shown["cpuPercent"]))
            share = used / elapsed * 100
            return (share > 20 and
                    abs((shown["cpuPercent"] or 0) - share) < max(15, share / 4) and shown)

        try:
            busy = wait_until(follows_the_load, 30, "the busy bot's share", interval=0)
        except AssertionError as e:
            raise AssertionError("%s; used and shown: %s" % (e, seen)) from None
        self.assertLess(busy["cpuPercent"], 140)
        control("stop", "all")


if __name__ == "__main__":
    unittest.main()
