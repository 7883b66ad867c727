"""Starts the built launcher in a temporary folder and talks to it over HTTP.

The launcher under test is named by the environment: LAUNCHER is the program,
LAUNCHER_WRAPPER an optional program to run it with (wine for the Windows
build), TEST_PYTHON the interpreter that test bots run with. KESTREL_PORT,
which the launchers inherit, is the port they listen on (8080 when unset), so
that test files can run side by side, each on a port of its own.
"""

import contextlib
import fcntl
import http.client
import json
import os
import pty
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import uuid

PORT = int(os.environ.get("KESTREL_PORT") or 8080)
# The launcher's own names, as a Host header and as the dashboard's origin
# write them.
HOST = "localhost:%d" % PORT
ADDRESS = "http://" + HOST
# The Host line of a request written byte by byte.
HOST_HEADER = b"Host: " + HOST.encode() + b"\r\n"
LAUNCHER = os.environ.get("LAUNCHER", "")
WRAPPER = os.environ.get("LAUNCHER_WRAPPER", "")
TEST_PYTHON = os.environ.get("TEST_PYTHON", sys.executable)
# The Windows stand-ins for py.exe and the Microsoft Store's python.exe alias.
TEST_PY_LAUNCHER = os.environ.get("TEST_PY_LAUNCHER", "")
TEST_STORE_STUB = os.environ.get("TEST_STORE_STUB", "")
# Under wine: starts a program with Ctrl+C ignored, as `start /b` does.
TEST_CTRL_C_IGNORED = os.environ.get("TEST_CTRL_C_IGNORED", "")
# A name for the working folder inside the temporary one, as users name
# theirs; by default the temporary folder itself.
TEST_FOLDER = os.environ.get("KESTREL_TEST_FOLDER", "")
# Variables that change how Python writes its output. A machine that sets
# them (CI images often set PYTHONUNBUFFERED) would hide what the launcher
# itself must ask of the bots, so the launcher never inherits them from the
# test run; a test sets them where it means to.
PYTHON_OUTPUT_VARIABLES = ("PYTHONUNBUFFERED", "PYTHONIOENCODING", "PYTHONUTF8")
UNDER_WINE = WRAPPER == "wine"
# A launcher built with a sanitizer runs several times slower, and its
# keepers with it: on a busy machine a bot's end can take it longer than 10 s.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
# Wine takes a while to start a program the first time.
START_TIMEOUT = 60 if UNDER_WINE else 30 if SANITIZED else 10
LINE_TIMEOUT = 30 if UNDER_WINE or SANITIZED else 10

# How Windows says that Ctrl+C ended a process (the exit status CPython
# gives a KeyboardInterrupt nobody caught), as the launcher shows the code.
STATUS_CONTROL_C_EXIT = 0xC000013A - (1 << 32)

# The System line of every successful save.
SAVED = "✅ Settings disimpan & .env diperbarui"

LOG_LINE = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\] \[(System|Kestrel|Osprey)\] (.*)$", re.S)


def port_is_open():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=0.2):
            return True
    except OSError:
        return False


def wait_until(predicate, timeout=LINE_TIMEOUT, message="condition", interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + message)


def windows_path(path):
    """A Linux path as wine names it; a Windows path stays as it is."""
    if re.match(r"^[A-Za-z]:\\", path):
        return path
    return "Z:" + path.replace("/", "\\")


def wine_local_app_data():
    """Wine's LOCALAPPDATA, which it sets itself whatever the environment
    says, as (Windows path, Linux path)."""
    env = {k: v for k, v in os.environ.items() if k != "LOCALAPPDATA"}
    windows = subprocess.run(["wine", "cmd", "/c", "echo %LOCALAPPDATA%"], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
    linux = subprocess.run(["winepath", "-u", windows], env=env, check=True,
                           capture_output=True, text=True).stdout.strip()
    return windows, linux


@contextlib.contextmanager
def wine_prefix_lock(name):
    """Holds the lock `name` of wine's prefix while a test changes the prefix
    itself, which every test file that runs under wine at the same time
    shares."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    with open(os.path.join(prefix, ".kestrel-test-%s.lock" % name), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def python_path_dir(folder, with_python=True):
    """A folder for PATH holding only a `python` that runs TEST_PYTHON."""
    os.makedirs(folder, exist_ok=True)
    if with_python and not os.listdir(folder):
        if UNDER_WINE:
            shutil.copy(TEST_PYTHON, os.path.join(folder, "python.exe"))
        else:
            os.symlink(TEST_PYTHON, os.path.join(folder, "python"))
    return folder


def launcher_environment(path_dirs=None, extra_env=None):
    """The environment a launcher under test runs in: `path_dirs` as its PATH."""
    env = {k: v for k, v in os.environ.items() if k not in PYTHON_OUTPUT_VARIABLES}
    env["PATH"] = os.pathsep.join(path_dirs) if path_dirs is not None else ""
    if UNDER_WINE:
        # Wine needs its own folders on the Linux PATH; the bots' PATH is
        # the Windows one.
        env["PATH"] = "/usr/bin:/bin"
        env["WINEPATH"] = ";".join(windows_path(d) for d in (path_dirs or []))
        env["WINEDEBUG"] = "-all"
        # The launcher opens the dashboard in a browser; under test, no. Nor
        # does a shortcut it saves go into Linux desktop menus.
        env["WINEDLLOVERRIDES"] = "winebrowser.exe,winemenubuilder.exe=d"
    env.update(extra_env or {})
    return env


# Every program under test, and every process it starts, carries a mark of
# its own in its environment. Bots lead process groups of their own (under
# wine, sessions of their own, where the wine server starts them), so that
# ending a launcher's group no longer reaches them: the mark finds them all.
MARK = "KESTREL_TEST_LAUNCHER"


def start_marked(command, env, **kwargs):
    """Starts `command` in a session of its own with a new mark, which the
    returned process keeps as `mark`."""
    mark = uuid.uuid4().hex
    process = subprocess.Popen(command, env=dict(env, **{MARK: mark}), start_new_session=True,
                               **kwargs)
    process.mark = mark
    return process


def process_state(pid):
    """The state letter of process `pid` (Z: ended, waiting to be reaped),
    its name, and its environment; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        with open("/proc/%d/environ" % pid, "rb") as f:
            environ = f.read().split(b"\0")
    except OSError:
        return None
    return stat[stat.rindex(")") + 2], stat[stat.index("(") + 1:stat.rindex(")")], environ


def running(pid):
    """Whether `pid` runs, by its state alone: a process that is ending may
    no longer show its environment while it still runs."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


# Processes that wine starts for the first program that needs them, with
# that program's environment, and shares with every program of the prefix
# from then on: the wine server, and the desktop's explorer.exe, which a
# launcher under test may be the one to start. Ending them with that program
# would end them under the launchers of the tests beside it.
WINE_SHARED = ("wineserver", "explorer.exe")


def marked_processes(mark):
    """The processes that carry `mark` and run, but those wine shares
    between programs."""
    entry = ("%s=%s" % (MARK, mark)).encode()
    found = []
    for pid in (int(entry) for entry in os.listdir("/proc") if entry.isdigit()):
        state = process_state(pid)
        if (state and state[0] not in "ZX" and entry in state[2] and
                not state[1].startswith(WINE_SHARED)):
            found.append(pid)
    return found


def end_group(process):
    """Ends a program that start_marked started, first, so that it starts
    nothing more, then every process that carries its mark; and reaps it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()
    # A process being killed may no longer show its environment: each one
    # found is followed until it has ended.
    found = set()

    def all_ended():
        found.update(marked_processes(process.mark))
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return not any(running(pid) for pid in found)
    wait_until(all_ended, LINE_TIMEOUT, "the processes it started to end")


class Launcher:
    """One launcher process in `workdir`, marked so that the bots it starts
    end with it (end_group)."""

    def __init__(self, workdir, path_dirs=None, extra_env=None, user=None, ignore_sigint=False):
        self.workdir = workdir
        env = launcher_environment(path_dirs, extra_env)
        command = ([WRAPPER] if WRAPPER else []) + [LAUNCHER]
        if ignore_sigint and UNDER_WINE:
            # Windows' own form of it, which the SIGINT of wine's process
            # below does not give.
            command = [WRAPPER, TEST_CTRL_C_IGNORED, windows_path(LAUNCHER)]
        if user:
            # Run by root as another user, in that user's group alone.
            account = pwd.getpwnam(user)
            command = [shutil.which("setpriv"), "--reuid=%d" % account.pw_uid,
                       "--regid=%d" % account.pw_gid, "--clear-groups"] + command
        self.stdout_path = os.path.join(workdir, ".launcher-stdout")
        self.stderr_path = os.path.join(workdir, ".launcher-stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # A shell starting a program in the background (`launcher &`)
            # starts it with Ctrl+C ignored.
            ignoring = (lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignore_sigint else None
            self.process = start_marked(command, env, cwd=workdir, stdout=out, stderr=err,
                                        stdin=subprocess.DEVNULL, preexec_fn=ignoring)

    def wait_ready(self):
        wait_until(lambda: port_is_open() or self.process.poll() is not None,
                   START_TIMEOUT, "the launcher to listen")
        if self.process.poll() is not None:
            raise AssertionError("launcher exited early with status %s: %s%s" %
                                 (self.process.returncode, self.stderr(), self.stdout()))
        return self

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def kill(self):
        """Ends the launcher and its bots; fails when the launcher had already
        died (a crash, or a sanitizer stopping it)."""
        died = self.process.poll()
        end_group(self.process)
        wait_until(lambda: not port_is_open(), START_TIMEOUT, "port %d to close" % PORT)
        if died is not None:
            raise AssertionError("the launcher died with status %s: %s" % (died, self.stderr()))


class HeldAtItsError:
    """A launcher whose standard error is a pipe that is already full, so
    that it stops at the one line it writes there when it cannot serve, and
    stays alive until release(): long enough to show what it does, or does
    not do, after finding the port taken."""

    def __init__(self, workdir, path_dirs=None, extra_env=None):
        self.error_pipe, write_end = os.pipe()
        os.set_blocking(write_end, False)
        try:
            for size in (65536, 4096, 1):
                while True:
                    os.write(write_end, b"x" * size)
        except BlockingIOError:
            pass
        # Blocking again, so that the launcher's write waits instead of
        # failing.
        os.set_blocking(write_end, True)
        command = ([WRAPPER] if WRAPPER else []) + [LAUNCHER]
        self.stdout_path = os.path.join(workdir, ".held-launcher-stdout")
        with open(self.stdout_path, "wb") as out:
            self.process = start_marked(command, launcher_environment(path_dirs, extra_env),
                                        cwd=workdir, stdout=out, stderr=write_end,
                                        stdin=subprocess.DEVNULL)
        os.close(write_end)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_until_held(self, settle=1.5):
        """Waits for the dashboard line, which comes just before it tries
        the port, then a while longer: it must then still be alive."""
        wait_until(lambda: "🌐 Dashboard" in self.stdout() or self.process.poll() is not None,
                   START_TIMEOUT, "the second launcher's dashboard line")
        time.sleep(settle)
        assert self.process.poll() is None, "the second launcher was not held at its error"

    def release(self):
        """Lets it write its error and exit; returns its status and error."""
        error = b""
        while True:
            chunk = os.read(self.error_pipe, 65536)
            if not chunk:  # it has exited: nothing holds the pipe any more
                break
            error += chunk
        code = self.process.wait(timeout=START_TIMEOUT)
        os.close(self.error_pipe)
        return code, error.lstrip(b"x").decode("utf-8", "replace")

    def close(self):
        end_group(self.process)


class ConsoleWindow:
    """A program run under wine on a pseudo-terminal of its own. Wine makes
    the terminal a console that belongs to that program alone, as Windows
    does for a program started from Explorer; a program it starts shares it,
    as in a command prompt's window. Output is read all along, so the program
    never blocks on a full terminal."""

    def __init__(self, workdir, command, env):
        self.master, slave = pty.openpty()
        # Wide enough that no line of the launcher's wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 200, 0, 0))
        try:
            self.process = start_marked(command, env, cwd=workdir, stdin=slave, stdout=slave,
                                        stderr=slave)
        finally:
            os.close(slave)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # every program on the terminal has ended
                return
            if not chunk:
                return
            with self.lock:
                self.output += chunk

    def lines(self):
        """The text shown, line by line. Wine's console draws a blank by
        moving the cursor forward, and redraws the cursor around every
        character; only the text is kept."""
        with self.lock:
            raw = self.output.decode("utf-8", "replace")
        text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), raw)
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")
        return text.split("\n")

    def wait_for_line(self, line, timeout=START_TIMEOUT):
        wait_until(lambda: line in self.lines() or self.process.poll() is not None, timeout,
                   repr(line))
        return line in self.lines()

    def wait_until_reading(self, timeout=START_TIMEOUT):
        """Waits until wine's console has put the terminal in raw mode. A key
        typed before that passes through the terminal's own line editing,
        which turns Enter into a line feed that the console does not take for
        Enter."""
        wait_until(lambda: not termios.tcgetattr(self.master)[3] & termios.ICANON, timeout,
                   "the console to read the keyboard")

    def wait_for_exit(self, timeout=START_TIMEOUT):
        """The exit status, once the program has ended and all it wrote is read."""
        code = self.process.wait(timeout=timeout)
        self.reader.join(LINE_TIMEOUT)
        return code

    def press_enter(self):
        os.write(self.master, b"\r")

    def close(self):
        end_group(self.process)
        self.reader.join(LINE_TIMEOUT)
        os.close(self.master)


def request(method, target, body=None, headers=None, host=HOST, timeout=30):
    """One request; returns (status, headers dict with lower-case names, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    all_headers = {"Host": host} if host is not None else {}
    all_headers.update(headers or {})
    connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
    for name, value in all_headers.items():
        connection.putheader(name, value)
    data = body.encode() if isinstance(body, str) else body
    if data is not None:
        connection.putheader("Content-Length", str(len(data)))
    connection.endheaders(data)
    response = connection.getresponse()
    content = response.read()
    result = (response.status, {k.lower(): v for k, v in response.getheaders()}, content)
    connection.close()
    return result


def read_until_closed(sock):
    """All that `sock` receives until the server closes it; a timeout of the
    socket's own is an error, not an end."""
    answer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return answer
        answer += chunk


def raw_exchange(data, timeout=10):
    """Sends raw bytes and returns all the server answers until it closes or
    goes quiet. The server may close before taking the whole request."""
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    try:
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        answer = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            answer += chunk
        return answer
    finally:
        sock.close()


def get_json(target):
    status, headers, body = request("GET", target)
    assert status == 200, (status, body)
    return json.loads(body)


def control(action, selector, method="GET"):
    """Starts or stops the bots `selector` names; the reply's message."""
    status, headers, body = request(method, "/api/%s?bot=%s" % (action, selector))
    assert status == 200, (status, body)
    assert headers["content-type"] == "text/plain; charset=utf-8", headers
    return json.loads(body)["message"]


class EventStream:
    """A client of /api/logs that collects the event lines in the background.
    With reading=False it takes the reply's headers and then nothing more
    until resume()."""

    def __init__(self, headers=None, reading=True):
        self.connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=None)
        self.connection.putrequest("GET", "/api/logs", skip_host=True, skip_accept_encoding=True)
        self.connection.putheader("Host", HOST)
        for name, value in (headers or {}).items():
            self.connection.putheader(name, value)
        self.connection.endheaders()
        # http.client lets go of the socket once the reply is under way.
        self.sock = self.connection.sock
        self.response = self.connection.getresponse()
        self.headers = {k.lower(): v for k, v in self.response.getheaders()}
        self.lines = []
        self.lock = threading.Lock()
        self.raw_ok = True
        # Set once the launcher has closed the stream, or the connection ended.
        self.ended = threading.Event()
        if reading:
            self.resume()

    def resume(self):
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            self._read_events()
        finally:
            self.ended.set()

    def _read_events(self):
        try:
            while True:
                field = self.response.readline()
                if not field:
                    return
                if not field.startswith(b"data: "):
                    if field != b"\n":
                        self.raw_ok = False
                    continue
                text = field[6:]
                if text.endswith(b"\n"):
                    text = text[:-1]
                blank = self.response.readline()
                if blank != b"\n":
                    self.raw_ok = False
                with self.lock:
                    self.lines.append(text.decode("utf-8"))
        except Exception:  # the connection ended: the stream is over
            return

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def texts(self):
        """The events as (source, text) pairs."""
        out = []
        for line in self.snapshot():
            match = LOG_LINE.match(line)
            assert match, "malformed log line: %r" % line
            out.append((match.group(4), match.group(5)))
        return out

    def system(self):
        """The texts of the System lines."""
        return [text for source, text in self.texts() if source == "System"]

    def wait_for_system(self, predicate, message, timeout=LINE_TIMEOUT):
        """Waits until `predicate` holds for the System lines, and returns
        them."""
        wait_until(lambda: predicate(self.system()), timeout, message)
        return self.system()

    def wait_for(self, predicate, message="an event", timeout=LINE_TIMEOUT):
        wait_until(lambda: predicate(self.texts()), timeout, message)
        return self.texts()

    def wait_for_text(self, source, text, timeout=LINE_TIMEOUT):
        return self.wait_for(lambda ts: (source, text) in ts, "%s %r" % (source, text), timeout)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.connection.close()


class LauncherTest(unittest.TestCase):
    """Each test gets a fresh folder; setUp starts nothing by itself."""

    def setUp(self):
        if not LAUNCHER:
            self.skipTest("LAUNCHER is not set")
        # Another launcher would answer in place of the one under test.
        wait_until(lambda: not port_is_open(), 5, "port %d to be free" % PORT)
        self.dir = tempfile.mkdtemp(prefix="kestrel-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        if TEST_FOLDER:
            self.dir = os.path.join(self.dir, TEST_FOLDER)
            os.mkdir(self.dir)
        self.launchers = []
        self.streams = []
        self.addCleanup(self._stop_launchers)
        self.addCleanup(self._close_streams)

    def _close_streams(self):
        for stream in self.streams:
            stream.close()

    def _stop_launchers(self):
        for launcher in self.launchers:
            launcher.kill()

    def start_launcher(self, with_python=True, path_dirs=None, extra_env=None, wait=True,
                       user=None, ignore_sigint=False):
        if path_dirs is None:
            path_dirs = [python_path_dir(os.path.join(self.dir, ".bin"), with_python)]
        launcher = Launcher(self.dir, path_dirs, extra_env, user, ignore_sigint)
        self.launchers.append(launcher)
        return launcher.wait_ready() if wait else launcher

    def stop_launcher(self, launcher):
        """Ends one launcher of this test, and the streams open now, before the
        test goes on without them."""
        self._close_streams()
        self.streams = []
        self.launchers.remove(launcher)
        launcher.kill()

    def held_in_another_folder(self, files, extra_env=None):
        """A second launcher, in a folder of its own that holds `files` (name:
        text or bytes), which finds the port taken and is held at its error:
        returns its folder and the HeldAtItsError."""
        other = os.path.join(self.dir, "other folder")
        os.mkdir(other)
        for name, content in files.items():
            with open(os.path.join(other, name), "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        second = HeldAtItsError(other, [python_path_dir(os.path.join(other, ".bin"))], extra_env)
        self.addCleanup(second.close)
        return other, second

    def stream(self, headers=None, reading=True):
        stream = EventStream(headers, reading)
        self.streams.append(stream)
        return stream

    def write_bot(self, name, source):
        with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
            f.write(source)
