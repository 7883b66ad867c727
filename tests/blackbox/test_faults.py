"""Faults: many cycles without leaks, misbehaving bots, kills during saves, a
full disk, and malformed HTTP."""

import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from launcher import (ADDRESS, HOST_HEADER, PORT, UNDER_WINE, LauncherTest, control, get_json,
                      raw_exchange, read_until_closed, request, wait_until)

HEADER = "; Kestrel Settings\n; Restart bot setelah mengubah settings\n\n"
SLEEPER = "import time\nprint('up')\ntime.sleep(120)\n"


def parse_settings(text):
    result = {}
    for line in text.split("\n"):
        line = line.strip()
        if not line or line[0] in ";#" or "=" not in line:
            continue
        key, value = line.split("=", 1)
        result[key.strip()] = value.strip()
    return result


@unittest.skipIf(UNDER_WINE, "counts descriptors, threads and zombies in /proc")
class LeakTest(LauncherTest):
    def resources(self, pid):
        fds = len(os.listdir("/proc/%d/fd" % pid))
        threads = len(os.listdir("/proc/%d/task" % pid))
        return fds, threads

    def zombies(self, pid):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] == "Z" and int(fields[1]) == pid:
                found.append(int(entry))
        return found

    def test_cycles_leave_nothing_behind(self):
        launcher = self.start_launcher()
        pid = launcher.process.pid
        self.write_bot("kestrel.py", SLEEPER)
        self.write_bot("telegram_osprey.py", SLEEPER)
        # One cycle first, so that lazily created things exist in both counts.
        control("start", "kestrel")
        control("stop", "kestrel")
        stream = self.stream()
        stream.wait_for(lambda ts: len(ts) >= 2)
        stream.close()
        self.streams.remove(stream)
        time.sleep(0.5)
        before = self.resources(pid)

        for _ in range(500):
            for name in ("Kestrel", "Osprey"):
                # At once, or, while the last run still ends, after its end.
                self.assertIn(control("start", name.lower()),
                              (name + " started",
                               name + " sedang berhenti; dijalankan setelah berhenti"))
            self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
            self.assertEqual(control("stop", "osprey"), "Osprey stopped")
        wait_until(lambda: not any(bot["stopping"] for bot in get_json("/api/bots").values()),
                   30, "the last runs to end")
        for _ in range(2000):
            raw = raw_exchange(b"GET /api/logs HTTP/1.1\r\n" + HOST_HEADER + b"\r\n", timeout=0.2)
            self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK"))

        wait_until(lambda: self.resources(pid) == before, 30,
                   "descriptors and threads back to %s, now %s" % (before, self.resources(pid)))
        self.assertEqual(self.zombies(pid), [])
        self.assertEqual(get_json("/api/status")["kestrel"], False)


class MisbehavingBotTest(LauncherTest):
    def test_bot_that_crashes_at_once_and_one_restarted_in_a_loop(self):
        self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", "import sys\nprint('bye')\nsys.exit(1)\n")
        for n in range(1, 31):
            wait_until(lambda: not get_json("/api/status")["kestrel"], message="Kestrel stopped")
            self.assertEqual(control("start", "kestrel"), "Kestrel started")
            stream.wait_for(lambda ts: ts.count(("System", "⚠️ Kestrel telah berhenti")) >= n,
                            "end number %d" % n)
        wait_until(lambda: not get_json("/api/status")["kestrel"], message="Kestrel stopped")
        self.assertEqual(control("stop", "kestrel"), "Kestrel tidak sedang berjalan")

    @unittest.skipIf(UNDER_WINE, "the stand-in interpreter prints text only")
    def test_binary_garbage_keeps_the_stream_and_json_valid(self):
        self.start_launcher()
        stream = self.stream()
        # About 40 lines of garbage: a dashboard holds 100 waiting lines, and
        # a slow build can read the whole burst at once, so more would crowd
        # out the line this test looks for.
        self.write_bot("kestrel.py", "\n".join([
            "import os, random",
            "random.seed(7)",
            "for _ in range(60):",
            "    os.write(1, bytes(random.randrange(256) for _ in range(random.randrange(1, 300))))",
            "os.write(1, b'\\nbad \\xff\\xfe \\xc3( \\xed\\xa0\\x80 end\\n')",
            "os.write(2, b'\\x00\\x01\\x1b[31mred\\x1b[0m\\n')",
            "print('done')",
        ]) + "\n")
        control("start", "kestrel")
        # The two streams have pumps of their own: wait for the last line of each.
        red = ("Kestrel", "\x00\x01\x1b[31mred\x1b[0m")
        texts = stream.wait_for(lambda ts: ("Kestrel", "done") in ts and red in ts, "done")
        # The reader decodes strictly: an invalid byte would have stopped it.
        self.assertIn(("Kestrel", "bad \ufffd\ufffd \ufffd( \ufffd\ufffd\ufffd end"), texts)
        self.assertIn(red, texts)
        self.assertTrue(stream.raw_ok)
        get_json("/api/status")

    @unittest.skipIf(UNDER_WINE, "forks a POSIX grandchild")
    def test_grandchild_holding_the_pipe_open(self):
        self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", "\n".join([
            "import subprocess, sys, time",
            "subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'])",
            "print('forked')",
            "time.sleep(120)",
        ]) + "\n")
        control("start", "kestrel")
        stream.wait_for_text("Kestrel", "forked")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for_text("System", "⚠️ Kestrel telah berhenti")
        self.assertFalse(get_json("/api/status")["kestrel"])
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")


class SettingsFaultTest(LauncherTest):
    @unittest.skipIf(UNDER_WINE, "SIGKILL of a Windows process under wine is not a crash test")
    def test_killed_during_saves_never_leaves_a_broken_file(self):
        rng = random.Random(2026)
        old = {"LOT_SIZE": "0.05", "PAD": "o" * 20000}
        new = {"LOT_SIZE": "0.10", "PAD": "n" * 30000, "EXTRA": "1"}
        with open(os.path.join(self.dir, "settings.ini"), "w") as f:
            f.write(HEADER + "".join("%s=%s\n" % kv for kv in old.items()))
        allowed = ({k: v for k, v in old.items()}, new)
        for _ in range(25):
            launcher = self.start_launcher()
            stop = threading.Event()

            def save_loop():
                flip = False
                while not stop.is_set():
                    try:
                        request("POST", "/api/settings", json.dumps(new if flip else old), timeout=2)
                    except Exception:
                        return
                    flip = not flip

            saver = threading.Thread(target=save_loop)
            saver.start()
            time.sleep(rng.uniform(0.0, 0.3))
            # SIGKILL to the launcher and its bots, wherever the saves are.
            self.stop_launcher(launcher)
            stop.set()
            saver.join()
            with open(os.path.join(self.dir, "settings.ini")) as f:
                ini = f.read()
            with open(os.path.join(self.dir, ".env")) as f:
                env = f.read()
            self.assertTrue(ini.startswith(HEADER) and ini.endswith("\n"), ini[:80])
            self.assertTrue(env.endswith("\n"))
            self.assertIn(parse_settings(ini), allowed)
            self.assertIn(parse_settings(env), allowed)

    @unittest.skipIf(UNDER_WINE or os.geteuid() != 0, "mounts a small tmpfs")
    def test_full_disk(self):
        mount = tempfile.mkdtemp(prefix="kestrel-full-")
        self.addCleanup(shutil.rmtree, mount, True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount]).returncode:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        bin_dir = os.path.join(self.dir, ".bin")
        os.makedirs(bin_dir)
        self.dir = mount
        self.start_launcher(path_dirs=[bin_dir])
        stream = self.stream()
        with open(os.path.join(mount, "settings.ini")) as f:
            before_ini = f.read()
        with open(os.path.join(mount, ".env")) as f:
            before_env = f.read()
        status, _, body = request("POST", "/api/settings", json.dumps({"BIG": "x" * 40000}))
        self.assertGreaterEqual(status, 500)
        self.assertNotEqual(json.loads(body)["message"], "saved")
        with open(os.path.join(mount, "settings.ini")) as f:
            self.assertEqual(f.read(), before_ini)
        with open(os.path.join(mount, ".env")) as f:
            self.assertEqual(f.read(), before_env)
        stream.wait_for(lambda ts: any(t.startswith("❌") for s, t in ts))
        # Room again: the next save works.
        status, _, body = request("POST", "/api/settings", json.dumps({"SMALL": "1"}))
        self.assertEqual((status, json.loads(body)["message"]), (200, "saved"))


def pids_cgroup_parent():
    """A cgroup folder whose children limit their number of tasks, or None."""
    for base in ("/sys/fs/cgroup/pids", "/sys/fs/cgroup"):
        probe = os.path.join(base, "kestrel-probe-%d" % os.getpid())
        try:
            os.mkdir(probe)
        except OSError:
            continue
        usable = os.path.exists(os.path.join(probe, "pids.max"))
        os.rmdir(probe)
        if usable:
            return base
    return None


@unittest.skipIf(UNDER_WINE, "limits the launcher's threads through a Linux cgroup")
class OutOfThreadsTest(LauncherTest):
    def test_start_that_cannot_create_its_threads_fails_cleanly(self):
        parent = pids_cgroup_parent()
        if parent is None:
            self.skipTest("no writable pids cgroup here")
        launcher = self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", SLEEPER)
        group = os.path.join(parent, "kestrel-test-%d" % os.getpid())
        os.mkdir(group)

        def release():
            with open(os.path.join(group, "cgroup.procs")) as f:
                for pid in f.read().split():
                    with open(os.path.join(parent, "cgroup.procs"), "w") as back:
                        back.write(pid)
            os.rmdir(group)
        self.addCleanup(release)

        def limit(value):
            with open(os.path.join(group, "pids.max"), "w") as f:
                f.write(str(value))

        with open(os.path.join(group, "cgroup.procs"), "w") as f:
            f.write(str(launcher.process.pid))
        with open(os.path.join(group, "pids.current")) as f:
            tasks = int(f.read())
        # Room for the request's thread and the bot's process, none for the
        # bot's own threads.
        limit(tasks + 2)
        message = control("start", "kestrel")
        limit("max")
        self.assertTrue(message.startswith("Gagal start: ") and len(message) > 13, message)
        self.assertFalse(get_json("/api/status")["kestrel"])

        def bots_of_the_launcher():
            """The bot's processes below the launcher: its keeper (which
            names the script) and the interpreter below that."""
            parents, found = {}, []
            for entry in (e for e in os.listdir("/proc") if e.isdigit()):
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        command = f.read()
                except OSError:
                    continue
                parents[int(entry)] = int(fields[1])
                if fields[0] != "Z" and b"kestrel.py" in command:
                    found.append(int(entry))

            def below_the_launcher(pid):
                while pid > 1:
                    pid = parents.get(pid, 0)
                    if pid == launcher.process.pid:
                        return True
                return False
            return [pid for pid in found if below_the_launcher(pid)]
        wait_until(lambda: not bots_of_the_launcher(), message="the bot's process to end")
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        texts = stream.wait_for_text("Kestrel", "up")
        started = [t for s, t in texts if s == "System" and t.startswith("🚀")]
        self.assertEqual(len(started), 1, texts)


class MalformedHttpTest(LauncherTest):
    def assert_still_serving(self):
        status, _, _ = request("GET", "/api/status", timeout=5)
        self.assertEqual(status, 200)

    def test_malformed_requests(self):
        self.start_launcher()
        host = HOST_HEADER
        cases = [
            (b"GET /api/status HTTP/1.1\r\nHost: local", None),  # truncated
            (b"POST /api/settings HTTP/1.1\r\n" + host + b"Content-Length: 100\r\n\r\n{\"A\":", None),
            (b"GET / HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 200000 + b"\r\n\r\n", b"431"),
            (b"POST /api/settings HTTP/1.1\r\n" + host + b"Content-Length: 104857600\r\n\r\n"
             + b"x" * 65536, b"413"),
            (b"GARBAGE\r\n\r\n", b"400"),
            (b"\x00\xff\xfe garbage \r\n\r\n", b"400"),
            (b"GET /api/status HTTP/1.1\r\n" + host + b"Content-Length: -5\r\n\r\n", b"400"),
            (b"GET /api/start?bot=%zz%%%g HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n",
             b"200"),
        ]
        for data, expected in cases:
            answer = raw_exchange(data)
            if expected is not None:
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + expected), (data[:60], answer[:80]))
            self.assert_still_serving()
        answer = raw_exchange(b"GET /api/start?bot=%zz HTTP/1.1\r\n" + host +
                              b"Connection: close\r\n\r\n")
        self.assertTrue(answer.endswith(b'{"message":""}\n'), answer)
        # A hundred mebibytes actually sent is refused without being kept.
        sock_data = (b"POST /api/settings HTTP/1.1\r\n" + host +
                     b"Transfer-Encoding: chunked\r\n\r\n")
        answer = raw_exchange(sock_data + (b"100000\r\n" + b"y" * 0x100000 + b"\r\n") * 100)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:80])
        self.assert_still_serving()

    def test_a_request_that_does_not_arrive_whole_is_closed(self):
        # Connections left open without a whole request: nothing sent, part
        # of a header, and a kept-alive one idle after its reply. Each is
        # closed by the launcher, which goes on serving meanwhile.
        self.start_launcher()
        status = b"GET /api/status HTTP/1.1\r\n" + HOST_HEADER + b"\r\n"
        cases = [b"", b"GET /api/status HTTP/1.1\r\nHost: local", status]
        sockets = []
        for data in cases:
            sock = socket.create_connection(("127.0.0.1", PORT), timeout=60)
            self.addCleanup(sock.close)
            sock.sendall(data)
            sockets.append(sock)
        self.assert_still_serving()
        for data, sock in zip(cases, sockets):
            answer = read_until_closed(sock)
            self.assertEqual(answer.startswith(b"HTTP/1.1 200"), data == status, answer[:80])

    def test_head_gets_the_headers_of_get_and_no_body(self):
        self.start_launcher()
        for target in ["/", "/api/status", "/api/settings", "/nothing/here"]:
            get_status, get_headers, body = request("GET", target)
            # A GET right behind the HEAD on the same connection must be read
            # as the next reply: a body after the HEAD's headers would be
            # taken for it.
            answer = raw_exchange(b"HEAD " + target.encode() + b" HTTP/1.1\r\n" + HOST_HEADER +
                                  b"\r\nGET /api/status HTTP/1.1\r\n" + HOST_HEADER +
                                  b"Connection: close\r\n\r\n")
            head, _, rest = answer.partition(b"\r\n\r\n")
            lines = head.decode().split("\r\n")
            fields = dict(line.lower().split(": ", 1) for line in lines[1:])
            self.assertEqual(lines[0], "HTTP/1.1 %d OK" % get_status, target)
            self.assertEqual(fields["content-type"], get_headers["content-type"], target)
            self.assertEqual(int(fields["content-length"]), len(body), target)
            self.assertTrue(rest.startswith(b"HTTP/1.1 200 OK\r\n"), (target, rest[:60]))
        # The live log's HEAD: its headers, then the connection ends.
        answer = raw_exchange(b"HEAD /api/logs HTTP/1.1\r\n" + HOST_HEADER + b"\r\n")
        head, _, rest = answer.partition(b"\r\n\r\n")
        self.assertIn(b"\r\nContent-Type: text/event-stream", head)
        self.assertEqual(rest, b"")

    def test_large_cookies_are_accepted(self):
        # Browsers send every cookie of localhost, whatever the port.
        self.start_launcher()
        for size, expected in [(10000, 200), (60000, 200), (70000, 431)]:
            cookie = "; ".join("tool%d=%s" % (i, "c" * 90) for i in range(size // 100))
            answer = raw_exchange(b"GET /api/status HTTP/1.1\r\n" + HOST_HEADER +
                                  b"Cookie: " + cookie.encode() + b"\r\nConnection: close\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % expected), (size, answer[:60]))
            self.assert_still_serving()

    def test_repeated_host_or_origin(self):
        self.start_launcher()
        host = HOST_HEADER
        origin = b"Origin: " + ADDRESS.encode() + b"\r\n"
        cases = [
            (b"GET /api/status HTTP/1.1\r\n" + host + host, b"400"),
            (b"GET / HTTP/1.1\r\n" + host + b"Host: evil.example\r\n", b"400"),
            (b"GET /api/status HTTP/1.1\r\n" + host + origin + b"Origin: http://evil.example\r\n",
             b"403"),
            (b"GET /api/start?bot=kestrel HTTP/1.1\r\n" + host + origin + origin, b"403"),
            (b"GET / HTTP/1.1\r\n" + host + b"Origin: http://a.example\r\n"
             b"Origin: http://b.example\r\n", b"200"),
        ]
        for data, expected in cases:
            answer = raw_exchange(data + b"Connection: close\r\n\r\n")
            self.assertTrue(answer.startswith(b"HTTP/1.1 " + expected), (data, answer[:60]))
        self.assertFalse(get_json("/api/status")["kestrel"])


if __name__ == "__main__":
    unittest.main()
