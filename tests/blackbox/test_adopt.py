"""Bots that an earlier launcher in the same folder left running when it was
ended alone: the next launcher takes them over instead of starting a second
copy, and drops a record it cannot trust."""

import os
import pwd
import random
import signal
import subprocess
import threading
import time
import unittest

from fake_bot_api import FakeBotApi
from launcher import (STATUS_CONTROL_C_EXIT, UNDER_WINE, LauncherTest, control, end_group,
                      get_json, port_is_open, request, wait_until, START_TIMEOUT)

RECORD = "kestrel-launcher.run"
OPTIONS_FILE = "kestrel-launcher.ini"
ADOPTED = ("⚠️ Kestrel masih berjalan dari launcher sebelumnya (PID %d); keluarannya tidak "
           "tertangkap. Stop lalu Start untuk menangkapnya lagi.")
STARTED = "🚀 Kestrel STARTED (PID: "
END = "⚠️ Kestrel telah berhenti"
# Never prints, so that the pipe its first launcher left broken never
# matters; counts its starts in a file of its own.
COUNTED = "import time\nopen('starts', 'a').write('x')\ntime.sleep(600)\n"
# Prints once, then waits for the file 'go', removes it and ends with status 3.
WAITS_FOR_GO = ("import os, sys, time\nprint('ready')\n"
                "while not os.path.exists('go'): time.sleep(0.1)\n"
                "os.remove('go')\nsys.exit(3)\n")
# Waits for 'go', then leaves a mark that it was still there.
MARKS_WHEN_GO = ("import os, time\nprint('ready')\n"
                 "while not os.path.exists('go'): time.sleep(0.1)\n"
                 "open('alive', 'a').write('x')\n")


def kestrel():
    return get_json("/api/bots")["kestrel"]


class AdoptTest(LauncherTest):
    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)

    def start_then_kill_the_launcher_alone(self, source, extra_env=None):
        """Kestrel started by a launcher that is then killed by itself, as
        Task Manager or kill does; returns the bot's details as that
        launcher gave them. The bot, in the launcher's session, ends with the
        test."""
        self.write_bot("kestrel.py", source)
        first = self.start_launcher(extra_env=extra_env)
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        if "print('ready')" in source:
            stream.wait_for_text("Kestrel", "ready")
        details = kestrel()
        self.addCleanup(end_group, first.process)
        # Under wine the launcher's Linux process is its Windows process:
        # killing it is TerminateProcess of the launcher alone.
        os.kill(first.process.pid, signal.SIGKILL)
        first.process.wait()
        self.launchers.remove(first)
        self._close_streams()
        self.streams = []
        wait_until(lambda: not port_is_open(), START_TIMEOUT, "the port to be released")
        return details

    def assert_gone(self, pid):
        """On Linux the process has ended (a zombie, or reaped)."""
        if UNDER_WINE:
            return
        try:
            with open("/proc/%d/stat" % pid) as f:
                self.assertIn(f.read().rsplit(")", 1)[1].split()[0], "ZX")
        except FileNotFoundError:
            pass

    def test_a_bot_left_running_is_taken_over_and_never_started_twice(self):
        first = self.start_then_kill_the_launcher_alone(COUNTED)
        pid = first["pid"]
        wait_until(lambda: os.path.exists(self.path("starts")), 30, "the first start's mark")
        # Start with the launcher is on: it must not start a second copy.
        self.write(OPTIONS_FILE, "[kestrel]\nauto_start=true\n")
        self.start_launcher()
        stream = self.stream()
        stream.wait_for_text("System", ADOPTED % pid)
        self.assertTrue(get_json("/api/status")["kestrel"])
        details = wait_until(lambda: kestrel()["memoryBytes"] and kestrel(), 30,
                             "the bot's memory")
        self.assertEqual((details["running"], details["pid"], details["adopted"]),
                         (True, pid, True))
        # Its run began with the earlier launcher.
        self.assertEqual(details["startedAt"], first["startedAt"])
        self.assertGreaterEqual(details["uptimeSeconds"], 0)
        self.assertGreater(details["memoryBytes"], 0)
        self.assertGreaterEqual(details["cpuPercent"], 0)

        self.assertEqual(control("start", "kestrel"), "Kestrel sudah berjalan")
        self.assertEqual(control("start", "all"),
                         "Kestrel sudah berjalan | File telegram_osprey.py tidak ditemukan")
        # The start with the launcher was due at once; give it time anyway.
        time.sleep(2.5)
        self.assertEqual(self.read("starts"), b"x")
        self.assertFalse(any(l.startswith(STARTED) for l in stream.system()))
        self.assertEqual(stream.system().count(ADOPTED % pid), 1)

        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for_text("System", END, timeout=30)
        lines = stream.system()
        after_stop = lines[lines.index("🛑 Kestrel STOPPED") + 1:]
        exit = wait_until(lambda: kestrel()["lastExit"], 30, "the end of the run")
        if UNDER_WINE:
            # Asked with Ctrl+C, as Windows delivers it to every process of
            # the bot's console. Wine delivers it only within the process
            # group of the launcher that started the bot, here the ended one:
            # the bot is then forced at its timeout.
            self.assertIn((after_stop[:2], exit["code"]),
                          [([END], STATUS_CONTROL_C_EXIT),
                           (["⏱️ Kestrel tidak berhenti dalam 10 detik; dihentikan paksa", END], 1)])
        else:
            self.assertEqual(after_stop[0], END)
            self.assertEqual(exit["code"], None)
        self.assertEqual((exit["signal"], exit["asked"]), (None, True))
        self.assertFalse(get_json("/api/status")["kestrel"])
        self.assertNotIn("adopted", kestrel())
        self.assertFalse(os.path.exists(self.path(RECORD)))
        self.assert_gone(pid)
        # Now a Start starts it, captured.
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        wait_until(lambda: self.read("starts") == b"xx", 30, "the second start")

    def test_an_adopted_bot_that_ends_by_itself_is_noticed_alerted_and_restarted(self):
        fake = FakeBotApi()
        self.addCleanup(fake.close)
        token, chat = "777001:SECRET-token-xyz", "-1001234"
        self.write("settings.ini", "BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=%s\n" % (token, chat))
        self.write(OPTIONS_FILE, "[kestrel]\nauto_restart=true\n[launcher]\ntelegram_alerts=true\n")
        env = {"KESTREL_TELEGRAM_API": fake.url}
        pid = self.start_then_kill_the_launcher_alone(WAITS_FOR_GO, env)["pid"]
        self.start_launcher(extra_env=env)
        stream = self.stream()
        stream.wait_for_text("System", ADOPTED % pid)
        self.assertEqual(kestrel()["adopted"], True)
        self.write("go", "")
        lines = stream.wait_for(lambda ts: ("Kestrel", "ready") in ts, "the restarted run's line",
                                timeout=30)
        system = [t for s, t in lines if s == "System"]
        end = system.index(END)
        self.assertEqual(system[end + 1], "🔁 Kestrel dijalankan ulang dalam 1 detik")
        self.assertTrue(system[end + 2].startswith(STARTED), system)
        self.assertNotIn("🛑 Kestrel STOPPED", system)
        details = kestrel()
        self.assertTrue(details["running"])
        self.assertNotEqual(details["pid"], pid)
        self.assertNotIn("adopted", details)
        self.assertEqual(details["restarts"], 1)
        exit = details["lastExit"]
        # Only Windows tells a process that is not the parent how one ended.
        self.assertEqual((exit["code"], exit["signal"], exit["asked"]),
                         (3 if UNDER_WINE else None, None, False))
        wait_until(lambda: fake.requests, 30, "the alert")
        text = fake.requests[0][1]["text"]
        self.assertTrue(text.startswith("⚠️ Kestrel berhenti sendiri"), text)
        self.assertIn("Cara berhenti: %s\n" % ("exit 3" if UNDER_WINE else "tidak diketahui"),
                      text)
        self.assertIn("Dijalankan ulang otomatis dalam 1 detik.", text)
        self.assertEqual(len(fake.requests), 1, fake.texts())

    @unittest.skipIf(UNDER_WINE, "Linux users and what they may signal")
    def test_a_bot_this_launcher_may_not_stop_is_taken_over_and_its_stop_refused(self):
        if os.geteuid() != 0:
            self.skipTest("runs the launcher as another user, which takes root")
        # Kestrel as another user's process: root's, while the launcher runs
        # as nobody, in a folder of nobody's.
        bot = subprocess.Popen(["sleep", "600"], start_new_session=True)
        self.addCleanup(bot.wait)
        self.addCleanup(bot.kill)
        with open("/proc/%d/stat" % bot.pid) as f:
            start_time = int(f.read().rsplit(")", 1)[1].split()[19])
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = f.read().strip()
        self.write(RECORD, "; Kestrel Launcher: the bots it runs from this folder\n[kestrel]\n"
                   "pid=%d\nstart_time=%d\nstarted_at=%d\ninterpreter=python\n"
                   "script=kestrel.py\nboot_id=%s\nend\n"
                   % (bot.pid, start_time, int(time.time()), boot))
        self.write_bot("kestrel.py", "import time\ntime.sleep(600)\n")
        nobody = pwd.getpwnam("nobody")
        for folder, _, files in os.walk(self.dir):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        self.start_launcher(path_dirs=[], user="nobody")
        stream = self.stream()
        refused = "Operation not permitted"
        stream.wait_for_system(
            lambda lines: ("⛔ Kestrel (PID %d) tidak bisa dikendalikan launcher ini: %s. Hentikan "
                           "dari akun yang menjalankannya." % (bot.pid, refused)) in lines,
            "the line that it cannot be controlled")
        self.assertIn(ADOPTED % bot.pid, stream.system())

        self.assertEqual(control("stop", "kestrel"),
                         "❌ Tidak bisa menghentikan Kestrel (PID %d): %s" % (bot.pid, refused))
        self.assertEqual(control("stop", "all"),
                         "❌ Tidak bisa menghentikan Kestrel (PID %d): %s | Osprey tidak sedang "
                         "berjalan" % (bot.pid, refused))
        self.assertEqual(get_json("/api/status")["kestrel"], True)
        details = kestrel()
        self.assertEqual((details["running"], details["stopping"], details["pid"]),
                         (True, False, bot.pid))
        # Never a second copy.
        self.assertEqual(control("start", "kestrel"), "Kestrel sudah berjalan")
        self.assertEqual(control("start", "all"),
                         "Kestrel sudah berjalan | File telegram_osprey.py tidak ditemukan")
        self.assertIsNone(bot.poll())
        system = stream.system()
        self.assertNotIn("🛑 Kestrel STOPPED", system)
        self.assertFalse(any(line.startswith(STARTED) for line in system))
        # Ended by its own user, it is seen to end.
        bot.kill()
        stream.wait_for_text("System", END)
        self.assertEqual(get_json("/api/status")["kestrel"], False)

    def test_a_record_that_cannot_be_trusted_is_dropped_and_its_process_left_alone(self):
        def other_start_time(text):
            lines = text.split("\n")
            at = next(i for i, l in enumerate(lines) if l.startswith("start_time="))
            lines[at] = "start_time=%d" % (int(lines[at].split("=")[1]) + 1)
            return "\n".join(lines)

        cases = [("the pid is another process's", other_start_time),
                 ("cut short", lambda text: text[:len(text) // 2]),
                 ("another script", lambda text: text.replace("script=kestrel.py",
                                                              "script=other.py"))]
        for name, change in cases:
            with self.subTest(name):
                for leftover in ("alive", "go"):
                    if os.path.exists(self.path(leftover)):
                        os.remove(self.path(leftover))
                self.start_then_kill_the_launcher_alone(MARKS_WHEN_GO)
                self.write(RECORD, change(self.read(RECORD).decode()))
                launcher = self.start_launcher()
                # Answered once start-up is over.
                self.assertFalse(get_json("/api/status")["kestrel"])
                stream = self.stream()
                self.assertIsNone(kestrel()["pid"])
                self.assertFalse(any("masih berjalan" in l for l in stream.system()))
                self.assertFalse(os.path.exists(self.path(RECORD)))
                self.assertEqual(control("stop", "kestrel"), "Kestrel tidak sedang berjalan")
                # The process it named runs on, untouched.
                self.write("go", "")
                wait_until(lambda: os.path.exists(self.path("alive")), 30,
                           "the bot's mark that it was still running")
                self.stop_launcher(launcher)

    def test_a_launcher_that_finds_the_port_taken_leaves_the_record_alone(self):
        self.start_launcher()
        # A process that ended long ago: a launcher that serves drops it.
        stale = ("; Kestrel Launcher: the bots it runs from this folder\n[kestrel]\n"
                 "pid=2147483647\nstart_time=1\nstarted_at=1765432100\ninterpreter=python\n"
                 "script=kestrel.py\nend\n").encode()
        other, second = self.held_in_another_folder(
            {"kestrel.py": "import time\ntime.sleep(600)\n", RECORD: stale})
        second.wait_until_held(settle=2)
        with open(os.path.join(other, RECORD), "rb") as f:
            self.assertEqual(f.read(), stale)
        code, _ = second.release()
        self.assertEqual(code, 1)
        with open(os.path.join(other, RECORD), "rb") as f:
            self.assertEqual(f.read(), stale)
        # The same record in the folder of a launcher that serves is dropped.
        self.stop_launcher(self.launchers[0])
        self.write(RECORD, stale.decode())
        self.start_launcher()
        # Answered once start-up is over: the port is bound before.
        self.assertFalse(get_json("/api/status")["kestrel"])
        self.assertFalse(os.path.exists(self.path(RECORD)))

    def test_a_kill_during_the_writes_never_leaves_a_record_in_part(self):
        rng = random.Random(2026)
        self.write_bot("kestrel.py", "import time\ntime.sleep(600)\n")
        self.write_bot("telegram_osprey.py", "import time\ntime.sleep(600)\n")
        for _ in range(6 if UNDER_WINE else 20):
            launcher = self.start_launcher()
            stop = threading.Event()

            def cycle():
                while not stop.is_set():
                    try:
                        for action in ("start?bot=kestrel", "start?bot=osprey", "stop?bot=all"):
                            request("GET", "/api/" + action, timeout=5)
                    except Exception:
                        return

            cycler = threading.Thread(target=cycle)
            cycler.start()
            time.sleep(rng.uniform(0.05, 0.5))
            # SIGKILL to the launcher and its bots, wherever the writes are.
            self.stop_launcher(launcher)
            stop.set()
            cycler.join()
            if os.path.exists(self.path(RECORD)):
                text = self.read(RECORD).decode()
                self.assertTrue(text.startswith("; Kestrel Launcher: ") and text.endswith("\nend\n"),
                                text)
                self.assertEqual(text.count("pid="), text.count("["), text)


if __name__ == "__main__":
    unittest.main()
