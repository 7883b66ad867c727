"""Control from the phone: the launcher's own Telegram bot, against a
stand-in Bot API that the launcher reaches through KESTREL_TELEGRAM_API."""

import glob
import json
import os
import time

from fake_bot_api import FakeTelegram
from launcher import LauncherTest, control, get_json, request, wait_until

CONTROL_TOKEN = "424242:CTL-secret-token_abc"
BOTS_TOKEN = "777001:BOTS-own-token-xyz"
ANA = {"id": 7001, "first_name": "Ana", "last_name": "Putri", "username": "ana"}
BUDI = {"id": 7002, "first_name": "Budi"}
EVE = {"id": 6666, "first_name": "Eve", "username": "eve"}
SLEEPER = "import time\nprint('%s up')\ntime.sleep(600)\n"


def post_control(body, target="/api/control"):
    status, _, reply = request("POST", target, body=json.dumps(body).encode())
    return status, json.loads(reply)


def post_settings(settings):
    status, _, reply = request("POST", "/api/settings", body=json.dumps(settings).encode())
    assert status == 200, (status, reply)


class ControlTest(LauncherTest):
    def start_with_control(self, users=(ANA["id"],), on=True, token=CONTROL_TOKEN,
                           options="", bots=True, fake=None,
                           settings="BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=-100\n"
                                    "MT5_PASSWORD=Hunter-22x\n" % BOTS_TOKEN):
        self.fake = fake or FakeTelegram({CONTROL_TOKEN: "kestrel_ctl_bot", BOTS_TOKEN: "bots_bot"},
                                         names={ANA["id"]: ANA})
        self.addCleanup(self.fake.close)
        with open(os.path.join(self.dir, "settings.ini"), "w") as f:
            f.write(settings)
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), "w") as f:
            f.write(options)
            if token:
                f.write("[telegram_control]\nbot_token=%s\nusers=%s\non=%s\n" % (
                    token, ",".join(str(u) for u in users), "true" if on else "false"))
        if bots:
            self.write_bot("kestrel.py", SLEEPER % "kestrel")
            self.write_bot("telegram_osprey.py", SLEEPER % "osprey")
        self.launcher = self.start_launcher(extra_env={"KESTREL_TELEGRAM_API": self.fake.url})
        self.log = self.stream()
        if on and token:
            wait_until(lambda: get_json("/api/control")["state"] == "listening", 60, "listening")
        return self.fake

    def replies(self, user, count=1, timeout=30):
        """The texts sent to `user`'s chat, once there are `count`."""
        sent = self.fake.wait_for_sent("sendMessage", count, timeout, chat_id=user["id"])
        return [p["text"] for p in sent]

    def answer_yes(self, user, count):
        """Presses "Ya" under the `count`-th message to `user`, a question,
        and returns the text the question's message is then edited to."""
        question = self.fake.wait_for_sent("sendMessage", count, chat_id=user["id"])[count - 1]
        edits = len(self.fake.sent("editMessageText"))
        self.fake.press(user, question["reply_markup"]["inline_keyboard"][0][0]["callback_data"],
                        self.fake.next_message)
        return self.fake.wait_for_sent("editMessageText", edits + 1)[edits]["text"]

    def read_options(self):
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), encoding="utf-8") as f:
            return f.read()

    def handled_so_far(self, user, text="/help"):
        """Returns once every update written so far has been handled. The
        launcher handles updates one at a time, in their order, so once
        `text`, written now by `user`, is answered, every earlier update was
        handled: a paired user's /help, or a stranger's first /start, which
        gets the pairing hint."""
        answered = len(self.fake.sent("sendMessage", chat_id=user["id"]))
        self.fake.write(user, text)
        self.replies(user, answered + 1)

    def assert_token_nowhere(self):
        seen = [self.launcher.stdout(), self.launcher.stderr(),
                "\n".join(t for _, t in self.stream().texts())]
        for path in glob.glob(os.path.join(self.dir, "**"), recursive=True):
            if os.path.isfile(path) and os.path.basename(path) != "kestrel-launcher.ini":
                with open(path, "rb") as f:
                    seen.append(f.read().decode("utf-8", "replace"))
        for target in ("/api/control", "/api/options", "/api/status", "/api/bots", "/api/settings"):
            seen.append(request("GET", target)[2].decode())
        seen += [json.dumps(p) for _, _, p in self.fake.calls]
        for text in seen:
            self.assertNotIn(CONTROL_TOKEN, text)
            self.assertNotIn(CONTROL_TOKEN.split(":")[1], text)

    def test_pairing_from_the_dashboard(self):
        fake = self.start_with_control(users=())
        self.assertEqual(post_control({}, "/api/control/pair")[0], 200)
        status, reply = post_control({}, "/api/control/pair")
        self.assertEqual(status, 200)
        code = reply["code"]
        self.assertRegex(code, r"^\d{6}$")
        self.assertEqual(reply["expiresInSeconds"], 600)
        self.assertEqual(reply["message"], "Kirim /pair %s ke @kestrel_ctl_bot dalam 10 menit" % code)
        # A wrong code, and the right one in a group: nobody is paired.
        fake.write(ANA, "/pair 000000")
        self.assertIn("Kode salah", self.replies(ANA)[0])
        fake.write(ANA, "/pair " + code, chat={"id": -1001, "type": "group"})
        self.handled_so_far(EVE, "/start")
        self.assertEqual(fake.sent("sendMessage", chat_id=-1001), [])
        self.assertEqual(get_json("/api/control")["users"], [])
        # The right code, in a private chat.
        fake.write(ANA, "/pair " + code)
        paired = self.replies(ANA, 2)[1]
        self.assertTrue(paired.startswith("🖥 "), paired)
        self.assertIn("✅ Terhubung dengan Kestrel Launcher di ", paired)
        self.log.wait_for_text("System", "📱 Telegram Ana Putri (@ana) (7001) dipasangkan untuk kontrol")
        self.assertEqual(get_json("/api/control")["users"],
                         [{"id": 7001, "name": "Ana Putri (@ana)"}])
        self.assertIn("users=7001\n", self.read_options())
        # Used once: Budi cannot pair with it.
        fake.write(BUDI, "/pair " + code)
        self.assertIn("Kode salah", self.replies(BUDI)[0])
        self.assertEqual(len(get_json("/api/control")["users"]), 1)
        # A stranger who guesses at a fresh code gets one answer a minute,
        # and after five wrong codes none; the code still pairs Budi.
        code = post_control({}, "/api/control/pair")[1]["code"]
        for n in range(6):
            fake.write(EVE, "/pair %06d" % ((int(code) + 1 + n) % 1000000))
        fake.write(BUDI, "/pair " + code)
        self.assertIn("✅ Terhubung", self.replies(BUDI, 2)[1])
        # One worker takes the updates in their order: Eve's came first.
        # Besides her pairing hint from before, one answer to six codes.
        self.assertEqual(len(fake.sent("sendMessage", chat_id=EVE["id"])), 2)
        self.assertIn("Kode salah", self.replies(EVE, 2)[1])
        self.assertEqual([u["id"] for u in get_json("/api/control")["users"]], [7001, 7002])
        # Removed at the dashboard, Ana is a stranger again.
        status, reply = post_control({"removeUser": 7001})
        self.assertEqual((status, reply["message"]), (200, "Pengguna Ana Putri (@ana) (7001) dihapus"))
        self.assertEqual(get_json("/api/control")["users"], [{"id": 7002, "name": "Budi"}])
        self.assertEqual(post_control({"removeUser": 7001})[0], 400)
        fake.write(ANA, "/status")
        self.handled_so_far(BUDI, "/start")
        self.assertEqual(len(fake.sent("sendMessage", chat_id=ANA["id"])), 2)
        self.assert_token_nowhere()

    def test_a_stranger_gets_the_hint_once_and_is_named_once(self):
        fake = self.start_with_control()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        fake.write(EVE, "/start")
        hint = self.replies(EVE)[0]
        self.assertIn("Pair a phone", hint)
        self.assertIn("/pair KODE", hint)
        for text in ("/start", "/stop kestrel", "/status"):
            fake.write(EVE, text)
        # Anyone may write to the bot, in a group too; nothing is done.
        fake.write(EVE, "/stop all", chat={"id": -1002, "type": "supergroup"})
        fake.write(ANA, "/stop all", chat={"id": -1002, "type": "supergroup"})
        self.handled_so_far(ANA)
        # Eve's hint and Ana's answer, nothing else.
        self.assertEqual(len(fake.sent("sendMessage", chat_id=EVE["id"])), 1)
        self.assertEqual(len(fake.sent("sendMessage")), 2)
        self.assertEqual(fake.sent("sendMessage", chat_id=-1002), [])
        strangers = [t for t in self.log.system() if "diabaikan" in t]
        self.assertEqual(strangers, ["📱 Telegram: pesan dari Eve (@eve) (6666) diabaikan, belum dipasangkan"])
        self.assertTrue(get_json("/api/status")["kestrel"])

    def test_status_log_and_start(self):
        fake = self.start_with_control()
        self.write_bot("kestrel.py",
                       "import time\n"
                       "print('HTTP Request: POST https://api.telegram.org/bot%s/getUpdates')\n"
                       "print('login ok password Hunter-22x')\n"
                       "print('x' * 3000)\n"
                       "time.sleep(600)\n" % BOTS_TOKEN)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        self.log.wait_for(lambda ts: any(s == "Kestrel" and t.startswith("xxx") for s, t in ts),
                          "the bot's lines")
        fake.write(ANA, "/status")
        status = self.replies(ANA)[0]
        self.assertTrue(status.startswith("🖥 "), status)
        self.assertRegex(status, r"\nKestrel: RUNNING · PID \d+ · up \d+m \d\ds")
        self.assertIn("\nOsprey: STOPPED", status)
        self.assertTrue(status.endswith("\nKestrel Launcher v1.0.0"), status)

        fake.write(ANA, "/log kestrel 3")
        log = self.replies(ANA, 2)[1]
        self.assertIn("3 baris terakhir Kestrel:", log)
        self.assertIn("[Kestrel] HTTP Request: POST https://api.telegram.org/bot***/getUpdates", log)
        self.assertIn("[Kestrel] login ok password ***", log)
        self.assertNotIn(BOTS_TOKEN, log)
        self.assertIn("x" * 279 + "…", log)
        self.assertEqual(fake.refused, [])

        # A link can make a phone send "/start osprey": it asks first.
        fake.write(ANA, "/start osprey")
        self.assertIn("Yakin /start osprey?", self.replies(ANA, 3)[2])
        self.assertFalse(get_json("/api/status")["osprey"])
        self.assertTrue(self.answer_yes(ANA, 3).endswith("\nOsprey started"))
        lines = self.log.wait_for_text("System", "📱 Telegram Ana (7001): /start osprey")
        said = lines.index(("System", "📱 Telegram Ana (7001): /start osprey"))
        started = [i for i, (s, t) in enumerate(lines) if t.startswith("🚀 Osprey STARTED")]
        self.assertEqual(len(started), 1)
        self.assertLess(said, started[0])
        self.log.wait_for_text("Osprey", "osprey up")
        fake.write(ANA, "/start osprey")
        self.assertTrue(self.answer_yes(ANA, 4).endswith("\nOsprey sudah berjalan"))
        fake.write(ANA, "/stop eagle")
        self.assertIn("Cara pakai: /stop kestrel|osprey|all", self.replies(ANA, 5)[4])
        self.assert_token_nowhere()

    def test_log_masks_the_secrets_as_the_bots_read_them_and_as_they_were(self):
        """A bot reads .env with a dotenv reader, which takes the quotes off;
        one started before a password was changed still prints the old one.
        When a settings file cannot be read, no line goes out at all."""
        token, old, new = "777009:QUOTED-token-abc", "Old-Pass-111", "New-Pass-222"
        self.start_with_control(settings='BOT_TOKEN="%s"\nMT5_PASSWORD=%s # mine\n' % (token, old))
        self.write_bot("kestrel.py",
                       "import time\n"
                       "print('HTTP Request: POST https://api.telegram.org/bot%s/getMe')\n"
                       "print('login with %s')\n"
                       "time.sleep(600)\n" % (token, old))
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        self.log.wait_for_text("Kestrel", "login with %s" % old)
        post_settings({"BOT_TOKEN": '"%s"' % token, "MT5_PASSWORD": new})
        self.fake.write(ANA, "/log kestrel")
        log = self.replies(ANA)[0]
        self.assertIn("[Kestrel] HTTP Request: POST https://api.telegram.org/bot***/getMe", log)
        self.assertIn("[Kestrel] login with ***", log)
        for secret in (token, token.split(":")[1], old):
            self.assertNotIn(secret, log)
        # A .env that cannot be read may hold any secret.
        os.remove(os.path.join(self.dir, ".env"))
        os.mkdir(os.path.join(self.dir, ".env"))
        self.fake.write(ANA, "/log kestrel")
        self.assertTrue(self.replies(ANA, 2)[1].endswith(
            "\n❌ Baris Kestrel tidak dikirim: settings tidak bisa dibaca, jadi rahasia di "
            "dalamnya tidak bisa disamarkan."), self.replies(ANA, 2)[1])

    def test_a_stop_asks_first_and_only_the_asker_answers(self):
        # Auto-restart on: a Stop from the phone is a Stop, never an end to
        # restart after.
        fake = self.start_with_control(
            users=(ANA["id"], BUDI["id"]),
            options="[kestrel]\nauto_restart=true\n[osprey]\nauto_restart=true\n")
        self.assertEqual(control("start", "all"), "Kestrel started | Osprey started")
        fake.write(ANA, "/stop kestrel")
        question = fake.wait_for_sent("sendMessage", chat_id=ANA["id"])[0]
        self.assertIn("Yakin /stop kestrel?", question["text"])
        buttons = question["reply_markup"]["inline_keyboard"][0]
        self.assertEqual([b["text"] for b in buttons], ["Ya", "Batal"])
        yes, no = buttons[0]["callback_data"], buttons[1]["callback_data"]
        message_id = 101

        # Budi's press does nothing.
        fake.press(BUDI, yes, message_id)
        answered = fake.wait_for_sent("answerCallbackQuery")[0]
        self.assertEqual(answered["text"], "Hanya yang meminta yang bisa menjawab")
        self.handled_so_far(BUDI)
        self.assertTrue(get_json("/api/status")["kestrel"])
        self.assertEqual(fake.sent("editMessageText"), [])

        # "Batal" leaves it running.
        fake.press(ANA, no, message_id)
        edited = fake.wait_for_sent("editMessageText")[0]
        self.assertEqual((edited["chat_id"], edited["message_id"]), (ANA["id"], message_id))
        self.assertTrue(edited["text"].endswith("\nDibatalkan: /stop kestrel"), edited["text"])
        self.assertTrue(get_json("/api/status")["kestrel"])

        # A press of an answered question has expired.
        fake.press(ANA, yes, message_id)
        self.assertIn("kedaluwarsa", fake.wait_for_sent("editMessageText", 2)[1]["text"])
        self.assertTrue(get_json("/api/status")["kestrel"])

        # "Ya" stops it: an asked Stop, so it is not restarted.
        fake.write(ANA, "/stop all")
        question = fake.wait_for_sent("sendMessage", 2, chat_id=ANA["id"])[1]
        fake.press(ANA, question["reply_markup"]["inline_keyboard"][0][0]["callback_data"], 102)
        done = fake.wait_for_sent("editMessageText", 3)[2]
        self.assertTrue(done["text"].endswith("\nKestrel stopped | Osprey stopped"), done["text"])
        self.log.wait_for_text("System", "📱 Telegram Ana (7001): /stop all")
        self.log.wait_for(lambda ts: ("System", "⚠️ Kestrel telah berhenti") in ts and
                          ("System", "⚠️ Osprey telah berhenti") in ts, "the ends")
        time.sleep(3)
        details = get_json("/api/bots")
        for bot in ("kestrel", "osprey"):
            self.assertFalse(details[bot]["running"])
            self.assertTrue(details[bot]["lastExit"]["asked"])
            self.assertIsNone(details[bot]["nextRestartInSeconds"])
        self.assertEqual([t for t in self.log.system() if t.startswith("🔁")], [])

        # /restart is a Stop and then a Start.
        fake.write(ANA, "/restart osprey")
        question = fake.wait_for_sent("sendMessage", 3, chat_id=ANA["id"])[2]
        fake.press(ANA, question["reply_markup"]["inline_keyboard"][0][0]["callback_data"], 103)
        done = fake.wait_for_sent("editMessageText", 4)[3]
        self.assertTrue(done["text"].endswith("\nOsprey tidak sedang berjalan | Osprey started"),
                        done["text"])
        self.assertTrue(get_json("/api/status")["osprey"])

    def test_updates_from_before_the_launcher_started_are_dropped(self):
        """Whatever their dates say: the computer's clock may be wrong
        either way."""
        fake = FakeTelegram({CONTROL_TOKEN: "kestrel_ctl_bot"})
        fake.write(ANA, "/stop kestrel", date=time.time() - 3600)
        latest = fake.write(ANA, "/status", date=time.time() + 3600)
        self.start_with_control(fake=fake)
        fake.write(ANA, "/status")
        self.replies(ANA)
        time.sleep(1)
        self.assertEqual(len(fake.sent("sendMessage")), 1)
        # Counted past: Telegram is told it need not send them again.
        fake.wait_for(lambda: any(p.get("offset", 0) > latest for p in fake.sent("getUpdates")))

    def test_a_button_from_before_the_launcher_started_does_nothing(self):
        """Its question was asked in another run: whatever question this run
        asked since, the button is not its."""
        fake = self.start_with_control()
        fake.write(ANA, "/restart all")
        old = fake.wait_for_sent("sendMessage", chat_id=ANA["id"])[0]
        old_yes = old["reply_markup"]["inline_keyboard"][0][0]["callback_data"]
        self.stop_launcher(self.launcher)
        self.launcher = self.start_launcher(extra_env={"KESTREL_TELEGRAM_API": fake.url})
        wait_until(lambda: get_json("/api/control")["state"] == "listening", 60, "listening")
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        fake.write(ANA, "/stop kestrel")
        fake.wait_for_sent("sendMessage", 2, chat_id=ANA["id"])
        fake.press(ANA, old_yes, 101)
        edited = fake.wait_for_sent("editMessageText")[0]
        self.assertIn("kedaluwarsa", edited["text"])
        time.sleep(1)
        self.assertTrue(get_json("/api/status")["kestrel"])

    def test_twenty_commands_a_minute_then_one_notice(self):
        # Each user has a rate of their own: Budi's command shows when Ana's
        # have all been handled.
        fake = self.start_with_control(users=(ANA["id"], BUDI["id"]))
        for _ in range(23):
            fake.write(ANA, "/help")
        self.replies(ANA, 21)
        self.handled_so_far(BUDI)
        texts = [p["text"] for p in fake.sent("sendMessage", chat_id=ANA["id"])]
        self.assertEqual(len(texts), 21)
        self.assertEqual(sum("Perintah:" in t for t in texts), 20)
        self.assertIn("Terlalu banyak perintah", texts[20])

    def test_a_refused_token_and_a_conflict_give_their_state_and_one_line(self):
        """And a reply without updates is waited after as a failure is,
        rather than asked again at once, for ever, at full speed."""
        cases = [((401, {"ok": False, "error_code": 401, "description": "Unauthorized"}),
                  "refused", "❌ Kontrol Telegram: token bot kontrol ditolak (Unauthorized)", 1),
                 ((409, {"ok": False, "error_code": 409,
                         "description": "Conflict: terminated by other getUpdates request"}),
                  "conflict", "❌ Kontrol Telegram: bot kontrol sedang dibaca program lain", 1),
                 # Polls after 1 s and 2 s more.
                 ((200, {"ok": True}), "connecting",
                  "❌ Kontrol Telegram tidak tersambung: jawaban getUpdates tanpa daftar update", 3)]
        for answer, state, line, polls in cases:
            with self.subTest(state):
                fake = FakeTelegram({CONTROL_TOKEN: "kestrel_ctl_bot"})
                fake.get_updates_answer = answer
                self.start_with_control(fake=fake, on=False)
                self.assertEqual(post_control({"on": True}), (200, {"message": "Kontrol Telegram aktif"}))
                self.log.wait_for_system(lambda ts: any(t.startswith(line) for t in ts), line, 30)
                self.assertEqual(get_json("/api/control")["state"], state)
                time.sleep(3)
                self.assertGreaterEqual(len(fake.sent("getUpdates")), 1)
                self.assertLessEqual(len(fake.sent("getUpdates")), polls)
                self.assertEqual(len([t for t in self.log.system() if t.startswith(line)]), 1,
                                 self.log.system())
                self.assert_token_nowhere()
                self.stop_launcher(self.launcher)

    def test_turning_control_off_stops_polling(self):
        fake = self.start_with_control()
        status, reply = post_control({"on": False})
        self.assertEqual((status, reply["message"]), (200, "Kontrol Telegram nonaktif"))
        self.assertEqual(get_json("/api/control")["state"], "off")
        self.log.wait_for_text("System", "⚙️ Kontrol Telegram: nonaktif")
        time.sleep(1)
        polls = len(fake.sent("getUpdates"))
        fake.write(ANA, "/status")
        time.sleep(3)
        self.assertEqual(len(fake.sent("getUpdates")), polls)
        self.assertEqual(fake.sent("sendMessage"), [])
        self.assertEqual(post_control({}, "/api/control/pair")[0], 400)
        self.assertIn("on=false\n", self.read_options())
        # On again: the message written meanwhile was written before it.
        self.assertEqual(post_control({"on": True})[0], 200)
        wait_until(lambda: get_json("/api/control")["state"] == "listening", 30, "listening")
        fake.write(ANA, "/status")
        self.assertEqual(len(self.replies(ANA)), 1)

    def test_setting_the_token_at_the_dashboard(self):
        fake = self.start_with_control(token="")
        self.assertEqual(get_json("/api/control"),
                         {"on": False, "bot": None, "state": "off", "users": []})
        status, reply = post_control({"on": True})
        self.assertEqual(status, 400)
        self.assertIn("bot_token", reply["message"])
        cases = [({"token": "999:unknown"}, 400, "Telegram menolak token: Unauthorized"),
                 ({"token": BOTS_TOKEN}, 400, "Ini BOT_TOKEN milik bot"),
                 ({"token": "  "}, 400, "Token bot kontrol kosong"),
                 ({"token": 5}, 400, None), ({"on": "yes"}, 400, None),
                 ({"token": CONTROL_TOKEN, "on": True}, 400, None), ([], 400, None)]
        for body, want, message in cases:
            with self.subTest(body):
                status, reply = post_control(body)
                self.assertEqual(status, want)
                if message:
                    self.assertTrue(reply["message"].startswith(message), reply)
        self.assertEqual(self.read_options(), "")
        fake.get_me_answer = "close"
        self.assertEqual(post_control({"token": CONTROL_TOKEN})[0], 504)
        fake.get_me_answer = None
        status, reply = post_control({"token": " %s\n" % CONTROL_TOKEN})
        self.assertEqual((status, reply), (200, {"message": "Bot kontrol @kestrel_ctl_bot disimpan",
                                                 "bot": "@kestrel_ctl_bot"}))
        self.assertIn("[telegram_control]\nbot_token=%s\nusers=\non=false\n" % CONTROL_TOKEN,
                      self.read_options())
        if os.name == "posix" and not os.environ.get("LAUNCHER_WRAPPER"):
            self.assertEqual(os.stat(os.path.join(self.dir, "kestrel-launcher.ini")).st_mode & 0o777,
                             0o600)
        # A launcher started with the token saved and control off names the
        # bot all the same, so that control can be turned on at the page.
        self.stop_launcher(self.launcher)
        self.launcher = self.start_launcher(extra_env={"KESTREL_TELEGRAM_API": fake.url})
        wait_until(lambda: get_json("/api/control")["bot"] == "@kestrel_ctl_bot", 30, "the name")
        self.assertEqual(get_json("/api/control")["state"], "off")
        self.assertEqual(post_control({"on": True})[0], 200)
        wait_until(lambda: get_json("/api/control")["state"] == "listening", 30, "listening")
        self.assertEqual(get_json("/api/control")["bot"], "@kestrel_ctl_bot")
        self.assert_token_nowhere()

    def test_a_launcher_that_finds_the_port_taken_never_polls(self):
        """It would take the commands meant for the launcher that runs the
        bots, and confirm them to Telegram so that they never arrive."""
        self.start_with_control()
        second_api = FakeTelegram({CONTROL_TOKEN: "kestrel_ctl_bot"})
        self.addCleanup(second_api.close)
        _, second = self.held_in_another_folder(
            {"kestrel-launcher.ini": "[telegram_control]\nbot_token=%s\nusers=%d\non=true\n"
                                     % (CONTROL_TOKEN, ANA["id"])},
            {"KESTREL_TELEGRAM_API": second_api.url})
        second.wait_until_held(settle=3)
        self.assertEqual(second_api.calls, [])
        self.assertEqual(second.release()[0], 1)
        # The launcher that serves still answers.
        self.fake.write(ANA, "/status")
        self.assertEqual(len(self.replies(ANA)), 1)
