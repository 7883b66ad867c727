"""Which Python runs the bots: KESTREL_PYTHON, a virtual environment in the
bots' folder, then the search path; and the hint under a missing module."""

import os
import shutil
import unittest

from launcher import (TEST_PYTHON, UNDER_WINE, LauncherTest, control, get_json,
                      python_path_dir, windows_path)

WARNING = "⚠️ "
HINT = "💡 "
# Where a virtual environment keeps its interpreter.
ENV_INTERPRETER = ("Scripts", "python.exe") if UNDER_WINE else ("bin", "python")


def launcher_path(path):
    """A path as the launcher names it: wine's Windows form under wine."""
    return windows_path(path) if UNDER_WINE else path


def quoted(path):
    """`path` quoted as the user's command line needs it."""
    path = launcher_path(path)
    return '"%s"' % path if UNDER_WINE else "'%s'" % path.replace("'", "'\\''")


class PythonChoiceTest(LauncherTest):
    def make_environment(self, name, home=None, interpreter=True):
        """A virtual environment `name` in the bots' folder whose pyvenv.cfg
        names `home` (by default the test interpreter's folder); returns its
        interpreter's path."""
        folder = os.path.join(self.dir, name)
        os.makedirs(os.path.join(folder, ENV_INTERPRETER[0]))
        if home is None:
            home = launcher_path(os.path.dirname(TEST_PYTHON))
        with open(os.path.join(folder, "pyvenv.cfg"), "w") as f:
            f.write("home = %s\ninclude-system-site-packages = false\nversion = 3.11.7\n" % home)
        python = os.path.join(folder, *ENV_INTERPRETER)
        if interpreter:
            if UNDER_WINE:
                shutil.copy(TEST_PYTHON, python)
            else:
                # As venv makes it: a link to the interpreter it came from.
                os.symlink(TEST_PYTHON, python)
        return python

    def chosen(self, launcher):
        """The console's lines before the dashboard's, and the interpreter
        the console, the status and the log name, which must agree."""
        lines = launcher.stdout().splitlines()
        self.assertTrue(lines[-2].startswith("✅ Python: "), lines)
        path = lines[-2][len("✅ Python: "):]
        self.assertEqual(get_json("/api/status")["python"], path)
        texts = self.stream().wait_for(lambda ts: len(ts) >= 2, "the start-up lines")
        self.assertEqual(texts[1], ("System", "Python: " + path))
        return lines[:-2], path

    def test_an_environment_in_the_bots_folder_comes_before_the_search_path(self):
        for name in (".venv", "venv", "env"):
            with self.subTest(folder=name):
                python = self.make_environment(name)
                launcher = self.start_launcher()
                try:
                    warnings, path = self.chosen(launcher)
                    self.assertEqual(warnings, [])
                    # Absolute and as found: the link is not followed, or
                    # Python would not know its environment.
                    self.assertEqual(path, launcher_path(python))
                finally:
                    self.stop_launcher(launcher)
                    shutil.rmtree(os.path.join(self.dir, name))

    @unittest.skipIf(UNDER_WINE, "the stand-in interpreter knows no sys.prefix")
    def test_a_bot_runs_inside_the_environment(self):
        python = self.make_environment(".venv")
        self.write_bot("kestrel.py", "import sys\nprint('prefix', sys.prefix)\n")
        self.start_launcher()
        stream = self.stream()
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        stream.wait_for_text("Kestrel", "prefix " + os.path.dirname(os.path.dirname(python)))

    def test_environments_that_cannot_run_are_passed_over_with_a_reason(self):
        self.make_environment(".venv", interpreter=False)
        gone = "C:\\Users\\Ani\\AppData\\Local\\Programs\\Python\\Python312"
        if not UNDER_WINE:
            gone = "/home/ani/.pyenv/versions/3.12.1/bin"
        self.make_environment("venv", home=gone)
        usable = self.make_environment("env")
        launcher = self.start_launcher()
        warnings, path = self.chosen(launcher)
        self.assertEqual(path, launcher_path(usable))
        self.assertEqual(len(warnings), 2, warnings)
        first, second = warnings
        self.assertTrue(first.startswith(WARNING), first)
        self.assertIn(launcher_path(os.path.join(self.dir, ".venv")), first)
        self.assertTrue(second.startswith(WARNING), second)
        self.assertIn(launcher_path(os.path.join(self.dir, "venv")), second)
        self.assertIn("komputer lain", second)
        self.assertIn(gone, second)
        # The dashboard shows them too, after the start-up lines.
        texts = self.stream().wait_for(lambda ts: len(ts) >= 4, "the warnings in the log")
        self.assertEqual(texts[2:4], [("System", first), ("System", second)])

    def test_kestrel_python_wins_over_all_and_a_missing_one_is_passed_over(self):
        self.make_environment(".venv")
        own = python_path_dir(os.path.join(self.dir, "own python"))
        own_python = os.path.join(own, os.listdir(own)[0])
        cases = [
            # (KESTREL_PYTHON, the interpreter chosen, the path the warning names)
            (launcher_path(own_python), own_python, None),
            # Relative, as the user of that system would write it.
            (os.path.relpath(own_python, self.dir).replace("/", "\\" if UNDER_WINE else "/"),
             own_python, None),
            (launcher_path(os.path.join(self.dir, "no such python")),
             os.path.join(self.dir, ".venv", *ENV_INTERPRETER),
             os.path.join(self.dir, "no such python")),
        ]
        for value, expected, missing in cases:
            with self.subTest(KESTREL_PYTHON=value):
                launcher = self.start_launcher(extra_env={"KESTREL_PYTHON": value})
                try:
                    warnings, path = self.chosen(launcher)
                    self.assertEqual(path, launcher_path(expected))
                    if missing:
                        self.assertEqual(len(warnings), 1, warnings)
                        self.assertTrue(warnings[0].startswith(WARNING + "KESTREL_PYTHON"))
                        self.assertIn(launcher_path(missing), warnings[0])
                    else:
                        self.assertEqual(warnings, [])
                finally:
                    self.stop_launcher(launcher)


class ModuleHintTest(LauncherTest):
    def hints(self, texts):
        return [t for s, t in texts if s == "System" and t.startswith(HINT)]

    def run_bot(self, lines):
        """Runs Kestrel printing `lines` to standard error; the log's texts
        of that run, once it has ended."""
        self.runs = getattr(self, "runs", 0) + 1
        stream = self.stream()
        self.write_bot("kestrel.py", "import sys\n" + "".join(
            "print(%r, file=sys.stderr)\n" % line for line in lines))
        self.assertEqual(control("start", "kestrel"), "Kestrel started")
        texts = stream.wait_for(
            lambda ts: ts.count(("System", "⚠️ Kestrel telah berhenti")) == self.runs and
            sum(t.startswith("🚀 Kestrel STARTED") for s, t in ts) == self.runs, "the run's end")
        starts = [i for i, (s, t) in enumerate(texts) if t.startswith("🚀 Kestrel STARTED")]
        self.streams.remove(stream)
        stream.close()
        return texts[starts[-1]:]

    def test_one_hint_per_run_and_module_with_the_command_to_type(self):
        self.start_launcher()
        python = quoted(get_json("/api/status")["python"])
        error = "ModuleNotFoundError: No module named 'telegram.ext'"
        cases = [
            (False, python + " -m pip install python-telegram-bot"),
            (True, python + " -m pip install -r requirements.txt"),
        ]
        for requirements, command in cases:
            with self.subTest(requirements=requirements):
                if requirements:
                    with open(os.path.join(self.dir, "requirements.txt"), "w") as f:
                        f.write("python-telegram-bot\n")
                texts = self.run_bot(["Traceback (most recent call last):", error, error])
                hints = self.hints(texts)
                self.assertEqual(len(hints), 1, hints)
                self.assertIn("'telegram'", hints[0])
                self.assertTrue(hints[0].endswith(command), hints[0])
                # Right after the line that says it, in the bot's own order.
                self.assertEqual(texts[texts.index(("Kestrel", error)) + 1], ("System", hints[0]))
                self.assertEqual(texts.count(("Kestrel", error)), 2, "the bot's lines unchanged")

    def test_a_name_from_the_output_never_reaches_a_command(self):
        self.start_launcher()
        hostile = ["ModuleNotFoundError: No module named 'x & calc'",
                   "ModuleNotFoundError: No module named \"it's'; rm -rf ~; '\"",
                   "ModuleNotFoundError: No module named 'a\" & del /q *.* & \"'"]
        hints = self.hints(self.run_bot(hostile))
        self.assertEqual(len(hints), 3, hints)
        for hint in hints:
            for word in ("calc", "rm -rf", "del /q", "pip"):
                self.assertNotIn(word, hint)

    @unittest.skipIf(UNDER_WINE, "the stand-in interpreter imports nothing")
    def test_a_real_import_of_a_missing_module(self):
        self.start_launcher()
        python = get_json("/api/status")["python"]
        self.write_bot("kestrel.py", "import kestrel_no_such_module\n")
        stream = self.stream()
        control("start", "kestrel")
        hints = self.hints(stream.wait_for_text("System", "⚠️ Kestrel telah berhenti"))
        self.assertEqual(len(hints), 1, hints)
        self.assertTrue(hints[0].endswith(quoted(python) + " -m pip install kestrel_no_such_module"),
                        hints[0])


if __name__ == "__main__":
    unittest.main()
