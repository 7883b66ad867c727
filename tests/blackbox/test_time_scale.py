"""The time scale, a test aid: with KESTREL_TIME_SCALE=N the launcher's
clock runs N times as fast, its waits N times shorter and its time of day
N times as fast from its start."""

import os
import time
import unittest

from launcher import LOG_LINE, LauncherTest, control

CRASHER = "print('up')\nraise SystemExit(3)\n"
RESTART = "🔁 Kestrel dijalankan ulang dalam %d detik"
FAST = "⏩ KESTREL_TIME_SCALE=720: waktu launcher berjalan 720x lebih cepat"


def minute_of_day(line):
    match = LOG_LINE.match(line)
    return int(match.group(1)) * 60 + int(match.group(2))


class TimeScaleTest(LauncherTest):
    def start(self, scale):
        with open(os.path.join(self.dir, "kestrel-launcher.ini"), "w") as f:
            f.write("[kestrel]\nauto_restart=true\n")
        self.write_bot("kestrel.py", CRASHER)
        launcher = self.start_launcher(extra_env={"KESTREL_TIME_SCALE": scale})
        return launcher, self.stream()

    def test_waits_shrink_and_the_time_of_day_runs_fast(self):
        launcher, stream = self.start("720")
        self.assertEqual([line for line in launcher.stdout().splitlines() if "TIME_SCALE" in line],
                         [FAST])
        first = minute_of_day(stream.snapshot()[0])
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        # The waits of a crash loop double from a second to a minute: two
        # minutes of waits, a sixth of a second at 720.
        stream.wait_for_system(lambda ls: RESTART % 60 in ls, "the longest restart wait")
        for seconds in (1, 2, 4, 8, 16, 32):
            self.assertIn(RESTART % seconds, stream.system())
        # An hour of the launcher's time passes in five seconds.
        stream.wait_for(lambda ts: any((minute_of_day(line) - first) % 1440 >= 60
                                       for line in stream.snapshot()),
                        "a line an hour after the first")

    def test_a_bad_scale_is_said_and_time_runs_at_its_pace(self):
        for text in ("0", "3601", "fast"):
            with self.subTest(text=text):
                launcher, stream = self.start(text)
                self.assertIn("❌ KESTREL_TIME_SCALE=%s bukan angka 1 sampai 3600; "
                              "waktu berjalan biasa" % text, launcher.stdout().splitlines())
                self.assertNotIn("⏩", launcher.stdout())
                now = time.localtime()
                self.assertIn(minute_of_day(stream.snapshot()[0]) // 60,
                              (now.tm_hour, (now.tm_hour - 1) % 24))
                self.stop_launcher(launcher)


if __name__ == "__main__":
    unittest.main()
