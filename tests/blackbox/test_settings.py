"""settings.ini and .env at start-up, and the settings endpoint."""

import json
import os
import stat
import subprocess
import unittest

from launcher import (HOST_HEADER, SAVED, UNDER_WINE, LauncherTest, get_json, raw_exchange,
                      request)

HEADER = "; Kestrel Settings\n; Restart bot setelah mengubah settings\n\n"
DEFAULTS = {
    "API_ID": "", "API_HASH": "", "BOT_TOKEN": "", "NOTIFICATION_CHAT_ID": "",
    "MT5_PATH": "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
    "MT5_LOGIN": "", "MT5_PASSWORD": "", "MT5_SERVER": "", "LOT_SIZE": "0.05",
    "ENTRY_THRESHOLD": "1.0", "DRY_RUN": "false", "SOURCE_CHAT_IDS": "",
}


# The bots' reader of .env: Debian's python3-dotenv, which only Debian's own
# interpreter sees.
DOTENV_PYTHON = "/usr/bin/python3"


def read_as_the_bots_do(path):
    """What python-dotenv gives a bot that loads `path`."""
    read = subprocess.run(
        [DOTENV_PYTHON, "-c", "import dotenv, json, sys\n"
                              "print(json.dumps(dotenv.dotenv_values(sys.argv[1])))", path],
        capture_output=True, text=True, check=True)
    return json.loads(read.stdout)


def dotenv_missing():
    return subprocess.run([DOTENV_PYTHON, "-c", "import dotenv"], capture_output=True).returncode


def lines_of(mapping):
    return "".join("%s=%s\n" % kv for kv in sorted(mapping.items(), key=lambda kv: kv[0].encode()))


class SettingsTest(LauncherTest):
    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().decode("utf-8")

    def write(self, name, text):
        with open(self.path(name), "wb") as f:
            f.write(text.encode("utf-8"))

    def both_files(self):
        return self.read("settings.ini"), self.read(".env")

    def post(self, body):
        status, headers, reply = request("POST", "/api/settings", body)
        return status, headers, json.loads(reply)["message"] if reply else ""

    def test_first_start_writes_the_defaults_in_normal_form(self):
        self.start_launcher()
        self.assertEqual(self.read("settings.ini"), HEADER + lines_of(DEFAULTS))
        self.assertEqual(self.read(".env"), lines_of(DEFAULTS))
        status, headers, body = request("GET", "/api/settings")
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(json.loads(body), DEFAULTS)
        self.assertEqual(body.decode(), json.dumps(DEFAULTS, sort_keys=True, separators=(",", ":"))
                         + "\n")

    @unittest.skipIf(UNDER_WINE, "Windows has no permission bits")
    def test_files_are_owner_only(self):
        self.start_launcher()
        for name in ("settings.ini", ".env"):
            self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o600, name)

    def test_env_is_imported_then_normalised(self):
        self.write(".env", "BOT_TOKEN = abc:def \nLOT_SIZE=0.10\r\n# note\n")
        self.start_launcher()
        expected = {"BOT_TOKEN": "abc:def", "LOT_SIZE": "0.10"}
        self.assertEqual(self.both_files(), (HEADER + lines_of(expected), lines_of(expected)))
        self.assertEqual(get_json("/api/settings"), expected)

    def test_existing_file_is_normalised(self):
        self.write("settings.ini", "; mine\r\n\r\nA = 1\r\nA=2\r\nnoequals\r\nURL=x=y ; z\r\n")
        self.write(".env", "IGNORED=1\n")
        self.start_launcher()
        expected = {"A": "2", "URL": "x=y ; z"}
        self.assertEqual(self.both_files(), (HEADER + lines_of(expected), lines_of(expected)))

    def test_posts(self):
        self.start_launcher()
        stream = self.stream()
        status, headers, message = self.post("{}")
        self.assertEqual((status, message), (200, "saved"))
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(self.both_files(), (HEADER, "\n"))
        stream.wait_for_text("System", SAVED)

        self.assertEqual(self.post('{"ONLY":"one"}')[:3:2], (200, "saved"))
        self.assertEqual(get_json("/api/settings"), {"ONLY": "one"})

        values = {"AMP": "a&b", "LT": "<script>", "Q": 'say "hi"', "EQ": "k=v", "U": "✅ é"}
        self.assertEqual(self.post(json.dumps(values))[0], 200)
        _, _, body = request("GET", "/api/settings")
        self.assertIn(b'"AMP":"a\\u0026b"', body)
        self.assertIn(b'"LT":"\\u003cscript\\u003e"', body)
        self.assertEqual(json.loads(body), values)
        self.assertEqual(self.both_files(), (HEADER + lines_of(values), lines_of(values)))

    @unittest.skipIf(dotenv_missing(), "python3-dotenv is missing (scripts/setup.sh installs it)")
    def test_saved_values_reach_the_bots_reader_as_typed(self):
        self.start_launcher()
        values = {
            "MT5_PASSWORD": "Abc #123", "MT5_SERVER": '"Quoted1"', "API_HASH": "'single'",
            "MT5_LOGIN": "it's", "SOURCE_CHAT_IDS": "-1001 #main", "LOT_SIZE": "0.10",
            "API_ID": 'say "hi" \\ \\\' # not a comment', "BOT_TOKEN": "Sup3rS3cret\\",
            "MT5_PATH": "C:\\Program Files\\MetaTrader 5\\terminal64.exe",
        }
        status, _, message = self.post(json.dumps(values))
        self.assertEqual((status, message), (200, "saved"))
        self.assertEqual(read_as_the_bots_do(self.path(".env")), values)
        self.assertEqual(get_json("/api/settings"), values)

    def test_other_methods_change_nothing(self):
        self.start_launcher()
        stream = self.stream()
        before = self.both_files()
        for method in ("PUT", "DELETE"):
            status, _, body = request(method, "/api/settings", '{"A":"1"}')
            self.assertEqual((status, body), (200, b""), method)
        self.assertEqual(self.both_files(), before)
        self.post("{}")
        texts = stream.wait_for_text("System", SAVED)
        self.assertEqual([t for s, t in texts].count(SAVED), 1)

    def test_refused_bodies_change_nothing(self):
        self.start_launcher()
        stream = self.stream()
        before = self.both_files()
        refused = [
            ("not json", None), ("null", None), ("[]", None), ('{"A":1}', "A"),
            ('{"A":null}', "A"), ('{"A=B":"x"}', "A=B"), ('{"A\\nB":"x"}', None),
            ('{"#C":"x"}', "#C"), ('{" ;C":"x"}', ";C"), ('{"V":"a\\nINJECTED=1"}', "V"),
            ('{"V":"a\\rb"}', "V"), ('{"V":"a\\u0000b"}', "V"), ('{"V":"x${HOME}"}', "V"),
        ]
        for body, key in refused:
            status, headers, message = self.post(body)
            self.assertEqual(status, 400, body)
            self.assertNotEqual(message, "saved")
            if key:
                self.assertIn(key, message, body)
        huge = ('{"K":"' + "x" * (1024 * 1024) + '"}').encode()
        answer = raw_exchange(b"POST /api/settings HTTP/1.1\r\n" + HOST_HEADER +
                              b"Content-Length: %d\r\n\r\n" % len(huge) + huge)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
        self.assertEqual(self.both_files(), before)
        self.assertNotIn(SAVED, [t for s, t in stream.texts()])

    def test_write_failure_is_reported_and_nothing_changes(self):
        self.start_launcher()
        stream = self.stream()
        settings_before = self.read("settings.ini")
        os.remove(self.path(".env"))
        os.mkdir(self.path(".env"))
        status, _, message = self.post('{"NEW":"value"}')
        self.assertGreaterEqual(status, 500)
        self.assertNotEqual(message, "saved")
        self.assertIn(".env", message)
        self.assertEqual(self.read("settings.ini"), settings_before)
        texts = stream.wait_for(lambda ts: any(t.startswith("❌") for s, t in ts))
        self.assertNotIn(SAVED, [t for s, t in texts])
        self.assertIn(".env", [t for s, t in texts if t.startswith("❌")][0])

    def test_unreadable_env_creates_nothing_and_is_kept(self):
        # Without settings.ini, .env is where the settings come from; one
        # that cannot be read must not be replaced by an empty one.
        def env_directory():
            os.mkdir(self.path(".env"))
            return lambda: os.path.isdir(self.path(".env"))

        def env_link_to_directory():
            os.mkdir(self.path("elsewhere"))
            os.symlink("elsewhere", self.path(".env"))
            return lambda: os.readlink(self.path(".env")) == "elsewhere"

        cases = [env_directory] + ([] if UNDER_WINE else [env_link_to_directory])
        for make_env in cases:
            with self.subTest(case=make_env.__name__):
                env_unchanged = make_env()
                launcher = self.start_launcher()
                try:
                    stream = self.stream()
                    first = launcher.stdout().splitlines()[0]
                    self.assertTrue(first.startswith("❌") and ".env" in first, first)
                    self.assertFalse(os.path.lexists(self.path("settings.ini")))
                    self.assertTrue(env_unchanged())
                    texts = stream.wait_for(lambda ts: len(ts) >= 3)
                    self.assertTrue(any(t.startswith("❌") and ".env" in t for s, t in texts))
                    self.assertEqual(request("GET", "/api/status")[0], 200)
                finally:
                    self.stop_launcher(launcher)
                    for name in (".env", "elsewhere"):
                        if os.path.islink(self.path(name)):
                            os.remove(self.path(name))
                        elif os.path.isdir(self.path(name)):
                            os.rmdir(self.path(name))

    def test_unreadable_settings_file_is_never_replaced(self):
        os.mkdir(self.path("settings.ini"))
        self.write(".env", "KEEP=me\n")
        launcher = self.start_launcher()
        stream = self.stream()
        self.assertIn("settings.ini", launcher.stdout().splitlines()[0])
        self.assertTrue(launcher.stdout().startswith("❌"))
        self.assertTrue(os.path.isdir(self.path("settings.ini")))
        self.assertEqual(self.read(".env"), "KEEP=me\n")
        texts = stream.wait_for(lambda ts: len(ts) >= 3)
        self.assertTrue(any(t.startswith("❌") and "settings.ini" in t for s, t in texts))
        self.assertEqual(request("GET", "/api/status")[0], 200)


if __name__ == "__main__":
    unittest.main()
