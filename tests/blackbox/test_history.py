"""The daily log files in logs/ and the history endpoint that serves them."""

import http.client
import json
import os
import subprocess
import time
import unittest

from launcher import (HOST, LOG_LINE, PORT, UNDER_WINE, HeldAtItsError, LauncherTest,
                      control, request, wait_until)

END = "⚠️ Kestrel telah berhenti"
MISSING = "baris tidak tercatat di file log di titik ini"


def today():
    return time.strftime("%Y-%m-%d")


class HistoryTest(LauncherTest):
    def logs(self, name=""):
        return os.path.join(self.dir, "logs", name)

    def file_lines(self, day=None):
        try:
            with open(self.logs((day or today()) + ".log"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        return data.decode("utf-8").split("\n")[:-1]

    def wait_for_file_line(self, predicate, message, timeout=30):
        return wait_until(lambda: any(predicate(l) for l in self.file_lines()) and self.file_lines(),
                          timeout, message)

    def ticking_bot(self, ticks, pause):
        lines = ["import time"]
        for i in range(ticks):
            lines += ["print('tick %d')" % i, "time.sleep(%s)" % pause]
        self.write_bot("kestrel.py", "\n".join(lines) + "\n")

    def test_file_holds_every_line_as_streamed(self):
        self.write_bot("kestrel.py", "\n".join([
            "import sys",
            "print('plain')",
            "print('✅ é <b>&</b>')",
            "print('')",
            "print('on stderr', file=sys.stderr)",
        ]) + "\n")
        self.start_launcher()
        stream = self.stream()
        control("start", "kestrel")
        stream.wait_for_text("System", END)
        self.wait_for_file_line(lambda l: l.endswith(END), "the end line in the file")
        self.assertEqual(self.file_lines(), stream.snapshot())
        self.assertIn(("Kestrel", "✅ é <b>&</b>"), stream.texts())
        # Beside the day's log, its usage file: the run's start and end.
        self.assertEqual(sorted(os.listdir(self.logs())), [today() + ".log", today() + ".usage"])

    def test_history_endpoint(self):
        os.makedirs(self.logs())
        with open(self.logs("2020-01-01.log"), "w") as f:
            f.write("[10:00:00] [System] an old day\n")
        with open(self.logs("notes.txt"), "w") as f:
            f.write("not a day\n")
        self.start_launcher()
        self.wait_for_file_line(lambda l: "] [System] Python: " in l, "the start-up lines")
        status, headers, body = request("GET", "/api/history")
        self.assertEqual((status, headers["content-type"]), (200, "application/json"))
        self.assertEqual(body, b'{"days":["2020-01-01","%s"]}\n' % today().encode())

        for day in ["2020-01-01", today()]:
            status, headers, body = request("GET", "/api/history?day=" + day)
            self.assertEqual(status, 200, day)
            self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
            self.assertEqual(headers["content-disposition"],
                             'attachment; filename="kestrel-%s.log"' % day)
            with open(self.logs(day + ".log"), "rb") as f:
                self.assertEqual(body, f.read(), day)

        cases = [("2020-01-02", 404), ("", 400), ("2020-1-2", 400), ("notes", 400),
                 ("..%2Flogs%2F2020-01-01", 400), ("2020-01-01.log", 400), ("2020-01-01%00", 400)]
        for day, expected in cases:
            status, _, body = request("GET", "/api/history?day=" + day)
            self.assertEqual(status, expected, day)
            self.assertTrue(json.loads(body)["message"], day)
        # The same gate as every other API request.
        for headers, host in [({}, "evil.example:%d" % PORT),
                              ({"Origin": "http://evil.example"}, HOST),
                              ({"Sec-Fetch-Site": "cross-site"}, HOST)]:
            for target in ["/api/history", "/api/history?day=2020-01-01"]:
                status, _, body = request("GET", target, headers=headers, host=host)
                self.assertEqual(status, 403, (target, headers, host))
                self.assertNotIn(b"an old day", body)

    def test_head_of_a_day_sends_no_bytes_of_its_file(self):
        os.makedirs(self.logs())
        with open(self.logs("2020-01-01.log"), "w") as f:
            f.write("[10:00:00] [System] an old day\n" * 100)
        self.start_launcher()
        # Both on one connection: bytes of the file after the HEAD reply
        # would be read as the GET's reply.
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        try:
            for method in ("HEAD", "GET"):
                connection.request(method, "/api/history?day=2020-01-01",
                                   headers={"Host": HOST})
                response = connection.getresponse()
                body = response.read()
                self.assertEqual(response.status, 200, method)
                self.assertEqual(response.getheader("Content-Length"), str(100 * 31), method)
                self.assertEqual(body, b"" if method == "HEAD" else
                                 b"[10:00:00] [System] an old day\n" * 100, method)
        finally:
            connection.close()

    def test_a_launcher_that_finds_the_port_taken_writes_no_file(self):
        first = self.start_launcher()
        self.wait_for_file_line(lambda l: "] [System] Python: " in l, "the start-up lines")
        before = self.file_lines()
        second = HeldAtItsError(self.dir, [os.path.join(self.dir, ".bin")])
        self.addCleanup(second.close)
        # Its log writer would wait a moment for more lines, then write its
        # start-up lines into the first one's file.
        second.wait_until_held()
        self.assertEqual(self.file_lines(), before)
        code, error = second.release()
        self.assertEqual(code, 1)
        self.assertRegex(error, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S")
        self.assertEqual(self.file_lines(), before)
        self.assertIsNone(first.process.poll())

    def check_failure_reported_once(self, block, unblock, named):
        """With the files blocked by `block`, a bot's run gives one "❌"
        line naming `named` and goes on; after `unblock`, the next lines are
        written after a line that says how many are missing before them."""
        block()
        self.ticking_bot(120, 0.05)
        self.start_launcher()
        stream = self.stream()
        control("start", "kestrel")
        stream.wait_for(lambda ts: ts.count(("Kestrel", "tick 40")) == 1, "40 ticks")
        errors = [t for s, t in stream.texts() if s == "System" and t.startswith("❌")]
        self.assertEqual(len(errors), 1, errors)
        self.assertIn(named, errors[0])
        self.assertTrue(json.loads(request("GET", "/api/status")[2])["kestrel"])
        unblock()
        stream.wait_for_text("System", END, timeout=60)
        lines = self.wait_for_file_line(lambda l: l.endswith(END), "the end line in the file")
        self.assertTrue(any(MISSING in l for l in lines), lines[:3])
        self.assertTrue(any(l.endswith("] [Kestrel] tick 119") for l in lines))
        errors = [t for s, t in stream.texts() if s == "System" and t.startswith("❌")]
        self.assertEqual(len(errors), 1, errors)
        return lines

    def test_a_file_where_the_folder_should_be_is_reported_once(self):
        folder = self.logs().rstrip("/")

        def block():
            with open(folder, "w") as f:
                f.write("not a folder\n")

        lines = self.check_failure_reported_once(block, lambda: os.remove(folder), "logs")
        self.assertIn(MISSING, lines[0])

    def test_a_file_without_permission_to_write_is_reported_once(self):
        # Immutable, so that root cannot write it either: the open fails
        # with the OS's "not permitted" (access denied, under wine).
        path = self.logs(today() + ".log")
        os.makedirs(self.logs())
        with open(path, "w") as f:
            f.write("an earlier line\n")
        if subprocess.run(["chattr", "+i", path], stderr=subprocess.DEVNULL).returncode:
            self.skipTest("cannot make a file immutable here")
        self.addCleanup(subprocess.run, ["chattr", "-i", path])
        block, unblock = (lambda: None), (lambda: subprocess.run(["chattr", "-i", path]))
        lines = self.check_failure_reported_once(block, unblock, today() + ".log")
        self.assertEqual(lines[0], "an earlier line")
        self.assertIn(MISSING, lines[1])

    def test_size_limit_holds_under_a_bot_printing_as_fast_as_it_can(self):
        os.makedirs(self.logs())
        for day in ["2020-01-01", "2020-01-02"]:
            with open(self.logs(day + ".log"), "w") as f:
                f.write(("[10:00:00] [System] %s\n" % day) * 8000)
        with open(self.logs("keep-me.txt"), "w") as f:
            f.write("k" * 300000)
        # About 3 MB, three times the limit.
        self.write_bot("kestrel.py", "import sys\n" +
                       "sys.stdout.write('%s\\n' * 1000)\n" % ("y" * 100) * 30)
        self.start_launcher(extra_env={"KESTREL_LOG_LIMIT_MB": "1"})
        stream = self.stream()
        control("start", "kestrel")
        stream.wait_for_text("System", END, timeout=120)
        lines = self.wait_for_file_line(lambda l: "mencapai batas 1 MiB" in l, "the limit's line")
        ours = [n for n in os.listdir(self.logs()) if n.endswith(".log")]
        self.assertEqual(ours, [today() + ".log"])
        self.assertLessEqual(os.path.getsize(self.logs(today() + ".log")), 1 << 20)
        self.assertEqual(os.path.getsize(self.logs("keep-me.txt")), 300000)
        self.assertIn("mencapai batas 1 MiB", lines[-1])
        for line in lines:
            self.assertRegex(line, LOG_LINE)

    @unittest.skipIf(UNDER_WINE, "SIGKILL of a Windows process under wine is not a crash test")
    def test_killed_while_writing_leaves_no_torn_line(self):
        # A kill in the middle of a write may leave part of a line at the end
        # of the file; the next launcher must not write on from there.
        self.write_bot("kestrel.py", "import sys\ni = 0\nwhile True:\n"
                       "    sys.stdout.write('%06d ' % (i % 1000000) + 'z' * 200 + '\\n')\n"
                       "    i += 1\n")
        path = self.logs(today() + ".log")
        size = lambda: os.path.getsize(path) if os.path.exists(path) else 0
        torn_ends = 0
        for _ in range(5):
            launcher = self.start_launcher()
            started_at = size()
            control("start", "kestrel")
            wait_until(lambda: size() > started_at + 1_000_000, 60, "heavy writing")
            # SIGKILL to the launcher and its bot, in the middle of a write.
            self.stop_launcher(launcher)
            with open(path, "rb") as f:
                f.seek(-1, os.SEEK_END)
                torn_ends += f.read(1) != b"\n"
        self.start_launcher()
        wait_until(lambda: sum("Kestrel Launcher v" in l for l in self.file_lines()) == 6,
                   30, "the last launcher's lines")
        for text in self.file_lines():
            match = LOG_LINE.match(text)
            self.assertIsNotNone(match, text[:80])
            if match.group(4) == "Kestrel":
                self.assertRegex(match.group(5), r"^\d{6} z{200}$")
        print("(%d of 5 kills left part of a line at the end)" % torn_ends)

    @unittest.skipIf(UNDER_WINE or os.geteuid() != 0, "mounts a small tmpfs")
    def test_full_disk_is_reported_once_and_the_bot_goes_on(self):
        os.makedirs(self.logs())
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.logs()]).returncode:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.logs()])
        self.write_bot("kestrel.py", "import time\n" +
                       "print('%s')\ntime.sleep(0.002)\n" % ("f" * 200) * 1000 + "print('LAST')\n")
        self.start_launcher()
        stream = self.stream()
        control("start", "kestrel")
        texts = stream.wait_for_text("System", END, timeout=60)
        self.assertIn(("Kestrel", "LAST"), texts)
        errors = [t for s, t in texts if s == "System" and t.startswith("❌")]
        self.assertEqual(len(errors), 1, errors)
        self.assertIn(today() + ".log", errors[0])


if __name__ == "__main__":
    unittest.main()
