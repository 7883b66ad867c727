"""Start-up, the catch-all route, the live log stream and the request gate."""

import os
import re
import shutil
import socket
import subprocess
import time
import unittest

from launcher import (ADDRESS, HOST, HOST_HEADER, LAUNCHER, LOG_LINE, PORT, SAVED, TEST_PYTHON,
                      TEST_STORE_STUB, UNDER_WINE, WRAPPER, ConsoleWindow, Launcher, LauncherTest,
                      launcher_environment, read_until_closed, request, wait_until,
                      wine_local_app_data,
                      wine_prefix_lock, windows_path)


class StartupTest(LauncherTest):
    def test_console_lines_and_first_log_lines(self):
        launcher = self.start_launcher()
        stream = self.stream()
        lines = stream.wait_for(lambda ts: len(ts) >= 2, "two start-up lines")
        python = re.search(r"^✅ Python: (.+)$", launcher.stdout(), re.M)
        self.assertIsNotNone(python, launcher.stdout())
        self.assertEqual(launcher.stdout(),
                         "✅ Python: %s\n🌐 Dashboard: %s\n" % (python.group(1), ADDRESS))
        self.assertEqual(lines[:2], [("System", "Kestrel Launcher v1.0.0 started"),
                                     ("System", "Python: " + python.group(1))])
        first = stream.snapshot()[0]
        now = time.localtime()
        hour = int(LOG_LINE.match(first).group(1))
        self.assertIn(hour, (now.tm_hour, (now.tm_hour - 1) % 24))

    def test_without_python(self):
        launcher = self.start_launcher(with_python=False)
        stream = self.stream()
        lines = stream.wait_for(lambda ts: len(ts) >= 2, "two start-up lines")
        self.assertEqual(launcher.stdout(),
                         "❌ Python tidak ditemukan!\n🌐 Dashboard: %s\n" % ADDRESS)
        self.assertEqual(lines[1], ("System", "Python: "))
        self.assertTrue(stream.snapshot()[1].endswith("[System] Python: "))

    @unittest.skipUnless(UNDER_WINE and TEST_STORE_STUB, "the Store's alias is a Windows matter")
    def test_store_alias_is_taken_only_when_nothing_else_is_found(self):
        # Windows puts LOCALAPPDATA\Microsoft\WindowsApps on PATH with a
        # python.exe that, without Python from the Store, only tells how to
        # install it. Wine sets LOCALAPPDATA itself, so the alias goes into
        # wine's own folder for the length of the test, which no other test
        # may do meanwhile.
        self.enterContext(wine_prefix_lock("store-alias"))
        local_windows, local_linux = wine_local_app_data()
        store = os.path.join(local_linux, "Microsoft", "WindowsApps")
        store_windows = local_windows + "\\Microsoft\\WindowsApps"
        alias = os.path.join(store, "python.exe")
        self.assertFalse(os.path.exists(alias), "wine's prefix already has a python.exe alias")
        os.makedirs(store, exist_ok=True)
        shutil.copy(TEST_STORE_STUB, alias)
        self.addCleanup(os.remove, alias)
        real = os.path.join(self.dir, "Python312")
        os.makedirs(real)
        shutil.copy(TEST_PYTHON, os.path.join(real, "python.exe"))
        cases = [([store_windows, real], windows_path(real)), ([store_windows], store_windows)]
        for path_dirs, chosen in cases:
            with self.subTest(path=path_dirs):
                launcher = self.start_launcher(path_dirs=path_dirs)
                try:
                    self.assertEqual(launcher.stdout().splitlines()[0],
                                     "✅ Python: " + chosen + "\\python.exe")
                finally:
                    self.stop_launcher(launcher)

    def test_stream_headers(self):
        self.start_launcher()
        stream = self.stream()
        self.assertEqual(stream.headers["content-type"], "text/event-stream")
        self.assertEqual(stream.headers["cache-control"], "no-cache")
        self.assertEqual(stream.headers["connection"], "keep-alive")
        stream.wait_for(lambda ts: len(ts) >= 2)
        self.assertTrue(stream.raw_ok)

    def test_every_unknown_path_and_method_gets_the_page(self):
        self.start_launcher()
        _, _, page = request("GET", "/")
        self.assertIn(b"Kestrel Launcher", page)
        for method, target in [("GET", "/favicon.ico"), ("GET", "/anything"),
                               ("GET", "/api/status/"), ("POST", "/no/such/path"),
                               ("DELETE", "/"), ("GET", "/API/STATUS?x=1")]:
            status, headers, body = request(method, target)
            self.assertEqual((status, headers["content-type"], body),
                             (200, "text/html", page), target)

    def test_port_taken(self):
        self.start_launcher()
        second = Launcher(self.dir, [])
        code = second.process.wait(timeout=120)
        self.assertEqual(code, 1)
        self.assertRegex(second.stderr(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S.*\n$")
        self.assertEqual(second.stderr().count("\n"), 1)
        self.assertIn("🌐 Dashboard: %s\n" % ADDRESS, second.stdout())

    @unittest.skipUnless(UNDER_WINE, "only Windows closes a console window with its program")
    def test_port_taken_in_a_console_window(self):
        """Started in a console window of its own, as from Explorer, the
        launcher keeps the window open on its error until Enter; in a window
        it shares with a command prompt, it exits at once."""
        self.start_launcher()
        prompt = "Tekan Enter untuk menutup jendela ini."
        exe = windows_path(LAUNCHER)
        for window, command, waits in [
                ("its own", [WRAPPER, LAUNCHER], True),
                ("a command prompt's", [WRAPPER, "cmd", "/c", exe], False)]:
            with self.subTest(window=window):
                console = ConsoleWindow(self.dir, command, launcher_environment([]))
                self.addCleanup(console.close)
                if waits:
                    self.assertTrue(console.wait_for_line(prompt), console.lines())
                    console.wait_until_reading()
                    with self.assertRaises(subprocess.TimeoutExpired, msg="left without Enter"):
                        console.process.wait(timeout=2)
                    console.press_enter()
                self.assertEqual(console.wait_for_exit(), 1)
                lines = [line for line in console.lines() if line.strip()]
                # The dated error line, then the prompt when there is one.
                self.assertRegex(lines[-2 if waits else -1], r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S")
                self.assertEqual(lines.count(prompt), 1 if waits else 0, lines)
                if waits:
                    self.assertEqual(lines[-1], prompt)

    def test_both_loopback_addresses_answer(self):
        # Only a machine without IPv6 may skip ::1: there a socket cannot even
        # be bound to it. Anywhere else a refused connection is a failure.
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
                probe.bind(("::1", 0))
            families = [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")]
        except OSError:
            families = [(socket.AF_INET, "127.0.0.1")]
        self.start_launcher()
        for family, address in families:
            sock = socket.socket(family, socket.SOCK_STREAM)
            sock.connect((address, PORT))
            sock.sendall(b"GET /api/status HTTP/1.1\r\n" + HOST_HEADER + b"Connection: close\r\n\r\n")
            data = read_until_closed(sock)
            sock.close()
            self.assertTrue(data.startswith(b"HTTP/1.1 200"), data)

    @unittest.skipIf(UNDER_WINE, "the descriptor limit is a POSIX matter")
    def test_open_file_limit_is_raised(self):
        launcher = self.start_launcher()
        with open("/proc/%d/limits" % launcher.process.pid) as f:
            limits = f.read()
        soft, hard = re.search(r"Max open files\s+(\S+)\s+(\S+)", limits).groups()
        self.assertEqual(soft, hard)

    def test_streams_do_not_hold_up_requests_and_all_get_live_lines(self):
        self.start_launcher()
        streams = [self.stream() for _ in range(50)]
        for s in streams:
            s.wait_for(lambda ts: len(ts) >= 2)
        status, _, _ = request("GET", "/api/status", timeout=5)
        self.assertEqual(status, 200)
        # A save is logged: every stream must see it live.
        status, _, _ = request("POST", "/api/settings", "{}")
        self.assertEqual(status, 200)
        for s in streams:
            s.wait_for_text("System", SAVED)

    def test_closed_stream_is_unsubscribed(self):
        self.start_launcher()
        gone = self.stream()
        gone.wait_for(lambda ts: len(ts) >= 2)
        gone.close()
        stays = self.stream()
        stays.wait_for(lambda ts: len(ts) >= 2)
        for i in range(150):
            request("POST", "/api/settings", "{}")
        stays.wait_for(lambda ts: len(ts) >= 2 + 150, "150 live lines")
        self.assertEqual(request("GET", "/api/status")[0], 200)


class GateTest(LauncherTest):
    def test_refused_requests_have_no_effect(self):
        self.start_launcher()
        self.write_bot("kestrel.py", "import time\ntime.sleep(60)\n")
        stream = self.stream()
        stream.wait_for(lambda ts: len(ts) >= 2)
        with open(os.path.join(self.dir, "settings.ini"), "rb") as f:
            before = f.read()
        refused = [
            ("GET", "/api/start?bot=kestrel", {}, "evil.example:%d" % PORT),
            ("GET", "/", {}, "evil.example:%d" % PORT),
            ("GET", "/api/settings", {}, "attacker.test"),
            ("GET", "/api/start?bot=kestrel", {"Origin": "http://evil.example"}, HOST),
            ("POST", "/api/settings", {"Origin": "null"}, HOST),
            ("GET", "/api/start?bot=kestrel", {"Sec-Fetch-Site": "cross-site"}, HOST),
            ("POST", "/api/settings", {"Sec-Fetch-Site": "same-site"}, "127.0.0.1:%d" % PORT),
            ("GET", "/api/status", {}, None),
        ]
        for method, target, headers, host in refused:
            status, head, body = request(method, target, "{}" if method == "POST" else None,
                                         headers, host=host)
            self.assertEqual(status, 403, (method, target, headers, host))
            self.assertTrue(head["content-type"].startswith("text/plain"))
            self.assertTrue(body)
        self.assertEqual(request("GET", "/api/status")[2],
                         request("GET", "/api/status")[2])
        self.assertIn(b'"kestrel":false', request("GET", "/api/status")[2])
        with open(os.path.join(self.dir, "settings.ini"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(len(stream.texts()), 2)

    def test_allowed_requests(self):
        self.start_launcher()
        allowed = [
            ("/api/status", {}, HOST),
            ("/api/status", {}, "127.0.0.1:%d" % PORT),
            ("/api/status", {}, "[::1]:%d" % PORT),
            ("/api/status", {}, HOST.upper()),
            ("/api/status", {"Origin": ADDRESS, "Sec-Fetch-Site": "same-origin"}, HOST),
            ("/api/status", {"Origin": "http://127.0.0.1:%d" % PORT}, "127.0.0.1:%d" % PORT),
            ("/api/status", {"Sec-Fetch-Site": "none"}, HOST),
            ("/", {"Sec-Fetch-Site": "cross-site", "Origin": "http://evil.example"}, HOST),
        ]
        for target, headers, host in allowed:
            status, _, _ = request("GET", target, None, headers, host=host)
            self.assertEqual(status, 200, (target, headers, host))


if __name__ == "__main__":
    unittest.main()
