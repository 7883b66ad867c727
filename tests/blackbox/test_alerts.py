"""Telegram alerts, against a fake Bot API on 127.0.0.1 that the launcher
reaches through KESTREL_TELEGRAM_API."""

import glob
import json
import os
import threading
import time

from fake_bot_api import FakeBotApi
from launcher import LauncherTest, control, get_json, request, wait_until

TOKEN = "777001:SECRET-token-xyz"
CHAT = "-1001234"
FAILED = "❌ Telegram alert gagal terkirim: "


def post(target):
    status, _, body = request("POST", target, body=b"")
    return status, json.loads(body)["message"]


class AlertsTest(LauncherTest):
    def start_with_alerts(self, fake, token=TOKEN, alerts=True, bot="import sys\nsys.exit(3)\n",
                          settings=""):
        with open(os.path.join(self.dir, "settings.ini"), "w") as f:
            f.write("BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=%s\n%s" % (token, CHAT, settings))
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), "w") as f:
            f.write("[launcher]\ntelegram_alerts=%s\n" % ("true" if alerts else "false"))
        self.write_bot("kestrel.py", bot)
        self.write_bot("telegram_osprey.py", "import time\nprint('osprey up')\ntime.sleep(600)\n")
        self.addCleanup(fake.close)
        self.launcher = self.start_launcher(extra_env={"KESTREL_TELEGRAM_API": fake.url})
        return self.stream()

    def assert_token_nowhere(self):
        """Nothing the launcher wrote holds the token: console, log, files,
        replies."""
        seen = [self.launcher.stdout(), self.launcher.stderr()]
        seen += ["\n".join(t for _, t in self.stream().texts())]
        for path in glob.glob(os.path.join(self.dir, "logs", "*.log")):
            with open(path, encoding="utf-8", errors="replace") as f:
                seen.append(f.read())
        for target in ("/api/status", "/api/bots", "/api/options"):
            seen.append(request("GET", target)[2].decode())
        for text in seen:
            self.assertNotIn(TOKEN, text)
            self.assertNotIn(TOKEN.split(":")[1], text)

    def test_an_unasked_end_is_alerted_once_and_a_stop_never(self):
        fake = FakeBotApi()
        stream = self.start_with_alerts(fake, bot="print('about to fail')\nimport sys\nsys.exit(3)\n")
        self.assertEqual(control("start", "osprey"), "Osprey started")
        self.assertEqual(control("stop", "osprey"), "Osprey stopped")
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        wait_until(lambda: fake.requests, 20, "the alert")
        time.sleep(1)
        self.assertEqual(len(fake.requests), 1, fake.texts())
        path, body = fake.requests[0]
        self.assertEqual(path, "/bot%s/sendMessage" % TOKEN)
        self.assertEqual(body["chat_id"], CHAT)
        self.assertNotIn("parse_mode", body)
        text = body["text"]
        self.assertTrue(text.startswith("⚠️ Kestrel berhenti sendiri di "), text)
        self.assertIn("Cara berhenti: exit 3", text)
        self.assertIn("Tidak dijalankan ulang otomatis.", text)
        self.assertRegex(text, r"\n\[\d\d:\d\d:\d\d\] \[Kestrel\] about to fail$")
        self.assertEqual([l for l in stream.system() if l.startswith("❌")], [])
        self.assert_token_nowhere()

    def test_the_settings_secrets_never_leave_in_an_alert(self):
        """A bot that logs its requests prints the token; one that logs its
        login prints its password. The alert keeps those lines, masked; the
        log keeps them as printed."""
        password, api_hash = "Hunter-22x", "0123456789abcdef0123"
        printed = [
            'HTTP Request: POST https://api.telegram.org/bot%s/getUpdates "HTTP/1.1 200 OK"' % TOKEN,
            "login 5550123 password %s hash %s" % (password, api_hash),
            "bot id %s" % TOKEN.split(":")[1],
        ]
        fake = FakeBotApi()
        stream = self.start_with_alerts(
            fake, settings="MT5_PASSWORD=%s\nAPI_HASH=%s\nMT5_LOGIN=5550123\n" % (password, api_hash),
            bot="".join("print(%r)\n" % line for line in printed) + "import sys\nsys.exit(3)\n")
        control("start", "kestrel")
        wait_until(lambda: fake.requests, 20, "the alert")
        text = fake.texts()[0]
        for secret in (TOKEN, TOKEN.split(":")[1], password, api_hash):
            self.assertNotIn(secret, text)
        self.assertIn('POST https://api.telegram.org/bot***/getUpdates "HTTP/1.1 200 OK"', text)
        self.assertIn("login 5550123 password *** hash ***", text)
        self.assertIn("bot id ***", text)
        for line in printed:
            self.assertIn(("Kestrel", line), stream.texts())

    def test_secrets_as_a_bot_reads_them_and_as_they_were_never_leave(self):
        """The bots read .env with a dotenv reader: quotes, "export " and a
        comment are not part of a value. A bot started before its password
        was changed at the dashboard prints the old one."""
        old, api_hash = "Old-Pass-111", "0123456789abcdef0123"
        fake = FakeBotApi()
        stream = self.start_with_alerts(
            fake, settings="MT5_PASSWORD='%s'\nexport API_HASH=\"%s\" # from my.telegram.org\n"
                           % (old, api_hash),
            bot="import os, sys, time\n"
                "print('login with %s, hash %s')\n"
                "while not os.path.exists('go'): time.sleep(0.05)\n"
                "sys.exit(3)\n" % (old, api_hash))
        control("start", "kestrel")
        stream.wait_for(lambda ts: any(s == "Kestrel" for s, _ in ts), "the bot's line")
        status, _, _ = request("POST", "/api/settings", body=json.dumps(
            {"BOT_TOKEN": TOKEN, "NOTIFICATION_CHAT_ID": CHAT, "MT5_PASSWORD": "New-Pass-222"}))
        self.assertEqual(status, 200)
        open(os.path.join(self.dir, "go"), "w").close()
        wait_until(lambda: fake.requests, 20, "the alert")
        text = fake.texts()[0]
        self.assertIn("[Kestrel] login with ***, hash ***", text)
        for secret in (old, api_hash):
            self.assertNotIn(secret, text)

    def test_a_value_a_bot_reads_without_its_quotes_never_leaves(self):
        """python-dotenv reads MT5_PASSWORD='Sup3rS3cret\\' as Sup3rS3cret and
        a backslash: the quote after a backslash closes the value when no
        later quote does. .env cannot carry the stored value (quotes and
        all), so it is left as an earlier launcher wrote it, which is what
        the bot reads and prints."""
        line = "MT5_PASSWORD='Sup3rS3cret\\'\n"
        with open(os.path.join(self.dir, ".env"), "w") as f:
            f.write(line)
        fake = FakeBotApi()
        self.start_with_alerts(
            fake, settings=line,
            bot="import sys\nprint('login with ' + 'Sup3rS3cret\\\\' + ' ok')\nsys.exit(3)\n")
        control("start", "kestrel")
        wait_until(lambda: fake.requests, 20, "the alert")
        text = fake.texts()[0]
        self.assertIn("[Kestrel] login with *** ok", text)
        self.assertNotIn("Sup3rS3cret", text)

    def test_an_alert_is_fitted_to_what_telegram_takes(self):
        """Twelve lines of 3,000 characters and bytes that are not UTF-8:
        Telegram refuses either; the alert must still arrive."""
        fake = FakeBotApi()
        bot = ("import os, sys\n" + "print('x' * 3000)\n" * 11 +
               "os.write(1, b'cut \\xe2\\x9c here\\n')\n" + "print('y' * 3000)\n" + "sys.exit(3)\n")
        self.start_with_alerts(fake, bot=bot)
        control("start", "kestrel")
        wait_until(lambda: fake.requests or fake.refused, 20, "the alert")
        time.sleep(0.5)
        self.assertEqual(fake.refused, [])
        self.assertEqual(len(fake.requests), 1)
        text = fake.texts()[0]
        self.assertLessEqual(len(text.encode("utf-16-le")) // 2, 4096)
        self.assertIn("[Kestrel] cut \ufffd\ufffd here", text)
        # The newest line, cut to 300 characters.
        self.assertTrue(text.endswith("] [Kestrel] " + "y" * 279 + "…"), text[-40:])

    def test_refusals_give_one_line_with_telegrams_reason(self):
        cases = [
            (401, {"ok": False, "error_code": 401, "description": "Unauthorized"}, 1),
            (400, {"ok": False, "error_code": 400, "description": "Bad Request: chat not found"}, 1),
        ]
        for status, reply, requests in cases:
            with self.subTest(reply["description"]):
                fake = FakeBotApi(lambda n, s=status, r=reply: (s, r))
                stream = self.start_with_alerts(fake)
                control("start", "kestrel")
                stream.wait_for_text("System", FAILED + reply["description"], 30)
                time.sleep(0.5)
                self.assertEqual(len(fake.requests), requests)
                self.assertEqual(
                    len([l for l in stream.system() if l.startswith("❌")]), 1)
                self.assert_token_nowhere()
                self.stop_launcher(self.launcher)

    def test_a_429_is_waited_out(self):
        fake = FakeBotApi(lambda n: (429, {"ok": False, "error_code": 429,
                                           "description": "Too Many Requests: retry after 1",
                                           "parameters": {"retry_after": 1}}) if n == 1
                          else (200, {"ok": True}))
        stream = self.start_with_alerts(fake)
        control("start", "kestrel")
        wait_until(lambda: len(fake.requests) >= 2, 30, "the second try")
        self.assertEqual(fake.texts()[0], fake.texts()[1])
        time.sleep(0.5)
        self.assertEqual(len(fake.requests), 2)
        self.assertEqual([l for l in stream.system() if l.startswith("❌")], [])

    def test_no_answer_costs_the_bots_nothing(self):
        fake = FakeBotApi(lambda n: "close")
        stream = self.start_with_alerts(fake)
        control("start", "kestrel")
        # Three tries, 2 s and 4 s apart; meanwhile the bots run as ever.
        began = time.monotonic()
        self.assertEqual(control("start", "osprey"), "Osprey started")
        stream.wait_for_text("Osprey", "osprey up")
        self.assertLess(time.monotonic() - began, 5)
        lines = stream.wait_for(
            lambda ts: any(t.startswith(FAILED) for s, t in ts if s == "System"), "the failure", 60)
        self.assertEqual(len(fake.requests), 3)
        self.assertEqual(len([t for s, t in lines if s == "System" and t.startswith("❌")]), 1)
        self.assert_token_nowhere()

    def test_the_test_button(self):
        answers = {"ok": (200, {"ok": True}),
                   "refused": (401, {"ok": False, "description": "Unauthorized"}),
                   "too many": (429, {"ok": False, "description": "Too Many Requests: retry after 9",
                                      "parameters": {"retry_after": 9}}),
                   "closed": "close", "hang": "hang"}
        mode = {"now": "ok"}
        fake = FakeBotApi(lambda n: answers[mode["now"]])
        self.start_with_alerts(fake, alerts=False)
        cases = [("ok", 200, "Tes notifikasi terkirim ke Telegram"),
                 ("refused", 502, "Telegram menolak: Unauthorized"),
                 ("too many", 502, "Telegram menolak: Too Many Requests: retry after 9"),
                 ("closed", 504, "Telegram tidak menjawab: ")]
        for now, status, message in cases:
            with self.subTest(now):
                mode["now"] = now
                before = len(fake.requests)
                self.assertEqual(post("/api/alerts/test")[0], status)
                self.assertTrue(post("/api/alerts/test")[1].startswith(message))
                self.assertEqual(len(fake.requests), before + 2, "one try each")
        self.assertTrue(fake.texts()[0].startswith("✅ Tes notifikasi dari Kestrel Launcher ("))
        # A Telegram that never answers holds up nobody but the one asking.
        mode["now"] = "hang"
        answer = {}
        waiting = threading.Thread(target=lambda: answer.update(r=post("/api/alerts/test")))
        waiting.start()
        time.sleep(0.5)
        began = time.monotonic()
        self.assertEqual(control("start", "osprey"), "Osprey started")
        self.assertFalse(get_json("/api/status")["kestrel"])
        self.assertLess(time.monotonic() - began, 5)
        waiting.join(40)
        self.assertEqual(answer["r"][0], 504)
        self.assert_token_nowhere()

    def test_turning_alerts_on_without_a_token_says_which_setting(self):
        fake = FakeBotApi()
        stream = self.start_with_alerts(fake, token="", alerts=False)
        status, _, body = request("POST", "/api/options", body=b'{"telegramAlerts": true}')
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["message"],
                         "Opsi disimpan: Telegram alerts aktif (BOT_TOKEN belum diisi di settings)")
        self.assertEqual(post("/api/alerts/test"), (400, "BOT_TOKEN belum diisi di settings"))
        control("start", "kestrel")
        missing = "❌ Telegram alert tidak terkirim: BOT_TOKEN belum diisi di settings"
        stream.wait_for_text("System", missing)
        control("start", "kestrel")
        stream.wait_for(lambda ts: ts.count(("System", "⚠️ Kestrel telah berhenti")) >= 2, "2 ends")
        time.sleep(0.5)
        self.assertEqual(stream.system().count(missing), 1)
        self.assertEqual(fake.requests, [])
