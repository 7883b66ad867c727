"""The launcher's own options: restarting a bot that ended by itself,
starting bots with the launcher, starting with Windows, and the options
file and endpoint."""

import glob
import json
import os
import time
import unittest

from launcher import UNDER_WINE, LauncherTest, control, get_json, request

OPTIONS_FILE = "kestrel-launcher.ini"
RESTART = "🔁 Kestrel dijalankan ulang dalam %d detik"
STARTED = "🚀 Kestrel STARTED (PID: "
END = "⚠️ Kestrel telah berhenti"
CANCELLED = "⏹️ Restart Kestrel yang direncanakan dibatalkan"
SLEEPER = "import time\ntime.sleep(600)\n"
# Long enough for a restart schedule of a few waits on a loaded machine.
TIMEOUT = 30


def options_text(kestrel=(False, False), osprey=(False, False), alerts=False):
    text = "; Kestrel Launcher options\n"
    for name, (restart, start) in (("kestrel", kestrel), ("osprey", osprey)):
        text += "[%s]\nauto_restart=%s\nauto_start=%s\n" % (
            name, str(restart).lower(), str(start).lower())
    return text + "[launcher]\ntelegram_alerts=%s\n" % str(alerts).lower()


def post_options(body):
    status, _, reply = request("POST", "/api/options", body=body.encode())
    return status, json.loads(reply)["message"]


class OptionsTest(LauncherTest):
    def write_options(self, text, mode="w"):
        with open(os.path.join(self.dir, OPTIONS_FILE), mode) as f:
            f.write(text)

    def read_options(self):
        with open(os.path.join(self.dir, OPTIONS_FILE), "rb") as f:
            return f.read()

    def count(self, stream, prefix):
        return sum(1 for line in stream.system() if line.startswith(prefix))

    def kestrel_details(self):
        return get_json("/api/bots")["kestrel"]

    def start_restarting_kestrel(self, source):
        """A launcher whose Kestrel restarts by itself, with Kestrel started."""
        self.write_bot("kestrel.py", source)
        self.write_options(options_text(kestrel=(True, False)))
        self.start_launcher()
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        return stream

    def test_a_bot_is_restarted_whatever_ended_it(self):
        cases = [("status 0", "import sys\nsys.exit(0)\n"),
                 ("status 1", "import sys\nsys.exit(1)\n")]
        if not UNDER_WINE:
            cases.append(("a signal", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n"))
        for name, source in cases:
            with self.subTest(name):
                stream = self.start_restarting_kestrel(source)
                lines = stream.wait_for_system(
                    lambda ls: sum(l.startswith(STARTED) for l in ls) >= 2, "the restart", TIMEOUT)
                first_plan = lines.index(RESTART % 1)
                self.assertEqual(lines[first_plan - 1], END)
                self.assertTrue(lines[first_plan + 1].startswith(STARTED), lines)
                details = self.kestrel_details()
                self.assertEqual(details["restarts"], 1)
                # A Stop while a restart waits cancels it, and the bot stays
                # stopped; nothing ran, so nothing is STOPPED. The Stop is
                # sent in the third plan's wait, 4 s: a loaded machine may
                # take a while to show the plan and to take the request.
                stream.wait_for_system(lambda ls: RESTART % 4 in ls, "the third plan", TIMEOUT)
                self.assertEqual(control("stop", "kestrel"),
                                 "Restart Kestrel yang direncanakan dibatalkan")
                stream.wait_for_text("System", CANCELLED)
                self.assertIsNone(self.kestrel_details()["nextRestartInSeconds"])
                time.sleep(4.5)
                self.assertEqual(self.count(stream, STARTED), 3)
                self.assertEqual(self.count(stream, "🛑"), 0)
                self.assertFalse(get_json("/api/status")["kestrel"])
                self.stop_launcher(self.launchers[0])

    def test_a_stop_of_a_running_bot_is_final(self):
        """Auto-restart never brings back a bot that was stopped on purpose,
        by its own Stop button or by Stop All."""
        self.write_bot("kestrel.py", SLEEPER)
        self.write_bot("telegram_osprey.py", SLEEPER)
        self.write_options(options_text(kestrel=(True, False), osprey=(True, False)))
        self.start_launcher()
        stream = self.stream()
        osprey_end = "⚠️ Osprey telah berhenti"
        for stops in (["kestrel", "osprey"], ["all"]):
            with self.subTest(stops):
                self.assertEqual(control("start", "all"), "Kestrel started | Osprey started")
                ends = len([t for _, t in stream.texts() if t in (END, osprey_end)])
                replies = [control("stop", selector) for selector in stops]
                self.assertEqual(" | ".join(replies), "Kestrel stopped | Osprey stopped")
                stream.wait_for(
                    lambda ts: len([t for _, t in ts if t in (END, osprey_end)]) == ends + 2,
                    "the ends")
                # Longer than the first restart's wait.
                time.sleep(3)
                details = get_json("/api/bots")
                for bot in ("kestrel", "osprey"):
                    self.assertFalse(details[bot]["running"])
                    self.assertIsNone(details[bot]["nextRestartInSeconds"])
                    self.assertTrue(details[bot]["lastExit"]["asked"])
                    self.assertEqual(details[bot]["restarts"], 0)
                self.assertEqual([l for l in stream.system() if l.startswith("🔁")], [])
                self.assertEqual(self.count(stream, "🚀"), 2 * (1 + (stops == ["all"])))
                self.assertEqual(get_json("/api/status")["kestrel"], False)

    def test_the_wait_grows_and_a_start_by_hand_ends_it_and_starts_over(self):
        stream = self.start_restarting_kestrel("import sys\nsys.exit(3)\n")
        lines = stream.wait_for_system(lambda ls: RESTART % 4 in ls, "the third plan", 40)
        plans = [l for l in lines if l.startswith("🔁")]
        self.assertEqual(plans, [RESTART % 1, RESTART % 2, RESTART % 4])
        # The badge's count-down.
        self.assertIn(self.kestrel_details()["nextRestartInSeconds"], (1, 2, 3, 4))
        self.assertEqual(self.kestrel_details()["restarts"], 2)
        started = self.count(stream, STARTED)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        # Its end starts the schedule over, at 1 s.
        lines = stream.wait_for_system(
            lambda ls: [l for l in ls if l.startswith("🔁")][3:4] == [RESTART % 1],
            "the plan after the start by hand", TIMEOUT)
        self.assertEqual(self.kestrel_details()["restarts"], 2)
        # The Start was the only start in the wait: no second one at 4 s.
        self.assertEqual(self.count(stream, STARTED), started + 1)

    def test_turning_the_option_off_during_the_wait_cancels_the_restart(self):
        stream = self.start_restarting_kestrel("import sys\nsys.exit(1)\n")
        # In the third plan's wait, 4 s, as above.
        stream.wait_for_system(lambda ls: RESTART % 4 in ls, "the third plan", TIMEOUT)
        self.assertEqual(post_options('{"kestrel": {"autoRestart": false}}'),
                         (200, "Opsi disimpan: Kestrel Auto-restart nonaktif"))
        lines = stream.wait_for_text("System", CANCELLED)
        self.assertIn(("System", "⚙️ Opsi diubah: Kestrel Auto-restart nonaktif"), lines)
        self.assertEqual(self.read_options(), options_text().encode())
        time.sleep(4.5)
        self.assertEqual(self.count(stream, STARTED), 3)
        self.assertIsNone(self.kestrel_details()["nextRestartInSeconds"])

    def test_a_failed_restart_is_logged_and_tried_again(self):
        stream = self.start_restarting_kestrel("import sys\nsys.exit(1)\n")
        stream.wait_for_system(lambda ls: RESTART % 1 in ls, "the first plan", TIMEOUT)
        os.remove(os.path.join(self.dir, "kestrel.py"))
        lines = stream.wait_for_system(lambda ls: RESTART % 2 in ls, "the plan after it", TIMEOUT)
        failed = "❌ Kestrel gagal dijalankan ulang: File kestrel.py tidak ditemukan"
        self.assertEqual(lines[lines.index(failed) + 1], RESTART % 2)

    def test_bots_start_with_the_launcher_in_table_order(self):
        self.write_bot("kestrel.py", SLEEPER)
        self.write_bot("telegram_osprey.py", SLEEPER)
        self.write_options(options_text(kestrel=(False, True), osprey=(False, True)))
        self.start_launcher()
        stream = self.stream()
        lines = stream.wait_for_system(
            lambda ls: any(l.startswith("🚀 Osprey STARTED") for l in ls), "both starts", TIMEOUT)
        starts = [l.split(" STARTED")[0] for l in lines if "STARTED" in l]
        self.assertEqual(starts, ["🚀 Kestrel", "🚀 Osprey"])
        self.assertEqual(get_json("/api/status")["kestrel"], True)

    def test_a_launcher_that_finds_the_port_taken_starts_nothing(self):
        self.start_launcher()
        other, second = self.held_in_another_folder({
            "kestrel.py": "open('ran', 'w').close()\nimport time\ntime.sleep(600)\n",
            OPTIONS_FILE: options_text(kestrel=(True, True))})
        # Start All's pause and then some: a start would have run by then.
        second.wait_until_held(settle=4)
        self.assertFalse(os.path.exists(os.path.join(other, "ran")))
        code, _ = second.release()
        self.assertEqual(code, 1)

    def test_the_options_endpoint(self):
        self.start_launcher()
        off = {"autoRestart": False, "autoStart": False, "restartWhenSilent": False,
               "silenceMinutes": 0, "stopTimeoutSeconds": 10}
        expected = {"kestrel": dict(off), "osprey": dict(off),
                    "startWithWindows": False if UNDER_WINE else None,
                    "telegramAlerts": False}
        self.assertEqual(get_json("/api/options"), expected)
        # Refused bodies change nothing and write nothing.
        for body in ['', 'nope', '[]', '{"eagle": {}}', '{"kestrel": {"autoStart": 1}}',
                     '{"kestrel": {"autoStart": true, "x": true}}']:
            with self.subTest(body=body):
                status, message = post_options(body)
                self.assertEqual(status, 400, message)
        self.assertFalse(os.path.exists(os.path.join(self.dir, OPTIONS_FILE)))
        self.assertEqual(post_options("{}"), (200, "Tidak ada opsi yang berubah"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, OPTIONS_FILE)))
        self.assertEqual(post_options('{"osprey": {"autoStart": true}}'),
                         (200, "Opsi disimpan: Osprey Start with launcher aktif"))
        self.assertEqual(self.read_options(), options_text(osprey=(False, True)).encode())
        expected["osprey"]["autoStart"] = True
        self.assertEqual(get_json("/api/options"), expected)
        # The gate stands in front of it as of every API route.
        status, _, _ = request("POST", "/api/options", body=b'{"osprey": {"autoStart": false}}',
                               headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)
        self.assertEqual(get_json("/api/options"), expected)

    def test_a_file_it_cannot_understand_is_kept_byte_for_byte(self):
        broken = b"\xef\xbb\xbf[kestrel]\r\nauto_restart=yes\r\n"
        cases = [("a line it does not understand", broken,
                  "kestrel-launcher.ini baris 2 tidak dimengerti: \"auto_restart=yes\"")]
        if not UNDER_WINE:
            # Unreadable: a folder in its place.
            cases.append(("unreadable", None, "kestrel-launcher.ini tidak bisa dibaca: "))
        for name, content, problem in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, OPTIONS_FILE)
                if content is None:
                    os.mkdir(path)
                else:
                    with open(path, "wb") as f:
                        f.write(content)
                launcher = self.start_launcher()
                console = [l for l in launcher.stdout().splitlines() if l.startswith("❌ ")]
                self.assertEqual(len(console), 1, console)
                self.assertTrue(console[0].startswith("❌ " + problem), console)
                lines = self.stream().wait_for(lambda ts: len(ts) >= 3, "the start-up lines")
                self.assertEqual(lines[2], ("System", console[0]))
                self.assertEqual(get_json("/api/options")["kestrel"]["autoRestart"], False)
                status, message = post_options('{"kestrel": {"autoRestart": true}}')
                self.assertEqual(status, 409)
                self.assertIn(problem.split(":")[0], message)
                self.assertEqual(post_options("{")[0], 400)
                if content is None:
                    self.assertTrue(os.path.isdir(path))
                    os.rmdir(path)
                else:
                    self.assertEqual(self.read_options(), content)
                    os.remove(path)
                self.stop_launcher(launcher)

    @unittest.skipUnless(UNDER_WINE, "the Startup folder is Windows'")
    def test_start_with_windows_puts_a_shortcut_in_the_startup_folder(self):
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        pattern = os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "Microsoft",
                               "Windows", "Start Menu", "Programs", "[Ss]tart[Uu]p",
                               "Kestrel Launcher.lnk")
        self.start_launcher()
        self.addCleanup(lambda: [os.remove(p) for p in glob.glob(pattern)])
        self.assertEqual(post_options('{"startWithWindows": true}'),
                         (200, "Opsi disimpan: Start with Windows aktif"))
        self.assertEqual(len(glob.glob(pattern)), 1)
        self.assertIs(get_json("/api/options")["startWithWindows"], True)
        self.assertEqual(post_options('{"startWithWindows": false}'),
                         (200, "Opsi disimpan: Start with Windows nonaktif"))
        self.assertEqual(glob.glob(pattern), [])
        self.assertIs(get_json("/api/options")["startWithWindows"], False)


if __name__ == "__main__":
    unittest.main()
