"""A Stop asks the bot to end, as Ctrl+C would, and ends it by force only
when it has not ended within its stop timeout; a Start meanwhile waits for
the end."""

import os
import time
import unittest

from launcher import UNDER_WINE, LauncherTest, control, get_json, request, wait_until
from test_bots import process_alive, started_pid

STOPPED = "🛑 Kestrel STOPPED"
END = "⚠️ Kestrel telah berhenti"
FORCED = "⏱️ Kestrel tidak berhenti dalam %d detik; dihentikan paksa"
WAITS = "Kestrel sedang berhenti; dijalankan setelah berhenti"
FORCED_NOW = "⏹️ Kestrel dihentikan paksa atas permintaan"
# How a run ended by force shows: Windows' exit code, or the kill signal.
FORCED_EXIT = (1, None) if UNDER_WINE else (None, 9)
# Says goodbye on Ctrl+C, on both streams, and ends with status 3.
GOODBYE = ("import sys, time\n"
           "print('up')\n"
           "try:\n"
           "    time.sleep(600)\n"
           "except KeyboardInterrupt:\n"
           "    print('saving state')\n"
           "    print('bye', file=sys.stderr)\n"
           "    sys.exit(3)\n")
# Counts its starts; on Ctrl+C it finishes once the file 'go' is there.
SLOW = ("import os, sys, time\n"
        "open('starts', 'a').write('x')\n"
        "print('up')\n"
        "try:\n"
        "    time.sleep(600)\n"
        "except KeyboardInterrupt:\n"
        "    print('finishing')\n"
        "    while not os.path.exists('go'): time.sleep(0.05)\n"
        "    os.remove('go')\n"
        "    sys.exit(0)\n")
# Ignores Ctrl+C; on Linux it also starts a process that ignores it, and
# writes that one's pid to the file 'child'.
if UNDER_WINE:
    DEAF = ("import signal, time\n"
            "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
            "print('up')\n"
            "time.sleep(600)\n")
else:
    DEAF = ("import signal, subprocess, sys, time\n"
            "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
            "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(600)'])\n"
            "open('child', 'w').write(str(child.pid))\n"
            "print('up')\n"
            "time.sleep(600)\n")


def kestrel():
    return get_json("/api/bots")["kestrel"]


class StopTest(LauncherTest):
    def start_kestrel(self, source, options=""):
        """A launcher with `options` for Kestrel, and Kestrel running
        `source` until it has printed "up"; returns the stream."""
        self.write_bot("kestrel.py", source)
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), "w") as f:
            f.write("[kestrel]\n" + options)
        self.start_launcher()
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        stream.wait_for_text("Kestrel", "up")
        return stream

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def test_a_bot_that_catches_ctrl_c_has_its_last_words_after_the_stop(self):
        stream = self.start_kestrel(GOODBYE, "auto_restart=true\n")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        texts = stream.wait_for_text("System", END)
        end = texts.index(("System", END))
        stopped = texts.index(("System", STOPPED))
        self.assertLess(stopped, texts.index(("Kestrel", "saving state")))
        self.assertLess(texts.index(("Kestrel", "saving state")), end)
        self.assertLess(stopped, texts.index(("Kestrel", "bye")))
        self.assertLess(texts.index(("Kestrel", "bye")), end)
        exit = wait_until(lambda: kestrel()["lastExit"], message="the end of the run")
        self.assertEqual((exit["code"], exit["signal"], exit["asked"]), (3, None, True))
        self.assertFalse(any(text.startswith("⏱️") for text in stream.system()))
        # A Stop is final: no restart, which would come a second after the end.
        time.sleep(2.5)
        self.assertFalse(any(text.startswith("🔁") for text in stream.system()))
        self.assertEqual(sum(text.startswith("🚀") for text in stream.system()), 1)
        self.assertEqual(get_json("/api/status")["kestrel"], False)

    def test_a_bot_that_ignores_ctrl_c_is_forced_after_its_timeout(self):
        stream = self.start_kestrel(DEAF, "stop_timeout=2\n")
        pid = started_pid(stream.texts(), "Kestrel")
        child = None if UNDER_WINE else int(self.read("child"))
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        # Stopped for the status at once; its process is still there.
        self.assertEqual(get_json("/api/status")["kestrel"], False)
        details = kestrel()
        self.assertEqual((details["running"], details["stopping"], details["pid"]),
                         (False, True, pid))
        stream.wait_for_text("System", END, timeout=30)
        system = stream.system()
        self.assertEqual(system[system.index(STOPPED):], [STOPPED, FORCED % 2, END])
        exit = wait_until(lambda: kestrel()["lastExit"], message="the end of the run")
        self.assertEqual((exit["code"], exit["signal"], exit["asked"]), FORCED_EXIT + (True,))
        self.assertEqual((kestrel()["stopping"], kestrel()["pid"]), (False, None))
        if child is not None:
            # The forced end reached what the bot started too.
            wait_until(lambda: not process_alive(child), message="the bot's child to end")

    def test_a_start_while_a_slow_bot_stops_waits_for_its_end(self):
        stream = self.start_kestrel(SLOW)
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for_text("Kestrel", "finishing")
        self.assertEqual(control("start", "kestrel"), WAITS)
        self.assertEqual(control("start", "all"), WAITS + " | File telegram_osprey.py tidak ditemukan")
        self.assertTrue(kestrel()["stopping"])
        self.assertEqual(get_json("/api/status")["kestrel"], False)
        self.assertEqual(self.read("starts"), "x")
        with open(os.path.join(self.dir, "go"), "w"):
            pass
        texts = stream.wait_for(lambda ts: sum(t.startswith("🚀") for s, t in ts) == 2,
                                "the start that waited", timeout=30)
        started = [i for i, (s, t) in enumerate(texts) if t.startswith("🚀")]
        self.assertLess(texts.index(("System", END)), started[1])
        wait_until(lambda: self.read("starts") == "xx", message="the second copy's start")
        details = kestrel()
        self.assertEqual((details["running"], details["stopping"]), (True, False))
        self.assertEqual(control("start", "kestrel"), "Kestrel sudah berjalan")

    def test_timeout_0_ends_the_bot_at_once(self):
        stream = self.start_kestrel(GOODBYE, "stop_timeout=0\n")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        texts = stream.wait_for_text("System", END)
        self.assertNotIn(("Kestrel", "saving state"), texts)
        self.assertFalse(any(text.startswith("⏱️") for text in stream.system()))
        exit = wait_until(lambda: kestrel()["lastExit"], message="the end of the run")
        self.assertEqual((exit["code"], exit["signal"], exit["asked"]), FORCED_EXIT + (True,))

    def test_a_stop_with_force_ends_a_stopping_bot_at_once(self):
        # A timeout far beyond the test's waits: only the forced Stop ends it.
        stream = self.start_kestrel(DEAF, "stop_timeout=300\n")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        details = kestrel()
        self.assertTrue(details["stopping"])
        self.assertIn(details["forceInSeconds"], range(290, 301))
        self.assertEqual(control("stop", "kestrel&force=1"), FORCED_NOW)
        stream.wait_for_text("System", END, timeout=30)
        system = stream.system()
        self.assertEqual(system[system.index(STOPPED):], [STOPPED, FORCED_NOW, END])
        exit = wait_until(lambda: kestrel()["lastExit"], message="the end of the run")
        self.assertEqual((exit["code"], exit["signal"], exit["asked"]), FORCED_EXIT + (True,))
        self.assertIsNone(kestrel()["forceInSeconds"])
        self.assertEqual(control("stop", "kestrel&force=1"), "Kestrel tidak sedang berjalan")

    def test_a_stop_with_force_outside_stopping_is_a_stop_as_any_other(self):
        stream = self.start_kestrel(GOODBYE)
        self.assertEqual(control("stop", "kestrel&force=1"), "Kestrel stopped")
        # Asked, as any Stop: the bot has its last words and its own status.
        texts = stream.wait_for_text("System", END)
        self.assertIn(("Kestrel", "saving state"), texts)
        self.assertNotIn(FORCED_NOW, stream.system())
        exit = wait_until(lambda: kestrel()["lastExit"], message="the end of the run")
        self.assertEqual((exit["code"], exit["asked"]), (3, True))

    def test_the_stop_timeout_is_an_option_of_each_bot(self):
        self.start_launcher()
        status, _, body = request("POST", "/api/options",
                                  body=b'{"osprey":{"stopTimeoutSeconds":45}}')
        self.assertEqual(status, 200, body)
        self.assertEqual((get_json("/api/options")["osprey"]["stopTimeoutSeconds"],
                          get_json("/api/options")["kestrel"]["stopTimeoutSeconds"]), (45, 10))
        self.assertIn("[osprey]\nauto_restart=false\nauto_start=false\nstop_timeout=45\n",
                      self.read("kestrel-launcher.ini"))
        for value in (b"-1", b"301", b"2.5", b'"10"', b"true", b"null"):
            status, _, body = request("POST", "/api/options",
                                      body=b'{"osprey":{"stopTimeoutSeconds":' + value + b"}}")
            self.assertEqual(status, 400, value)
        self.assertEqual(get_json("/api/options")["osprey"]["stopTimeoutSeconds"], 45)


if __name__ == "__main__":
    unittest.main()
