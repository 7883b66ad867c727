"""Bots outlive the launcher that started them: each run has a keeper of its
own, which holds what the bot prints and how it ended until a launcher takes
them, and carries out the Stop it was asked for. The next launcher in the
folder takes the runs over through their keepers, and through nothing else."""

import glob
import os
import pwd
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

from fake_bot_api import FakeBotApi
from launcher import (UNDER_WINE, LauncherTest, control, end_group, get_json, port_is_open,
                      request, running, wait_until, START_TIMEOUT)

RECORD = "kestrel-launcher.run"
OPTIONS_FILE = "kestrel-launcher.ini"
ADOPTED = "🔗 Kestrel masih berjalan dari launcher sebelumnya (PID %d); diambil alih"
NOT_TAKEN = ("⛔ Kestrel (PID %d) di kestrel-launcher.run tidak diambil alih: tidak ada "
             "penjaganya yang menjawab")
MEANWHILE = re.compile(r"📥 (\d+) baris dari Kestrel selagi launcher tidak berjalan$")
STARTED = "🚀 Kestrel STARTED (PID: "
STOPPED = "🛑 Kestrel STOPPED"
END = "⚠️ Kestrel telah berhenti"
RESTART = "🔁 Kestrel dijalankan ulang dalam 1 detik"
# Prints a numbered line every 0.2 s, and the last number to the file
# 'count'; says goodbye on Ctrl+C.
TICKER = ("import time\n"
          "i = 0\n"
          "try:\n"
          "    while True:\n"
          "        print('tick %d' % i)\n"
          "        open('count.new', 'w').write(str(i))\n"
          "        __import__('os').replace('count.new', 'count')\n"
          "        i += 1\n"
          "        time.sleep(0.2)\n"
          "except KeyboardInterrupt:\n"
          "    print('goodbye')\n")
# The same in the few statements of the stand-in interpreter under wine,
# which has no loop: a run of ticks longer than any test, the count as the
# length of 'count'.
WINE_TICKER = ("import time\ntry:\n" +
               "".join("    print('tick %d')\n    open('count', 'a').write('x')\n"
                       "    time.sleep(0.2)\n" % i for i in range(3000)) +
               "except KeyboardInterrupt:\n    print('goodbye')\n")
# Prints once, then waits for the file 'go', removes it and ends with status 3.
WAITS_FOR_GO = ("import os, sys, time\nprint('ready')\n"
                "while not os.path.exists('go'): time.sleep(0.05)\n"
                "os.remove('go')\nprint('done')\nsys.exit(3)\n")
# Prints a line and the start of another, then a line on its errors once
# the file 'go1' is there, and the rest of the line once 'go2' is.
IN_TWO_PARTS = ("import os, sys, time\nprint('before')\nsys.stdout.write('half ')\n"
                "while not os.path.exists('go1'): time.sleep(0.05)\n"
                "print('marker', file=sys.stderr)\n"
                "while not os.path.exists('go2'): time.sleep(0.05)\n"
                "print('of a line')\ntime.sleep(600)\n")
# On Ctrl+C waits a moment, leaves the file 'saved' and ends.
SAVES = ("import time\nprint('ready')\n"
         "try:\n    time.sleep(600)\n"
         "except KeyboardInterrupt:\n"
         "    time.sleep(0.5)\n    open('saved', 'a').write('x')\n")
# Ignores Ctrl+C.
DEAF = ("import signal, time\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\nprint('ready')\n"
        "time.sleep(600)\n")
# Starts a slow helper, in its own session when asked, writes its pid to the
# file 'helper', and ends at once on Ctrl+C, leaving it behind.
LEAVES_A_HELPER = ("import subprocess, sys, time\n"
                   "helper = subprocess.Popen([sys.executable, '-c', "
                   "'import time; time.sleep(600)'], start_new_session=%s)\n"
                   "open('helper', 'w').write(str(helper.pid))\n"
                   "print('ready')\n"
                   "try:\n    time.sleep(600)\n"
                   "except KeyboardInterrupt:\n    pass\n")
# The same under wine, where the stand-in interpreter runs the helper's
# script %s, which ignores Ctrl+C on the console it shares with the bot.
WINE_LEAVES_A_HELPER = ("import subprocess, sys, time\n"
                        "subprocess.Popen([sys.executable, '-u', '%s'])\n"
                        "print('ready')\n"
                        "try:\n    time.sleep(600)\n"
                        "except KeyboardInterrupt:\n    pass\n")
WINE_HELPER = "import signal, time\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\ntime.sleep(600)\n"


def kestrel():
    return get_json("/api/bots")["kestrel"]


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


class FolderTest(LauncherTest):
    """A launcher's test with the files of its folder at hand."""

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)


class KeeperTest(FolderTest):
    def launch_and_find_it_not_taken_over(self, pid):
        """A launcher started on the record there, which says once that the
        run of `pid` is not taken over, leaves Kestrel stopped and drops the
        record."""
        launcher = self.start_launcher()
        self.assertFalse(get_json("/api/status")["kestrel"])
        stream = self.stream()
        system = stream.wait_for_system(lambda ls: NOT_TAKEN % pid in ls,
                                        "the line that it is not taken over")
        self.assertEqual([l for l in system if "PID" in l], [NOT_TAKEN % pid])
        self.assertEqual(control("stop", "kestrel"), "Kestrel tidak sedang berjalan")
        self.assertFalse(os.path.exists(self.path(RECORD)))
        self.stop_launcher(launcher)

    def start_kestrel(self, source, options="", extra_env=None):
        """A launcher with `options` for Kestrel, and Kestrel running `source`
        until it has printed its first line; returns the launcher and its
        stream."""
        self.write_bot("kestrel.py", source)
        self.write(OPTIONS_FILE, "[kestrel]\n" + options)
        launcher = self.start_launcher(extra_env=extra_env)
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        stream.wait_for(lambda ts: any(s == "Kestrel" for s, _ in ts), "the bot's first line")
        return launcher, stream

    def end_the_launcher_alone(self, launcher, how=signal.SIGKILL):
        """Ends the launcher by itself, as Task Manager, kill or a closed
        terminal does; what it started ends with the test."""
        self.addCleanup(end_group, launcher.process)
        os.kill(launcher.process.pid, how)
        launcher.process.wait()
        self.launchers.remove(launcher)
        self._close_streams()
        self.streams = []
        wait_until(lambda: not port_is_open(), START_TIMEOUT, "the port to be released")

    def count(self):
        try:
            return len(self.read("count")) - 1 if UNDER_WINE else int(self.read("count"))
        except (OSError, ValueError):
            return -1

    def end_files(self):
        return glob.glob(self.path("kestrel-launcher.*.end"))

    def day_log(self):
        lines = []
        for name in sorted(glob.glob(self.path("logs/*.log"))):
            with open(name, encoding="utf-8") as f:
                lines += [l.rstrip("\n")[11:] for l in f]
        return lines

    def test_a_bot_that_prints_outlives_the_launcher_and_is_taken_over_with_its_lines(self):
        for name, how in (("killed", signal.SIGKILL), ("hung up", signal.SIGHUP)):
            with self.subTest(name):
                launcher, stream = self.start_kestrel(WINE_TICKER if UNDER_WINE else TICKER)
                pid = kestrel()["pid"]
                # Written down before the launcher goes.
                wait_until(lambda: "[Kestrel] tick 0" in self.day_log(), 30, "the first line")
                self.end_the_launcher_alone(launcher, how)
                # It prints on, with nobody to read it.
                printed = self.count()
                wait_until(lambda: self.count() >= printed + 5, 30, "the bot to print on")
                # Under wine the pid is a Windows one; its printing on shows it.
                self.assertTrue(UNDER_WINE or running(pid))
                self.start_launcher()
                stream = self.stream()
                stream.wait_for_text("System", ADOPTED % pid)
                details = kestrel()
                self.assertEqual((details["running"], details["pid"], details["adopted"]),
                                 (True, pid, True))
                self.assertEqual(control("start", "kestrel"), "Kestrel sudah berjalan")
                # Every line once, in order, with what it printed meanwhile
                # said where it was handed over.
                wait_until(lambda: any(MEANWHILE.search(l) for l in self.day_log()), 30,
                           "the line of what it printed meanwhile")
                self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
                stream.wait_for_text("System", END, timeout=30)
                log = wait_until(lambda: "[System] " + END in self.day_log() and self.day_log(),
                                 30, "the end line in the day's file")
                ticks = [l for l in log if l.startswith("[Kestrel] tick ")]
                self.assertEqual(ticks, ["[Kestrel] tick %d" % i for i in range(len(ticks))])
                self.assertGreaterEqual(len(ticks), printed + 5)
                meanwhile = next(l for l in log if MEANWHILE.search(l))
                self.assertGreaterEqual(int(MEANWHILE.search(meanwhile).group(1)), 5)
                self.assertLess(log.index("[System] " + ADOPTED % pid), log.index(meanwhile))
                # The Stop asked it with Ctrl+C: its goodbye comes after it.
                after = log[log.index("[System] " + STOPPED):]
                self.assertEqual(after[1:3], ["[Kestrel] goodbye", "[System] " + END])
                exit = kestrel()["lastExit"]
                self.assertEqual((exit["code"], exit["signal"], exit["asked"]), (0, None, True))
                if not UNDER_WINE:
                    self.assertFalse(running(pid))
                self.assertFalse(os.path.exists(self.path(RECORD)))
                self.stop_launcher(self.launchers[0])
                for leftover in glob.glob(self.path("logs/*")) + [self.path("count")]:
                    os.remove(leftover)

    def test_a_line_printed_in_part_when_the_launcher_is_killed_reaches_the_next_whole(self):
        launcher, stream = self.start_kestrel(IN_TWO_PARTS)
        wait_until(lambda: "[Kestrel] before" in self.day_log(), 30, "the first line")
        # The line on the other stream is read after the start of the line
        # was taken: once it is written, the launcher has acknowledged that.
        self.write("go1", "")
        wait_until(lambda: "[Kestrel] marker" in self.day_log(), 30, "the line on its errors")
        self.end_the_launcher_alone(launcher)
        self.write("go2", "")
        self.start_launcher()
        wait_until(lambda: "[Kestrel] half of a line" in self.day_log(), 30, "the whole line")
        log = self.day_log()
        self.assertEqual(log.count("[Kestrel] before"), 1)
        self.assertNotIn("[Kestrel] of a line", log)
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")

    def test_an_end_while_no_launcher_runs_is_handled_as_if_watched(self):
        fake = FakeBotApi()
        self.addCleanup(fake.close)
        token, chat = "777001:SECRET-token-xyz", "-1001234"
        self.write("settings.ini", "BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=%s\n" % (token, chat))
        env = {"KESTREL_TELEGRAM_API": fake.url}
        launcher, _ = self.start_kestrel(
            WAITS_FOR_GO, "auto_restart=true\n[launcher]\ntelegram_alerts=true\n", env)
        pid = kestrel()["pid"]
        self.end_the_launcher_alone(launcher)
        self.write("go", "")
        # Its keeper, with nobody to take the end, leaves it in a file.
        wait_until(self.end_files, 30, "the end file")
        self.start_launcher(extra_env=env)
        stream = self.stream()
        lines = stream.wait_for(lambda ts: ("Kestrel", "ready") in ts, "the restarted run's line",
                                timeout=30)
        self.assertIn(("Kestrel", "done"), lines)
        system = [t for s, t in lines if s == "System"]
        end = system.index(END)
        self.assertEqual(system[end - 2:end + 2],
                         [ADOPTED % pid, "📥 1 baris dari Kestrel selagi launcher tidak berjalan",
                          END, RESTART])
        self.assertTrue(system[end + 2].startswith(STARTED), system)
        details = kestrel()
        self.assertNotEqual(details["pid"], pid)
        self.assertEqual(details["restarts"], 1)
        exit = details["lastExit"]
        self.assertEqual((exit["code"], exit["signal"], exit["asked"]), (3, None, False))
        self.assertEqual(self.end_files(), [])
        wait_until(lambda: fake.requests, 30, "the alert")
        text = fake.requests[0][1]["text"]
        self.assertTrue(text.startswith("⚠️ Kestrel berhenti sendiri"), text)
        self.assertIn("Cara berhenti: exit 3\n", text)

    def test_a_stop_is_carried_out_when_the_launcher_is_killed_right_after_it(self):
        for name, source, timeout, polite in (("polite", SAVES, 10, True),
                                              ("forced", DEAF, 1, False)):
            with self.subTest(name):
                if os.path.exists(self.path("saved")):
                    os.remove(self.path("saved"))
                launcher, _ = self.start_kestrel(
                    source, "auto_restart=true\nstop_timeout=%d\n" % timeout)
                pid = kestrel()["pid"]
                self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
                self.end_the_launcher_alone(launcher)
                # Its keeper, with nobody to take the end, leaves it in a
                # file once the bot has ended.
                wait_until(self.end_files, 30, "the end file")
                if not UNDER_WINE:
                    self.assertFalse(running(pid))
                self.assertEqual(os.path.exists(self.path("saved")), polite)
                self.start_launcher()
                stream = self.stream()
                system = stream.wait_for_system(lambda ls: END in ls, "the end line")
                self.assertNotIn(RESTART, system)
                details = kestrel()
                self.assertFalse(details["running"])
                exit = details["lastExit"]
                # Windows has no signals: a forced end is exit code 1.
                forced = (1, None, True) if UNDER_WINE else (None, 9, True)
                self.assertEqual((exit["code"], exit["signal"], exit["asked"]),
                                 (0, None, True) if polite else forced)
                self.assertFalse(get_json("/api/status")["kestrel"])
                self.stop_launcher(self.launchers[0])

    def wine_helpers(self, script):
        """The processes that wine runs `script` in: Windows' pids are not
        Linux's, but wine's processes show their command lines."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if script.encode() in f.read() and running(int(entry)):
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found

    def test_after_a_stop_nothing_of_the_bot_remains(self):
        if UNDER_WINE:
            script = "helper_%d.py" % os.getpid()
            self.write_bot(script, WINE_HELPER)
            _, stream = self.start_kestrel(WINE_LEAVES_A_HELPER % script)
            wait_until(lambda: self.wine_helpers(script), 30, "the helper to run")
            self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
            stream.wait_for_text("System", END)
            self.assertEqual(self.wine_helpers(script), [])
            return
        for own_session in (False, True):
            with self.subTest(own_session=own_session):
                _, stream = self.start_kestrel(LEAVES_A_HELPER % own_session)
                helper = int(self.read("helper"))
                self.assertTrue(running(helper))
                self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
                stream.wait_for_text("System", END)
                self.assertFalse(running(helper))
                self.stop_launcher(self.launchers[0])

    def test_a_record_naming_a_process_without_its_keeper_is_never_touched(self):
        if UNDER_WINE:
            return self.wine_record_naming_a_bot_without_its_keeper()
        shell = subprocess.Popen(["sh", "-c", "sleep 600; :"], start_new_session=True,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(shell.wait)
        self.addCleanup(os.killpg, shell.pid, signal.SIGKILL)
        self.write_bot("kestrel.py", "import time\ntime.sleep(600)\n")
        cases = [("pid 1", 1, ""), ("a shell", shell.pid, ""),
                 ("a keeper nobody runs", shell.pid, "keeper=0123456789abcdef\n")]
        for name, pid, keeper in cases:
            with self.subTest(name):
                self.write(RECORD, "; Kestrel Launcher: the bots it runs from this folder\n"
                           "[kestrel]\npid=%d\nstart_time=%d\nstarted_at=%d\n"
                           "interpreter=python\nscript=kestrel.py\nboot_id=%s\n%send\n"
                           % (pid, start_time(pid), int(time.time()), boot_id(), keeper))
                self.launch_and_find_it_not_taken_over(pid)
                self.assertIsNone(shell.poll())
                with open("/proc/%d/stat" % shell.pid) as f:
                    self.assertIn(f.read().rsplit(")", 1)[1].split()[0], "SR")

    def wine_record_naming_a_bot_without_its_keeper(self):
        # Under wine the running Windows process named is a bot that an
        # earlier launcher left: its record, whose pid and start time are
        # Windows', names it with another keeper, or with none as an older
        # version's did.
        launcher, _ = self.start_kestrel(WINE_TICKER)
        pid = kestrel()["pid"]
        record = self.read(RECORD).decode()
        self.assertRegex(record, r"\nkeeper=\w+\n")
        self.end_the_launcher_alone(launcher)
        cases = [("a keeper nobody runs", "keeper=0123456789abcdef\n"), ("no keeper", "")]
        for name, keeper in cases:
            with self.subTest(name):
                self.write(RECORD, re.sub(r"keeper=\w+\n", keeper, record))
                self.launch_and_find_it_not_taken_over(pid)
                # Nothing was sent to it: it prints on.
                printed = self.count()
                wait_until(lambda: self.count() >= printed + 2, 30, "the bot to print on")

    @unittest.skipIf(UNDER_WINE, "wine runs every program as the same Windows user")
    def test_another_user_gets_nothing_from_a_keeper(self):
        if os.geteuid() != 0:
            self.skipTest("runs a client as another user, which takes root")
        _, stream = self.start_kestrel(TICKER)
        keeper = re.search(r"keeper=(\w+)", self.read(RECORD).decode()).group(1)
        client = ("import socket, sys\n"
                  "s = socket.socket(socket.AF_UNIX)\n"
                  "s.connect('\\0kestrel-keeper-' + sys.argv[1])\n"
                  "s.settimeout(5)\n"
                  "data = b''\n"
                  "try:\n"
                  "    while True:\n"
                  "        chunk = s.recv(65536)\n"
                  "        if not chunk: break\n"
                  "        data += chunk\n"
                  "except socket.timeout:\n"
                  "    pass\n"
                  "print(len(data))\n")
        nobody = pwd.getpwnam("nobody")
        answer = subprocess.run(
            ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
             "--clear-groups", sys.executable, "-c", client, keeper],
            capture_output=True, text=True, timeout=30)
        self.assertEqual((answer.returncode, answer.stdout.strip()), (0, "0"), answer.stderr)
        # The launcher's own connection goes on.
        seen = len(stream.texts())
        stream.wait_for(lambda ts: len(ts) > seen + 2, "more of the bot's lines")
        self.assertTrue(kestrel()["running"])

    def test_a_launcher_started_with_ctrl_c_ignored_still_asks(self):
        self.write_bot("kestrel.py", SAVES)
        # As `./kestrel-launcher &` from a script starts it.
        self.start_launcher(ignore_sigint=True)
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        stream.wait_for_text("Kestrel", "ready")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        system = stream.wait_for_system(lambda ls: END in ls, "the end line")
        self.assertFalse(any("dihentikan paksa" in l for l in system), system)
        self.assertTrue(os.path.exists(self.path("saved")))
        self.assertEqual(kestrel()["lastExit"]["signal"], None)


class RecordTest(FolderTest):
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
