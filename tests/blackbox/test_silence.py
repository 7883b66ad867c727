"""The silence watch: a bot that runs but prints nothing for N minutes is
said to be silent, and restarted when that is asked for. One minute of the
watch lasts one second here (KESTREL_SILENCE_MINUTE_SECONDS)."""

import json
import os
import re
import time
import unittest

from fake_bot_api import FakeBotApi
from launcher import LauncherTest, control, get_json, request, wait_until

TOKEN = "777001:SECRET-token-xyz"
MINUTE = {"KESTREL_SILENCE_MINUTE_SECONDS": "1"}
SILENT = "⏰ Kestrel tidak mencetak apa pun selama %d menit"
ENDED_BY_SILENCE = "⏰ Kestrel dihentikan paksa karena diam dan akan dijalankan ulang"
AGAIN = re.compile(r"^✅ Kestrel mencetak lagi setelah (\d+) menit diam$")
RESTART = "🔁 Kestrel dijalankan ulang dalam %d detik"
STARTED = "🚀 Kestrel STARTED (PID: "
END = "⚠️ Kestrel telah berhenti"
SLEEPER = "import time\nprint('up')\ntime.sleep(600)\n"
TIMEOUT = 40


def details(bot="kestrel"):
    return get_json("/api/bots")[bot]


def post_options(body):
    status, _, reply = request("POST", "/api/options", body=body.encode())
    return status, json.loads(reply)["message"]


class SilenceTest(LauncherTest):
    def start(self, options, kestrel, osprey=SLEEPER, fake=None, env=MINUTE):
        """A launcher with `options` as its file and the bots' sources;
        Telegram alerts go to `fake` when given."""
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), "w") as f:
            f.write(options + ("[launcher]\ntelegram_alerts=true\n" if fake else ""))
        if fake:
            self.addCleanup(fake.close)
            with open(os.path.join(self.dir, "settings.ini"), "w") as f:
                f.write("BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=-1001234\n" % TOKEN)
            env = dict(env, KESTREL_TELEGRAM_API=fake.url)
        self.write_bot("kestrel.py", kestrel)
        self.write_bot("telegram_osprey.py", osprey)
        self.launcher = self.start_launcher(extra_env=env)
        return self.stream()

    def test_a_silence_is_said_once_and_a_line_after_it_says_the_bot_prints_again(self):
        fake = FakeBotApi()
        stream = self.start("[kestrel]\nsilence_minutes=2\n",
                            "import time\nprint('working, token %s')\ntime.sleep(6)\n"
                            "print('back')\ntime.sleep(600)\n" % TOKEN, fake=fake)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        stream.wait_for_text("System", SILENT % 2, TIMEOUT)
        silent = details()["silentSeconds"]
        self.assertIsInstance(silent, int)
        self.assertGreaterEqual(silent, 2)
        self.assertLess(silent, 6)
        texts = stream.wait_for(lambda ts: any(AGAIN.match(t) for s, t in ts if s == "System"),
                                "the bot printing again", TIMEOUT)
        again = [i for i, (s, t) in enumerate(texts) if s == "System" and AGAIN.match(t)][0]
        working = texts.index(("Kestrel", "working, token %s" % TOKEN))
        back = texts.index(("Kestrel", "back"))
        # Once in the silence, and the line after it comes after the bot's.
        self.assertEqual([t for s, t in texts[working:back] if t.startswith("⏰")], [SILENT % 2])
        self.assertLess(back, again)
        self.assertGreaterEqual(int(AGAIN.match(texts[again][1]).group(1)), 5)
        self.assertIsNone(details()["silentSeconds"])
        self.assertTrue(details()["running"])

        # Telegram: the silence with the bot's last lines, masked, then the
        # line after it.
        wait_until(lambda: len(fake.requests) >= 2, TIMEOUT, "two messages")
        alert, printing = fake.texts()[:2]
        self.assertTrue(alert.startswith("⏰ Kestrel tidak mencetak apa pun selama 2 menit di "),
                        alert)
        self.assertIn("\nMasih berjalan; tidak dijalankan ulang otomatis.\n", alert)
        self.assertRegex(alert, r"\n\[\d\d:\d\d:\d\d\] \[Kestrel\] working, token \*\*\*$")
        self.assertRegex(printing, r"^✅ Kestrel mencetak lagi setelah \d+ menit diam di .+\.$")
        for text in fake.texts():
            self.assertNotIn(TOKEN.split(":")[1], text)
        self.assertEqual([t for t in stream.system() if t.startswith("❌")], [])

    def test_a_bot_that_keeps_printing_is_never_silent_nor_one_not_watched(self):
        ticks = 40
        stream = self.start("[kestrel]\nsilence_minutes=3\n",
                            "import time\n" + "print('tick')\ntime.sleep(0.25)\n" * ticks +
                            "time.sleep(600)\n")
        self.assertEqual(control("start", "all"), "Kestrel started | Osprey started")
        stream.wait_for(lambda ts: ts.count(("Kestrel", "tick")) == ticks, "every tick", TIMEOUT)
        self.assertEqual([t for t in stream.system() if t.startswith("⏰")], [])
        self.assertIsNone(details()["silentSeconds"])
        # It was watched all along: silent once it stops printing. Osprey,
        # silent all along, is not watched.
        stream.wait_for_text("System", SILENT % 3, TIMEOUT)
        self.assertEqual([t for t in stream.system() if t.startswith("⏰")], [SILENT % 3])
        self.assertIsNone(details("osprey")["silentSeconds"])
        self.assertTrue(details("osprey")["running"])

    def test_restart_when_silent_is_a_restart_on_the_schedule_and_a_stop_is_final(self):
        fake = FakeBotApi()
        stream = self.start("[kestrel]\nsilence_minutes=3\nrestart_when_silent=true\n", SLEEPER,
                            fake=fake)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        lines = stream.wait_for_system(lambda ls: RESTART % 2 in ls, "the second restart", TIMEOUT)
        first = lines.index(SILENT % 3)
        self.assertEqual(lines[first:first + 4],
                         [SILENT % 3, ENDED_BY_SILENCE, END, RESTART % 1])
        self.assertTrue(lines[first + 4].startswith(STARTED), lines)
        self.assertEqual([l for l in lines if l.startswith("🔁")], [RESTART % 1, RESTART % 2])
        self.assertFalse([l for l in lines if l.startswith("🛑")])
        exit = details()["lastExit"]
        self.assertFalse(exit["asked"])
        self.assertEqual(details()["restarts"], 1)
        lines = stream.wait_for_system(lambda ls: sum(l.startswith(STARTED) for l in ls) == 3,
                                       "the second restart's start", TIMEOUT)
        self.assertEqual(details()["restarts"], 2)
        # One message: the silence that ends the run. Its end and the
        # silences in its window are not sent one by one.
        self.assertEqual(len(fake.texts()), 1, fake.texts())
        self.assertTrue(fake.texts()[0].startswith(
            "⏰ Kestrel tidak mencetak apa pun selama 3 menit di "))
        self.assertIn("\nDihentikan paksa dan dijalankan ulang otomatis.\n", fake.texts()[0])

        # A Stop of the running bot is final, before its silence or after.
        stream.wait_for(lambda ts: ts.count(("Kestrel", "up")) == 3, "the third run's line")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for(lambda ts: ts.count(("System", END)) == 3, "the end")
        time.sleep(8)  # the silence and the next wait, and more
        details_now = details()
        self.assertFalse(details_now["running"])
        self.assertTrue(details_now["lastExit"]["asked"])
        self.assertIsNone(details_now["nextRestartInSeconds"])
        self.assertEqual(details_now["restarts"], 2)
        self.assertEqual(sum(t.startswith(STARTED) for t in stream.system()), 3)
        self.assertEqual(stream.system().count(SILENT % 3), 2)

    def test_the_options_in_the_endpoint_and_the_file(self):
        self.write_bot("kestrel.py", SLEEPER)
        launcher = self.start_launcher(extra_env={"KESTREL_SILENCE_MINUTE_SECONDS": "0"})
        self.assertIn("❌ KESTREL_SILENCE_MINUTE_SECONDS=0 bukan angka detik; "
                      "satu menit tetap 60 detik", launcher.stdout().splitlines())
        off = {"autoRestart": False, "autoStart": False, "restartWhenSilent": False,
               "silenceMinutes": 0, "stopTimeoutSeconds": 10}
        self.assertEqual(get_json("/api/options")["kestrel"], off)
        for body in ['{"kestrel": {"silenceMinutes": 1441}}', '{"kestrel": {"silenceMinutes": -1}}',
                     '{"kestrel": {"silenceMinutes": 1.5}}', '{"kestrel": {"silenceMinutes": "5"}}',
                     '{"kestrel": {"silenceMinutes": true}}',
                     '{"osprey": {"restartWhenSilent": 1}}']:
            with self.subTest(body=body):
                self.assertEqual(post_options(body)[0], 400)
        path = os.path.join(self.dir, "kestrel-launcher.ini")
        self.assertFalse(os.path.exists(path))
        self.assertEqual(
            post_options('{"kestrel": {"silenceMinutes": 1440, "restartWhenSilent": true}}'),
            (200, "Opsi disimpan: Kestrel Silence watch 1440 menit, "
                  "Kestrel Restart when silent aktif"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"; Kestrel Launcher options\n[kestrel]\nauto_restart=false\n"
                             b"auto_start=false\nsilence_minutes=1440\nrestart_when_silent=true\n"
                             b"[osprey]\nauto_restart=false\nauto_start=false\n"
                             b"[launcher]\ntelegram_alerts=false\n")
        self.assertEqual(get_json("/api/options")["kestrel"],
                         dict(off, silenceMinutes=1440, restartWhenSilent=True))
        self.stop_launcher(launcher)

        # A value it does not take: every option off, the file kept.
        broken = b"[kestrel]\nauto_restart=true\nsilence_minutes=30m\n"
        with open(path, "wb") as f:
            f.write(broken)
        launcher = self.start_launcher()
        self.assertIn("❌ kestrel-launcher.ini baris 3 tidak dimengerti: \"silence_minutes=30m\"; "
                      "semua opsi mati dan file tidak ditimpa", launcher.stdout().splitlines())
        self.assertEqual(get_json("/api/options")["kestrel"], off)
        self.assertEqual(post_options('{"kestrel": {"silenceMinutes": 5}}')[0], 409)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), broken)


if __name__ == "__main__":
    unittest.main()
