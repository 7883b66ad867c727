"""The dashboard's port: 8080, the only one users see, whatever KESTREL_PORT
says unless it names a port. The other files run with KESTREL_PORT, each on
a port of its own; this one runs without it, on 8080 itself."""

import fcntl
import os
import tempfile
import unittest

from launcher import PORT, LauncherTest, get_json

REFUSED = "❌ KESTREL_PORT=%s bukan nomor port; port tetap 8080"


class DefaultPortTest(LauncherTest):
    def setUp(self):
        self.assertEqual(PORT, 8080, "this file checks the default port: run it without KESTREL_PORT")
        # One at a time on the machine, also across test commands run side
        # by side in two clones, whose ctest locks do not see each other.
        lock = open(os.path.join(tempfile.gettempdir(), "kestrel-test-port-8080.lock"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        super().setUp()

    def test_8080_when_unset_or_not_a_port(self):
        cases = [(None, []), ("", []), ("0", [REFUSED % "0"]), ("65536", [REFUSED % "65536"]),
                 ("80 80", [REFUSED % "80 80"])]
        for value, said in cases:
            with self.subTest(KESTREL_PORT=value):
                launcher = self.start_launcher(
                    extra_env={} if value is None else {"KESTREL_PORT": value})
                lines = launcher.stdout().splitlines()
                self.assertEqual([l for l in lines if "KESTREL_PORT" in l], said)
                self.assertIn("🌐 Dashboard: http://localhost:8080", lines)
                # Served on 8080, under that port's name.
                self.assertIn("kestrel", get_json("/api/status"))
                self.stop_launcher(launcher)


if __name__ == "__main__":
    unittest.main()
