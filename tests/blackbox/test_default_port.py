"""The dashboard's port: 8080, the only one users see, whatever KESTREL_PORT
says unless it names a port. The other files run with KESTREL_PORT, each on
a port of its own; this one runs without it, on 8080 itself."""

import unittest

from launcher import PORT, LauncherTest, get_json

REFUSED = "❌ KESTREL_PORT=%s bukan nomor port; port tetap 8080"


class DefaultPortTest(LauncherTest):
    def setUp(self):
        super().setUp()
        self.assertEqual(PORT, 8080, "this file checks the default port: run it without KESTREL_PORT")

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
