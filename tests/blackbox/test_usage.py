"""Each bot's usage over time: a sample a minute (memory, CPU, lines, whether
it ran) and the events of its runs, in /api/usage and in the day's usage
file, kept over a restart of the launcher. One minute lasts one second here
(KESTREL_USAGE_MINUTE_SECONDS), but for the files of other days."""

import csv
import json
import os
import re
import time
import unittest

from launcher import UNDER_WINE, LauncherTest, control, get_json, request, wait_until

MINUTE = {"KESTREL_USAGE_MINUTE_SECONDS": "1", "KESTREL_SILENCE_MINUTE_SECONDS": "1"}
ISO_LOCAL = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
HEADER = ["time", "unix_time", "bot", "kind", "running", "memory_bytes", "cpu_percent", "lines",
          "exit_code", "signal", "text"]
FIGURES = ("t", "memoryBytes", "cpuPercent", "lines", "running")
STARTED = "🚀 Kestrel STARTED (PID: "
STOPPED = "🛑 Kestrel STOPPED"
END = "⚠️ Kestrel telah berhenti"
SILENT = "⏰ Kestrel tidak mencetak apa pun selama 2 menit"
AGAIN = re.compile(r"^✅ Kestrel mencetak lagi setelah \d+ menit diam$")
TIMEOUT = 60 if UNDER_WINE else 30


def usage(bot="kestrel", hours=1):
    reply = get_json("/api/usage?bot=%s&hours=%d" % (bot, hours))
    lengths = {len(reply[key]) for key in FIGURES}
    assert len(lengths) == 1, {key: len(reply[key]) for key in FIGURES}
    return reply


def samples(reply):
    """The samples of a reply, oldest first, as dicts."""
    return [dict(zip(FIGURES, values)) for values in zip(*(reply[key] for key in FIGURES))]


def events(reply):
    return [(e["kind"], e["text"]) for e in reply["events"]]


class UsageTest(LauncherTest):
    def logs(self, name=""):
        return os.path.join(self.dir, "logs", name)

    def file_rows(self):
        """Every row of every usage file, oldest day first; each file starts
        with the header."""
        rows = []
        if not os.path.isdir(self.logs()):
            return rows
        for name in sorted(os.listdir(self.logs())):
            if not name.endswith(".usage"):
                continue
            with open(self.logs(name), newline="", encoding="utf-8") as f:
                data = f.read()
            # A line still being written is not a row yet.
            whole = data[:data.rfind("\n") + 1]
            read = list(csv.reader(whole.splitlines()))
            self.assertEqual(read[0], HEADER, name)
            rows += [dict(zip(HEADER, row)) for row in read[1:]]
        return rows

    def start(self, kestrel, options="", env=MINUTE):
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), "w") as f:
            f.write(options)
        self.write_bot("kestrel.py", kestrel)
        self.write_bot("telegram_osprey.py", "import time\ntime.sleep(600)\n")
        return self.start_launcher(extra_env=env)

    def test_samples_and_events_in_the_endpoint_and_the_file_and_after_a_restart(self):
        # Three lines, a silence of the watch's 2 minutes, a line after it;
        # asked to stop, it ends without a traceback's lines.
        launcher = self.start("import time\nprint('one')\nprint('two')\nprint('three')\n"
                              "time.sleep(4)\nprint('four')\n"
                              "try:\n    time.sleep(600)\nexcept KeyboardInterrupt:\n    pass\n",
                              "[kestrel]\nsilence_minutes=2\n")
        self.assertEqual(usage()["minuteSeconds"], 1)
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        # Every line counted, once: in the minutes after the last one the
        # sum stays.
        wait_until(lambda: sum(usage()["lines"]) == 4 and
                   any(AGAIN.match(text) for kind, text in events(usage())),
                   TIMEOUT, "four lines and the bot printing again")
        counted = len(usage()["t"])
        wait_until(lambda: len(usage()["t"]) >= counted + 3, TIMEOUT, "three more minutes")
        running = usage()
        self.assertEqual(sum(running["lines"]), 4)
        measured = [s for s in samples(running) if s["running"] and s["memoryBytes"]]
        self.assertTrue(measured, samples(running))
        for sample in measured:
            self.assertIsInstance(sample["cpuPercent"], (int, float))
            self.assertGreaterEqual(sample["cpuPercent"], 0)
        # Silent again after its last line, once the watch's minutes pass.
        kinds = [kind for kind, text in events(running)]
        self.assertEqual(kinds[:3], ["started", "silent", "speaks"])
        self.assertIn(kinds[3:], ([], ["silent"]))
        self.assertTrue(events(running)[0][1].startswith(STARTED), events(running))
        self.assertEqual(events(running)[1][1], SILENT)
        for t in running["t"] + [e["t"] for e in running["events"]]:
            self.assertRegex(t, ISO_LOCAL)
        # A sample a minute: never two for one.
        self.assertEqual(len(set(running["t"])), len(running["t"]))

        self.assertEqual(control("stop", "kestrel"), "Kestrel stopped")
        wait_until(lambda: samples(usage())[-1]["running"] is False, TIMEOUT, "a minute stopped")
        stopped = samples(usage())[-1]
        self.assertEqual(stopped, dict(stopped, memoryBytes=None, cpuPercent=None, lines=0))
        self.assertEqual(events(usage())[-1], ("stopped", STOPPED))
        # Osprey never ran: each of its minutes says so.
        for sample in samples(usage("osprey")):
            self.assertEqual(sample, dict(sample, running=False, memoryBytes=None, lines=0))

        # A run that ends by itself, with its code.
        self.write_bot("kestrel.py", "import sys\nprint('bye')\nsys.exit(3)\n")
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        wait_until(lambda: events(usage())[-1][0] == "ended", TIMEOUT, "the end")
        ended = usage()["events"][-1]
        self.assertEqual((ended["text"], ended["code"], ended["signal"]), (END, 3, None))
        wait_until(lambda: sum(usage()["lines"]) == 5, TIMEOUT, "its line counted")

        # The day's file holds the same, and a restart brings it back.
        before = usage(hours=168)
        kestrel_rows = lambda: [r for r in self.file_rows() if r["bot"] == "kestrel"]
        wait_until(lambda: len([r for r in kestrel_rows() if r["kind"] != "sample"]) ==
                   len(before["events"]) and
                   sum(int(r["lines"]) for r in kestrel_rows() if r["kind"] == "sample") == 5,
                   TIMEOUT, "the events and lines in the file")
        rows = kestrel_rows()
        self.assertEqual([(r["kind"], r["text"]) for r in rows if r["kind"] != "sample"],
                         events(before))
        filed = {int(r["unix_time"]): r for r in rows if r["kind"] == "sample"}
        self.assertEqual(sum(int(r["lines"]) for r in filed.values()), 5)
        self.assertGreaterEqual(len(filed), len(before["t"]))
        self.stop_launcher(launcher)
        launcher = self.start("import time\ntime.sleep(600)\n")
        wait_until(lambda: len(usage(hours=168)["t"]) > len(filed), TIMEOUT, "new minutes")
        after = usage(hours=168)
        self.assertEqual(after["t"][:len(before["t"])], before["t"])
        for key in ("memoryBytes", "lines", "running"):
            self.assertEqual(after[key][:len(before["t"])], before[key], key)
        self.assertEqual(events(after), events(before))
        self.assertEqual(len(set(after["t"])), len(after["t"]))
        self.assertEqual([t for t in self.stream().system() if "dilewati" in t], [])

    def test_a_damaged_file_is_skipped_with_one_line_and_a_torn_one_read(self):
        os.makedirs(self.logs())
        now = int(time.time())
        day = lambda seconds: time.strftime("%Y-%m-%d", time.localtime(seconds))
        stamp = lambda seconds: time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds))
        yesterday, earlier = now - 86400, now - 2 * 86400
        header = ",".join(HEADER) + "\n"
        good = "%s,%d,kestrel,sample,1,4194304,1.50,7,,,\n"
        # Yesterday's file ends in part of a line, as a launcher killed while
        # writing leaves it.
        with open(self.logs(day(yesterday) + ".usage"), "w") as f:
            f.write(header + good % (stamp(yesterday), yesterday) +
                    good % (stamp(yesterday + 60), yesterday + 60) + "%s,%d,kes"
                    % (stamp(yesterday + 120), yesterday + 120))
        with open(self.logs(day(earlier) + ".usage"), "w") as f:
            f.write(header + good % (stamp(earlier), earlier) + "a line of another kind\n")
        self.start("import time\ntime.sleep(600)\n", env={})
        skipped = self.stream().wait_for_system(
            lambda lines: any("dilewati" in l for l in lines), "the skipped file")
        name = os.path.join("logs", day(earlier) + ".usage")
        if UNDER_WINE:
            name = name.replace("/", "\\")
        self.assertEqual([l for l in skipped if "dilewati" in l],
                         ["⚠️ %s dilewati: baris 3 tidak dimengerti" % name])
        reply = usage(hours=168)
        self.assertEqual(reply["minuteSeconds"], 60)
        # Yesterday's two whole lines; the launcher's own minutes, if one
        # ended meanwhile, have no lines.
        restored = [s for s in samples(reply) if s["lines"] == 7]
        self.assertEqual([(s["memoryBytes"], s["cpuPercent"], s["running"]) for s in restored],
                         [(4194304, 1.5, True)] * 2)
        self.assertEqual(samples(reply)[:2], restored)
        self.assertTrue(get_json("/api/status")["python"])

    def test_what_the_endpoint_refuses(self):
        launcher = self.start("import time\ntime.sleep(600)\n",
                              env={"KESTREL_USAGE_MINUTE_SECONDS": "0"})
        self.assertIn("❌ KESTREL_USAGE_MINUTE_SECONDS=0 bukan angka detik; "
                      "satu menit tetap 60 detik", launcher.stdout().splitlines())
        self.assertEqual(usage("OSPREY", 168)["bot"], "osprey")
        self.assertEqual(usage("Kestrel", 1)["minuteSeconds"], 60)
        self.assertEqual(get_json("/api/usage?bot=kestrel")["hours"], 24)
        for query, message in [
                ("", "bot harus kestrel atau osprey"),
                ("bot=eagle", "bot harus kestrel atau osprey"),
                ("bot=kestrel&hours=0", "hours harus bilangan bulat 1 sampai 168"),
                ("bot=kestrel&hours=169", "hours harus bilangan bulat 1 sampai 168"),
                ("bot=kestrel&hours=-2", "hours harus bilangan bulat 1 sampai 168"),
                ("bot=kestrel&hours=2.5", "hours harus bilangan bulat 1 sampai 168"),
                ("bot=kestrel&hours=abc", "hours harus bilangan bulat 1 sampai 168")]:
            status, _, body = request("GET", "/api/usage?" + query)
            self.assertEqual((status, json.loads(body)["message"]), (400, message), query)
        self.assertEqual(request("POST", "/api/usage?bot=kestrel", body="{}")[0], 405)
        # The same gate as every other API request.
        status, _, body = request("GET", "/api/usage?bot=kestrel",
                                  headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)


if __name__ == "__main__":
    unittest.main()
