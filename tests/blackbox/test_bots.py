"""Starting, stopping and watching the bots, and the control endpoints."""

import json
import os
import re
import shutil
import signal
import threading
import time
import unittest

from launcher import (LINE_TIMEOUT, SAVED, TEST_PY_LAUNCHER, TEST_PYTHON, UNDER_WINE, Launcher,
                      LauncherTest, control, end_group, get_json, port_is_open, request,
                      wait_until)

SLEEPER = "import time\nprint('up')\ntime.sleep(120)\n"


def running():
    status = get_json("/api/status")
    return status["kestrel"], status["osprey"]


def process_alive(pid):
    """Whether `pid` runs: not ended, and not a zombie left for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def started_pid(texts, name):
    for source, text in texts:
        match = re.fullmatch(r"🚀 %s STARTED \(PID: (\d+)\)" % name, text)
        if source == "System" and match:
            return int(match.group(1))
    return None


class BotTest(LauncherTest):
    def test_result_messages(self):
        self.start_launcher()
        stream = self.stream()
        self.assertEqual(control("stop", "kestrel"), "Kestrel tidak sedang berjalan")
        self.assertEqual(control("start", "osprey"), "File telegram_osprey.py tidak ditemukan")
        self.write_bot("kestrel.py", SLEEPER)
        self.write_bot("telegram_osprey.py", SLEEPER)
        self.assertEqual(control("start", "kestrel", "POST"), "Kestrel started")
        self.assertEqual(control("start", "kestrel"), "Kestrel sudah berjalan")
        self.assertEqual(running(), (True, False))
        self.assertEqual(control("start", "osprey"), "Osprey started")
        self.assertEqual(control("stop", "osprey"), "Osprey stopped")
        # Once its end has come; while it ends, a second Stop is answered as
        # the first.
        stream.wait_for_text("System", "⚠️ Osprey telah berhenti")
        self.assertEqual(control("stop", "osprey"), "Osprey tidak sedang berjalan")
        for selector in ["Kestrel", "ALL", "", "none", "kestrel%20"]:
            self.assertEqual(control("start", selector), "")
            self.assertEqual(control("stop", selector), "")
        status, _, body = request("GET", "/api/stop")
        self.assertEqual(json.loads(body), {"message": ""})
        self.assertEqual(running(), (True, False))
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for_text("System", "⚠️ Kestrel telah berhenti")
        stream.wait_for_text("System", "⚠️ Osprey telah berhenti")
        system = [t for s, t in stream.texts() if s == "System"][2:]
        # The requests' lines come in the requests' order; an end line comes
        # from its bot's watcher, after that bot's STOPPED line but at any
        # moment relative to the next request.
        requested = [t for t in system if "telah berhenti" not in t]
        self.assertRegex(requested[0], r"^🚀 Kestrel STARTED \(PID: \d+\)$")
        self.assertRegex(requested[1], r"^🚀 Osprey STARTED \(PID: \d+\)$")
        self.assertEqual(requested[2:], ["🛑 Osprey STOPPED", "🛑 Kestrel STOPPED"])
        for name in ("Kestrel", "Osprey"):
            own = [t for t in system if (" %s " % name) in t]
            self.assertEqual(own[1:], ["🛑 %s STOPPED" % name, "⚠️ %s telah berhenti" % name])

    def test_status_reply(self):
        self.start_launcher()
        status, headers, body = request("GET", "/api/status")
        self.assertEqual(headers["content-type"], "application/json")
        python = get_json("/api/status")["python"]
        self.assertTrue(python)
        self.assertEqual(body.decode(), '{"kestrel":false,"osprey":false,"python":%s,'
                         '"version":"1.0.0"}\n' % json.dumps(python, ensure_ascii=False)
                         .replace("<", "\\u003c"))

    def test_output_lines_of_both_streams(self):
        self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", "\n".join([
            "import sys",
            "print('out one')",
            "sys.stdout.write('crlf line\\r\\n')",
            "print('')",
            "print('<b>x</b> ✅ end')",
            "print('err one', file=sys.stderr)",
            "print('', file=sys.stderr)",
            "sys.stderr.write('err last without newline')",
            "sys.exit(3)",
        ]) + "\n")
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        texts = stream.wait_for(lambda ts: ("System", "⚠️ Kestrel telah berhenti") in ts
                                and ("Kestrel", "err last without newline") in ts
                                and ("Kestrel", "<b>x</b> ✅ end") in ts)
        start = texts.index(next(t for t in texts if t[1].startswith("🚀 Kestrel STARTED")))
        bot_lines = [t for s, t in texts[start:] if s == "Kestrel"]
        outs = ["out one", "crlf line", "", "<b>x</b> ✅ end"]
        errs = ["err one", "", "err last without newline"]
        self.assertEqual(sorted(bot_lines), sorted(outs + errs))
        # Each stream keeps its own order.
        self.assertEqual([l for l in bot_lines if l in outs and l][:3],
                         ["out one", "crlf line", "<b>x</b> ✅ end"])
        self.assertEqual([l for l in bot_lines if l in ("err one", "err last without newline")],
                         ["err one", "err last without newline"])
        wait_until(lambda: running() == (False, False), message="Kestrel marked stopped")

    def test_text_beyond_ascii_reaches_the_log_as_printed(self):
        # Python writes to a pipe in the locale's encoding unless asked for
        # UTF-8; on Windows that is the ANSI code page, which has no emoji,
        # and a strict one: the bot would die of its first "✅". A
        # PYTHONIOENCODING of the user's own stays as it is.
        cases = [
            ({}, "✅ é ü"),
            ({"PYTHONIOENCODING": "cp1252:replace"}, "? \ufffd \ufffd"),
        ]
        # On Linux an ASCII locale, not coerced to UTF-8, stands for a
        # Windows code page. (Wine needs its locale for the file names.)
        posix_locale = {} if UNDER_WINE else {"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0",
                                              "PYTHONUTF8": "0"}
        self.write_bot("kestrel.py", "print('✅ é ü')\nprint('after')\n")
        for extra_env, expected in cases:
            with self.subTest(env=extra_env):
                launcher = self.start_launcher(extra_env=dict(posix_locale, **extra_env))
                try:
                    stream = self.stream()
                    self.assertEqual(control("start", "kestrel"), "Kestrel started")
                    texts = stream.wait_for(
                        lambda ts: ("System", "⚠️ Kestrel telah berhenti") in ts, "the bot's end")
                    self.assertEqual([t for s, t in texts if s == "Kestrel"], [expected, "after"])
                finally:
                    self.stop_launcher(launcher)

    def test_end_line_follows_the_bots_last_lines(self):
        # A crash's traceback must not show up below the line that says the
        # bot stopped.
        # A pump that has just read a burst pauses a moment to gather more;
        # a bot that prints its last lines then and ends at once leaves them
        # in the pipe when its process is gone.
        lines = ["import os, sys, time", "time.sleep(0.1)",
                 "sys.stdout.write('%s\\n' * 50)" % ("x" * 100),
                 "sys.stderr.write('%s\\n' * 50)" % ("y" * 100), "time.sleep(0.001)",
                 "print('LAST OUT')", "print('LAST ERR', file=sys.stderr)", "os._exit(3)"]
        self.write_bot("kestrel.py", "\n".join(lines) + "\n")
        self.start_launcher()
        stream = self.stream()
        control("start", "kestrel")
        stream.wait_for_text("System", "⚠️ Kestrel telah berhenti", timeout=60)
        # The backlog holds the log's own order.
        texts = self.stream().wait_for(lambda ts: ("System", "⚠️ Kestrel telah berhenti") in ts)
        end = texts.index(("System", "⚠️ Kestrel telah berhenti"))
        self.assertLess(texts.index(("Kestrel", "LAST ERR")), end)
        self.assertLess(texts.index(("Kestrel", "LAST OUT")), end)

    def test_streams_connecting_while_lines_arrive_see_each_line_once(self):
        # Lines at about 1,000 a second, so that the stream's queue of 100
        # never overflows while it sends its backlog.
        lines = ["import time"]
        for i in range(8000):
            lines.append("print('%d')" % i)
            if i % 10 == 9:
                lines.append("time.sleep(0.01)")
        self.write_bot("kestrel.py", "\n".join(lines) + "\n")
        self.start_launcher()
        control("start", "kestrel")
        first = self.stream()
        first.wait_for(lambda ts: sum(s == "Kestrel" for s, t in ts) >= 20, "the first lines")
        numbers = lambda stream: [int(t) for s, t in stream.texts() if s == "Kestrel"]
        for n in range(25):
            # Past the backlog: 100 lines later than any printed so far.
            target = numbers(first)[-1] + 100
            stream = self.stream()
            wait_until(lambda: numbers(stream) and numbers(stream)[-1] >= target,
                       message="live lines on stream %d" % n)
            got = numbers(stream)
            self.assertEqual(got, list(range(got[0], got[0] + len(got))), "stream %d" % n)
            stream.close()
            self.streams.remove(stream)

    def test_lines_after_a_write_of_nothing_all_arrive(self):
        # A write of no bytes reaches a Windows pipe's reader as a read of
        # none, which is not the end of the stream; 200 KB more would fill
        # the pipe and block the bot for ever if the pump stopped there.
        lines = ["import os", "os.write(1, b'')"]
        lines += ["print('%03d ' + 'x' * 1000)" % i for i in range(200)]
        lines.append("print('END')")
        self.write_bot("kestrel.py", "\n".join(lines) + "\n")
        self.start_launcher()
        stream = self.stream()
        control("start", "kestrel")
        texts = stream.wait_for(lambda ts: ("Kestrel", "END") in ts, "the last line", timeout=60)
        received = [t for s, t in texts if s == "Kestrel"]
        self.assertEqual(received, ["%03d " % i + "x" * 1000 for i in range(200)] + ["END"])

    @unittest.skipUnless(UNDER_WINE and TEST_PY_LAUNCHER, "the py.exe stand-in runs under wine")
    def test_bot_through_py_launcher_is_gone_after_a_stop(self):
        # py.exe runs the interpreter as a child of its own, in a job that
        # ends it when py.exe ends: stopping the bot ends both.
        bin_dir = os.path.join(self.dir, ".bin")
        os.makedirs(os.path.join(bin_dir, "python"))
        shutil.copy(TEST_PY_LAUNCHER, os.path.join(bin_dir, "py.exe"))
        shutil.copy(TEST_PYTHON, os.path.join(bin_dir, "python", "python.exe"))
        ticks = ["import time"] + ["print('tick')\ntime.sleep(0.1)"] * 600
        self.write_bot("kestrel.py", "\n".join(ticks) + "\n")
        launcher = self.start_launcher(path_dirs=[bin_dir])
        self.assertRegex(launcher.stdout(), r"^✅ Python: .*\\py\.exe\n")
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        stream.wait_for(lambda ts: ts.count(("Kestrel", "tick")) >= 3, "ticks")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for_text("System", "⚠️ Kestrel telah berhenti")
        time.sleep(0.5)
        count = stream.texts().count(("Kestrel", "tick"))
        time.sleep(1.5)
        self.assertEqual(stream.texts().count(("Kestrel", "tick")), count,
                         "the interpreter behind py.exe still prints")
        self.assertEqual(running(), (False, False))

    @unittest.skipIf(UNDER_WINE, "sends POSIX signals to the process group")
    def test_ctrl_c_and_hang_up_at_the_launcher_leave_the_bots_running(self):
        # Ctrl+C in a terminal and closing it signal the terminal's
        # foreground process group, which is the launcher's; each bot leads a
        # group of its own, in the launcher's session. The launcher ends, the
        # bot runs on, and the next launcher takes it over. What the README
        # says about closing the window rests on this.
        self.write_bot("kestrel.py", SLEEPER)
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                launcher = self.start_launcher()
                stream = self.stream()
                control("start", "kestrel")
                pid = started_pid(stream.wait_for_text("Kestrel", "up"), "Kestrel")
                self.assertEqual(os.getpgid(pid), pid)
                self.assertEqual(os.getsid(pid), launcher.process.pid)
                os.killpg(launcher.process.pid, sig)
                self.assertEqual(launcher.process.wait(timeout=10), -sig)
                wait_until(lambda: not port_is_open(), message="the port to close")
                self.assertTrue(process_alive(pid))
                self._close_streams()
                self.streams = []
                second = self.start_launcher()
                self.assertEqual(get_json("/api/bots")["kestrel"]["pid"], pid)
                self.stop_launcher(second)
                # The first launcher's session, which the bot is still in.
                self.launchers.remove(launcher)
                end_group(launcher.process)
                self.assertFalse(process_alive(pid))

    @unittest.skipIf(UNDER_WINE, "checks Linux process ids and descriptors")
    def test_stop_kills_the_process_which_inherits_only_its_streams(self):
        self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", SLEEPER)
        self.write_bot("telegram_osprey.py", SLEEPER)
        control("start", "kestrel")
        control("start", "osprey")
        texts = stream.wait_for(lambda ts: ("Osprey", "up") in ts and ("Kestrel", "up") in ts)
        pid = started_pid(texts, "Kestrel")
        self.assertEqual(sorted(os.listdir("/proc/%d/fd" % pid)), ["0", "1", "2"])
        self.assertEqual(os.readlink("/proc/%d/fd/0" % pid), "/dev/null")
        self.assertEqual(os.readlink("/proc/%d/cwd" % pid), os.path.realpath(self.dir))
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:3], [b"-u", b"kestrel.py"])
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        stream.wait_for_text("System", "⚠️ Kestrel telah berhenti")
        # Reaped, not a zombie: the pid is gone.
        wait_until(lambda: not os.path.exists("/proc/%d" % pid), message="the child to be reaped")
        # Kestrel's end was noticed while Osprey still runs.
        self.assertEqual(running(), (False, True))

    @unittest.skipIf(UNDER_WINE, "a Windows stop cannot be refused")
    def test_stop_ends_a_bot_that_ignores_sigterm(self):
        # A Stop asks with Ctrl+C, not SIGTERM, and forces at its timeout:
        # a bot that refuses another request to end must end all the same.
        self.write_bot("kestrel.py", "\n".join([
            "import signal, time",
            "signal.signal(signal.SIGTERM, signal.SIG_IGN)",
            "print('up')",
            "time.sleep(120)",
        ]) + "\n")
        self.start_launcher()
        stream = self.stream()
        control("start", "kestrel")
        pid = started_pid(stream.wait_for_text("Kestrel", "up"), "Kestrel")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        texts = stream.wait_for_text("System", "⚠️ Kestrel telah berhenti")
        self.assertLess(texts.index(("System", "🛑 Kestrel STOPPED")),
                        texts.index(("System", "⚠️ Kestrel telah berhenti")))
        self.assertFalse(process_alive(pid))

    def test_stop_then_start_at_once_stays_running(self):
        self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", SLEEPER)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        # Started at once, or, while the run still ends, right after its end.
        self.assertIn(control("start", "kestrel"),
                      ("Kestrel started", "Kestrel sedang berhenti; dijalankan setelah berhenti"))
        texts = stream.wait_for(lambda ts: sum(t.startswith("🚀") for s, t in ts) == 2,
                                "the second start")
        self.assertEqual(texts.count(("System", "⚠️ Kestrel telah berhenti")), 1)
        self.assertEqual(running(), (True, False))
        self.assertEqual(control("start", "kestrel"), "Kestrel sudah berjalan")

    def test_start_all_pauses_without_blocking_other_requests(self):
        self.start_launcher()
        stream = self.stream()
        self.write_bot("kestrel.py", SLEEPER)
        self.write_bot("telegram_osprey.py", SLEEPER)
        result = {}

        def start_all():
            began = time.monotonic()
            result["message"] = control("start", "all")
            result["seconds"] = time.monotonic() - began

        thread = threading.Thread(target=start_all)
        thread.start()
        wait_until(lambda: running() == (True, False), message="Kestrel started first")
        # During the pause the server answers, and stopping Kestrel is not
        # held up by its lock.
        began = time.monotonic()
        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        self.assertLess(time.monotonic() - began, 1.0)
        thread.join(30)
        self.assertEqual(result["message"], "Kestrel started | Osprey started")
        self.assertGreaterEqual(result["seconds"], 2.0)
        self.assertEqual(running(), (False, True))
        # The Stop asked Kestrel to end; a Start before its end would be held
        # until then, so the next Start All comes once it has ended.
        stream.wait_for_text("System", "⚠️ Kestrel telah berhenti")
        self.assertEqual(control("start", "all"), "Kestrel started | Osprey sudah berjalan")
        self.assertEqual(control("stop", "all"), "Kestrel stopped | Osprey stopped")
        stream.wait_for(lambda ts: ts.count(("System", "⚠️ Kestrel telah berhenti")) == 2 and
                        ("System", "⚠️ Osprey telah berhenti") in ts, "both ends")
        self.assertEqual(control("stop", "all"),
                         "Kestrel tidak sedang berjalan | Osprey tidak sedang berjalan")

    def test_missing_interpreter(self):
        self.start_launcher(with_python=False)
        self.write_bot("kestrel.py", SLEEPER)
        message = control("start", "kestrel")
        self.assertTrue(message.startswith("Gagal start: ") and len(message) > 13, message)
        self.assertEqual(running(), (False, False))
        self.assertEqual(control("stop", "kestrel"), "Kestrel tidak sedang berjalan")

    def test_long_line_arrives_in_pieces_without_blocking_the_bot(self):
        self.start_launcher()
        stream = self.stream()
        mib = 1024 * 1024
        self.write_bot("kestrel.py", "\n".join([
            "print('a' * %d + 'b' * %d + 'c' * %d)" % (mib, mib, mib),
            "print('after the long line')",
        ]) + "\n")
        control("start", "kestrel")
        texts = stream.wait_for(lambda ts: ("Kestrel", "after the long line") in ts, timeout=60)
        pieces = [t for s, t in texts if s == "Kestrel" and t != "after the long line"]
        self.assertEqual(pieces, ["a" * mib, "b" * mib, "c" * mib])

    def test_stream_that_stops_reading_gets_whole_lines_in_order_when_it_resumes(self):
        self.start_launcher()
        stalled = self.stream(reading=False)
        # About 8 MB, more than the socket buffers hold, so sends to the
        # stalled stream end part-way and its queue overflows; in bursts of
        # 50 so that a reading stream keeps up.
        lines, burst = 8000, 50
        text = lambda i: "%05d " % i + "x" * 1000
        source = ["import time"]
        for i in range(lines):
            source.append("print('%05d ' + 'x' * 1000)" % i)
            if i % burst == burst - 1:
                source.append("time.sleep(0.005)")
        source.append("print('END')")
        self.write_bot("kestrel.py", "\n".join(source) + "\n")
        reading = self.stream()
        control("start", "kestrel")
        reading.wait_for_text("Kestrel", "END", timeout=120)
        self.assertEqual(request("GET", "/api/status")[0], 200)
        stalled.resume()

        # The stalled stream fell behind and was closed: it got whole lines,
        # in order, up to where the launcher let it go. A new stream gets
        # the backlog and what comes next.
        self.assertTrue(stalled.ended.wait(LINE_TIMEOUT), "the stalled stream was not closed")
        self.assertTrue(stalled.raw_ok)
        received = [t for s, t in stalled.texts() if s == "Kestrel" and t != "END"]
        numbers = [int(t[:5]) for t in received]
        self.assertEqual(received, [text(i) for i in numbers])
        self.assertEqual(numbers, sorted(set(numbers)), "out of order or repeated")
        self.assertLess(len(numbers), lines, "the stall never filled the socket")
        again = self.stream()
        again.wait_for_text("Kestrel", "END")
        request("POST", "/api/settings", "{}")
        again.wait_for_text("System", SAVED)

    def test_bot_outlives_a_killed_launcher_without_holding_the_port(self):
        first = self.start_launcher()
        self.write_bot("kestrel.py", SLEEPER)
        control("start", "kestrel")
        os.kill(first.process.pid, signal.SIGKILL)
        first.process.wait()
        self.launchers.remove(first)
        try:
            wait_until(lambda: not port_is_open(), message="the port to be released")
            second = self.start_launcher()
            self.assertEqual(second.process.poll(), None)
            self.assertEqual(request("GET", "/api/status")[0], 200)
        finally:
            end_group(first.process)


if __name__ == "__main__":
    unittest.main()
