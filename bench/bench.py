"""Benchmarks of the launcher's Linux build on this machine, each figure
measured side by side with its reference and printed as a table.

Run through bench/run.sh, which builds a release binary and the tools. With
BASELINE_LAUNCHER set, every figure is measured for that build too, right
before the same figure of LAUNCHER, and the table shows both.
"""

import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
import launcher as harness  # noqa: E402
from launcher import PORT, EventStream, Launcher, port_is_open, request, wait_until  # noqa: E402
from fake_bot_api import FakeTelegram  # noqa: E402

LAUNCHER = os.environ["LAUNCHER"]
BASELINE = os.environ.get("BASELINE_LAUNCHER", "")
TOOLS = os.environ["BENCH_TOOLS"]
PYTHON = os.path.realpath(sys.executable)
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))
TICK = os.sysconf("SC_CLK_TCK")

BOT_LINES = 500_000
LOUD_BOT = """import sys, time
start = time.perf_counter()
line = 'x' * 59
for _ in range(%d):
    print(line)
with open('bot_seconds', 'w') as f:
    f.write(repr(time.perf_counter() - start))
""" % BOT_LINES
CLOCK_BOT = """import time
end = time.monotonic() + %s
while time.monotonic() < end:
    print('T=%%d' %% time.clock_gettime_ns(time.CLOCK_REALTIME))
    time.sleep(0.002)
print('END')
"""
SLEEPER = "import time\nprint('hello')\ntime.sleep(600)\n"
# Ends at once on Ctrl+C, as a bot that has nothing to save does.
POLITE_BOT = ("import sys, time\ntry:\n    print('hello')\n    time.sleep(600)\n"
              "except KeyboardInterrupt:\n    sys.exit(0)\n")

rows = []
build = "this build"


def use(name, program):
    """Measures `program` from now on, naming its rows `name`."""
    global LAUNCHER, build
    LAUNCHER = harness.LAUNCHER = program
    build = name


def row(figure, measured, reference, ratio, target, ok):
    rows.append((build, figure, measured, reference, ratio, target, "yes" if ok else "NO"))
    print("  %-10s %-18s %s | ref %s | %s | target %s -> %s" % rows[-1], flush=True)


class Folder:
    """A working folder with a PATH folder whose `python` is `interpreter`."""

    def __init__(self, interpreter=PYTHON):
        self.dir = tempfile.mkdtemp(prefix="kestrel-bench-")
        self.bin = os.path.join(self.dir, ".bin")
        os.makedirs(self.bin)
        os.symlink(interpreter, os.path.join(self.bin, "python"))

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def start(self, extra_env=None):
        launcher = Launcher(self.dir, [self.bin], extra_env)
        launcher.wait_ready()
        return launcher

    def remove(self):
        shutil.rmtree(self.dir, True)


def backlog():
    """The buffered lines of the activity log: the first chunk of the body of
    a fresh /api/logs reply."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as sock:
        sock.sendall(b"GET /api/logs HTTP/1.1\r\nHost: localhost:8080\r\n\r\n")

        def more():
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("the launcher closed the stream")
            return chunk
        data = b""
        while b"\r\n\r\n" not in data or b"\r\n" not in data.split(b"\r\n\r\n", 1)[1]:
            data += more()
        size_line, body = data.split(b"\r\n\r\n", 1)[1].split(b"\r\n", 1)
        size = int(size_line, 16)
        while len(body) < size:
            body += more()
    events = body[:size].decode("utf-8").split("\n\n")
    return [event[len("data: "):] for event in events if event.startswith("data: ")]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def rss_anon_mib(pid):
    """The process's own memory: its heap and stacks, without the code of
    the program and the libraries it maps."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) / 1024
    return 0.0


def control(action, bot):
    return json.loads(request("GET", "/api/%s?bot=%s" % (action, bot))[2])["message"]


def running(bot="kestrel"):
    return json.loads(request("GET", "/api/status")[2])[bot]


def tool(*args, **kwargs):
    return subprocess.Popen([os.path.join(TOOLS, "sse_client")] + [str(a) for a in args],
                            stdout=subprocess.PIPE, text=True, **kwargs)


def connected(process):
    assert process.stdout.readline().strip() == "connected"
    return process


def kill(launcher):
    harness.end_group(launcher.process)
    wait_until(lambda: not port_is_open(), 10, "the port to close")


def run_loud_bot_direct(folder):
    subprocess.run("%s -u kestrel.py | cat > /dev/null" % PYTHON, shell=True, cwd=folder.dir,
                   check=True)
    with open(os.path.join(folder.dir, "bot_seconds")) as f:
        return float(f.read())


def keeper_of(launcher_pid):
    """The keeper process the launcher started, if one runs."""
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read()
        except (OSError, ValueError):
            continue
        if parent == launcher_pid and b"--keep-bot" in command:
            return int(entry)
    return None


class KeeperWatch:
    """Follows the keeper of the run being started: its CPU time until it
    ends and its largest private memory (RssAnon)."""

    def __init__(self, launcher_pid):
        self.cpu, self.anon_mib, self.done = 0.0, 0.0, threading.Event()
        self.thread = threading.Thread(target=self._watch, args=(launcher_pid,), daemon=True)
        self.thread.start()

    def _watch(self, launcher_pid):
        keeper = None
        while not self.done.is_set():
            keeper = keeper or keeper_of(launcher_pid)
            if keeper:
                try:
                    self.cpu = cpu_seconds(keeper)
                    self.anon_mib = max(self.anon_mib, rss_anon_mib(keeper))
                except OSError:
                    return
            time.sleep(0.005)

    def stop(self):
        self.done.set()
        self.thread.join()


def run_loud_bot_launched(folder, pid, keeper=None):
    """The bot's seconds and the CPU time of the launcher and its keeper
    together; `keeper`, a list, gets the keeper's largest RssAnon."""
    os.remove(os.path.join(folder.dir, "bot_seconds"))
    before = cpu_seconds(pid)
    watch = KeeperWatch(pid)
    assert control("start", "kestrel") == "Kestrel started"
    wait_until(lambda: os.path.exists(os.path.join(folder.dir, "bot_seconds")) and not running(),
               120, "the loud bot to finish")
    time.sleep(0.2)  # the pumps drain the last bytes
    watch.stop()
    if keeper is not None:
        keeper.append(watch.anon_mib)
    with open(os.path.join(folder.dir, "bot_seconds")) as f:
        return float(f.read()), cpu_seconds(pid) - before + watch.cpu


def loud_bot_folder():
    """A folder of the loud bot, its file cache warm, ready for
    run_loud_bot_launched."""
    folder = Folder()
    folder.write("kestrel.py", LOUD_BOT)
    run_loud_bot_direct(folder)  # warm the file cache
    open(os.path.join(folder.dir, "bot_seconds"), "w").close()
    return folder


def bench_bot_slowdown():
    folder = loud_bot_folder()
    launcher = folder.start()
    pid = launcher.process.pid
    reader = connected(tool("drain", 1, 10_000, "x"))
    direct, launched, cpu, stalled_runs, status_ms, keeper = [], [], [], [], [], []
    # Interleaved: direct, through the launcher, and through the launcher
    # with a second dashboard that connects and never reads.
    for _ in range(REPEATS):
        direct.append(run_loud_bot_direct(folder))
        seconds, used = run_loud_bot_launched(folder, pid, keeper)
        launched.append(seconds)
        cpu.append(used)
        staller = connected(tool("stall", 10_000))
        seconds, _ = run_loud_bot_launched(folder, pid)
        stalled_runs.append(seconds)
        began = time.perf_counter()
        request("GET", "/api/status", timeout=5)
        status_ms.append((time.perf_counter() - began) * 1000)
        staller.kill()
        staller.wait()
    reader.kill()
    kill(launcher)
    folder.remove()

    ref = statistics.median(direct)
    ratio = statistics.median(launched) / ref
    row("Bot slowdown", "%.3f s" % statistics.median(launched), "%.3f s" % ref,
        "%.3f" % ratio, "<= 1.03", ratio <= 1.03)
    used = statistics.median(cpu)
    row("Capture cost", "%.3f s CPU" % used, "supervisord ~2 s, PM2 ~3.5 s", "-", "<= 0.15 s",
        used <= 0.15)
    anon = max(keeper)
    if anon > 0:
        row("Keeper memory", "%.2f MiB RssAnon" % anon, "-", "-", "<= 1 MiB", anon <= 1)
    stalled_ratio = statistics.median(stalled_runs) / statistics.median(launched)
    row("Stalled dashboard", "%.3f s; status %.1f ms" % (statistics.median(stalled_runs),
                                                          max(status_ms)),
        "%.3f s" % statistics.median(launched), "%.3f" % stalled_ratio, "<= 1.03; answered",
        stalled_ratio <= 1.03 and max(status_ms) < 1000)


def bench_pump_capacity():
    lines = 5_000_000
    folder = Folder(os.path.join(TOOLS, "fast_printer"))
    launcher = folder.start()
    reader = connected(tool("drain", 1, 10_000, "line"))
    direct, launched = [], []
    for run in range(REPEATS):
        folder.write("kestrel.py", "%d run%d\n" % (lines, run))
        began = time.perf_counter()
        subprocess.run("%s -u kestrel.py | cat > /dev/null" % os.path.join(TOOLS, "fast_printer"),
                       shell=True, cwd=folder.dir, check=True)
        direct.append(lines / (time.perf_counter() - began))
        began = time.perf_counter()
        assert control("start", "kestrel") == "Kestrel started"
        while running():
            time.sleep(0.005)
        # The last pipe-full may still be on its way into the log when the
        # child is gone, and a stream that is behind drops a burst, so each
        # look is a fresh connection's backlog.
        wait_until(lambda: any(line.endswith("] DONE run%d" % run) for line in backlog()),
                   30, "DONE in the log", interval=0.001)
        elapsed = time.perf_counter() - began
        launched.append(lines / elapsed)
    reader.kill()
    kill(launcher)
    folder.remove()
    rate = statistics.median(launched)
    ref = statistics.median(direct)
    row("Pump capacity", "%.2f M lines/s" % (rate / 1e6), "%.2f M lines/s" % (ref / 1e6),
        "%.2f" % (rate / ref), ">= 3 M lines/s", rate >= 3e6)


def latency_run(folder, seconds, extra_env=None):
    """One launched run, one direct run and one through `cat`: (count, p50, p99, max) each.

    `cat` in the middle is the least any process between the bot and its
    reader costs: one more wake-up per line, on this virtual machine at times
    a wake-up of the other CPU, which the host may leave waiting for
    milliseconds."""
    def piped(middle):
        return [float(v) for v in subprocess.run(
            "%s -u kestrel.py | %s%s pipe-latency" % (PYTHON, middle, os.path.join(TOOLS, "sse_client")),
            shell=True, cwd=folder.dir, check=True, capture_output=True, text=True).stdout.split()]
    direct = piped("")
    relayed = piped("cat | ")
    launcher = folder.start(extra_env)
    client = connected(tool("latency", seconds + 10))
    control("start", "kestrel")
    out = client.communicate()[0].split()
    kill(launcher)
    return [float(v) for v in out], direct, relayed


def bench_latency():
    seconds = 10
    folder = Folder()
    folder.write("kestrel.py", CLOCK_BOT % seconds)
    runs = [latency_run(folder, seconds) for _ in range(REPEATS)]
    folder.remove()
    median = lambda which, field: statistics.median(run[which][field] for run in runs)
    count, p50, p99, worst = (median(0, field) for field in range(4))
    worst_of_all = max(run[0][3] for run in runs)
    row("Delivery latency", "p50 %.3f, p99 %.3f, max %.3f ms (%d lines; worst of all runs %.3f)"
        % (p50, p99, worst, count, worst_of_all),
        "direct p99 %.3f, max %.3f ms; through cat p99 %.3f, max %.3f ms"
        % (median(1, 2), median(1, 3), median(2, 2), median(2, 3)),
        "%.1f" % (p99 / max(median(1, 2), 1e-9)),
        "p99 <= 0.5, max <= 5 ms", p99 <= 0.5 and worst <= 5 and count > 4000)


FILES_OFF = {"KESTREL_LOG_LIMIT_MB": "0"}


def bench_log_files():
    """The daily log files on, beside the same launcher with them off."""
    if build == "baseline":
        return  # a build without log files has nothing to compare
    folder = loud_bot_folder()
    direct, seconds, cpu = [], {"on": [], "off": [], "stalled": []}, {"on": [], "off": []}
    stall = os.path.join(folder.dir, "logs", time.strftime("%Y-%m-%d") + ".log")
    for _ in range(REPEATS):
        direct.append(run_loud_bot_direct(folder))
        for mode, env in [("off", FILES_OFF), ("on", None), ("stalled", None)]:
            shutil.rmtree(os.path.join(folder.dir, "logs"), True)
            if mode == "stalled":
                # A writer that opens today's file waits for ever, as on a
                # stuck drive.
                os.makedirs(os.path.dirname(stall))
                os.mkfifo(stall)
            launcher = folder.start(env)
            used_seconds, used_cpu = run_loud_bot_launched(folder, launcher.process.pid)
            seconds[mode].append(used_seconds)
            if mode in cpu:
                cpu[mode].append(used_cpu)
            kill(launcher)
    shutil.rmtree(os.path.join(folder.dir, "logs"), True)
    ref = statistics.median(direct)
    on, off = statistics.median(seconds["on"]) / ref, statistics.median(seconds["off"]) / ref
    row("Files: slowdown", "%.3f" % on, "files off %.3f" % off, "%.3f" % (on / off), "<= 1.03",
        on <= 1.03)
    used_on, used_off = statistics.median(cpu["on"]), statistics.median(cpu["off"])
    row("Files: capture", "%.3f s CPU" % used_on, "files off %.3f s CPU" % used_off, "-",
        "<= 0.15 s", used_on <= 0.15)
    stalled = statistics.median(seconds["stalled"]) / ref
    row("Stalled disk", "%.3f" % stalled, "direct %.3f s" % ref, "-", "<= 1.03", stalled <= 1.03)

    latency_seconds = 10
    folder.write("kestrel.py", CLOCK_BOT % latency_seconds)
    runs = {"on": [], "off": []}
    for _ in range(REPEATS):
        for mode, env in [("off", FILES_OFF), ("on", None)]:
            runs[mode].append(latency_run(folder, latency_seconds, env)[0])
    folder.remove()
    median = lambda mode, field: statistics.median(run[field] for run in runs[mode])
    p99, worst = median("on", 2), median("on", 3)
    row("Files: latency", "p99 %.3f, max %.3f ms" % (p99, worst),
        "files off p99 %.3f, max %.3f ms" % (median("off", 2), median("off", 3)), "-",
        "p99 <= 0.5, max <= 5 ms", p99 <= 0.5 and worst <= 5)


WATCHED = "[kestrel]\nsilence_minutes=1440\n"


def bench_silence_watch():
    """The loud bot's capture with its silence watch on, beside the same
    launcher with it off, runs interleaved."""
    folder = loud_bot_folder()
    options = os.path.join(folder.dir, "kestrel-launcher.ini")
    seconds, cpu = {"on": [], "off": []}, {"on": [], "off": []}
    for _ in range(REPEATS):
        for mode in ("off", "on"):
            if mode == "on":
                folder.write("kestrel-launcher.ini", WATCHED)
            elif os.path.exists(options):
                os.remove(options)
            launcher = folder.start()
            used_seconds, used_cpu = run_loud_bot_launched(folder, launcher.process.pid)
            seconds[mode].append(used_seconds)
            cpu[mode].append(used_cpu)
            kill(launcher)
    folder.remove()
    on, off = statistics.median(cpu["on"]), statistics.median(cpu["off"])
    row("Silence watch: capture", "%.3f s CPU" % on, "watch off %.3f s CPU" % off,
        "%.2f" % (on / off), "<= 0.15 s; ratio <= 1.10", on <= 0.15 and on / off <= 1.10)
    on, off = statistics.median(seconds["on"]), statistics.median(seconds["off"])
    row("Silence watch: bot", "%.3f s" % on, "watch off %.3f s" % off, "%.3f" % (on / off),
        "<= 1.03", on / off <= 1.03)


USAGE_MINUTE = {"KESTREL_USAGE_MINUTE_SECONDS": "1"}


def write_week_of_usage(folder):
    """Usage files of the last 8 days, a sample of both bots a minute and an
    event an hour, as a week of running leaves them."""
    logs = os.path.join(folder.dir, "logs")
    os.makedirs(logs, exist_ok=True)
    now = int(time.time()) // 60 * 60
    files = {}
    for t in range(now - 7 * 86400, now, 60):
        day = time.strftime("%Y-%m-%d", time.localtime(t))
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t))
        lines = files.setdefault(day, [
            "time,unix_time,bot,kind,running,memory_bytes,cpu_percent,lines,exit_code,signal,text"])
        for bot, name in (("kestrel", "Kestrel"), ("osprey", "Osprey")):
            lines.append("%s,%d,%s,sample,1,%d,0.70,%d,,," % (stamp, t, bot, 47185920 + t % 4096 * 4096,
                                                            t % 17))
            if t % 3600 == 0:
                lines.append("%s,%d,%s,started,,,,,,,\U0001F680 %s STARTED (PID: %d)"
                             % (stamp, t, bot, name, t % 30000))
    for day, lines in files.items():
        with open(os.path.join(logs, day + ".usage"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


def bench_usage():
    """The usage history: capture with the lines counted beside the build
    before, which counts none, runs interleaved; and both builds idle with a
    week of usage files in their folder, which this one keeps in memory."""
    if not BASELINE:
        print("  (the usage rows need --baseline: the build before counts no lines)")
        return
    builds = (("baseline", BASELINE), ("this build", os.environ["LAUNCHER"]))
    folder = loud_bot_folder()
    seconds, cpu = {name: [] for name, _ in builds}, {name: [] for name, _ in builds}
    counted = []
    for _ in range(REPEATS):
        for name, program in builds:
            use(name, program)
            launcher = folder.start(USAGE_MINUTE)
            used_seconds, used_cpu = run_loud_bot_launched(folder, launcher.process.pid)
            seconds[name].append(used_seconds)
            cpu[name].append(used_cpu)
            if name == "this build":
                # Every line is counted once, in the minutes that follow.
                wait_until(lambda: sum(json.loads(request(
                    "GET", "/api/usage?bot=kestrel&hours=1")[2])["lines"]) >= BOT_LINES, 10,
                    "the lines in the samples")
                time.sleep(1.5)
                counted.append(sum(json.loads(request(
                    "GET", "/api/usage?bot=kestrel&hours=1")[2])["lines"]))
            kill(launcher)
            shutil.rmtree(os.path.join(folder.dir, "logs"), True)
    folder.remove()
    use("this build", os.environ["LAUNCHER"])
    on, off = statistics.median(cpu["this build"]), statistics.median(cpu["baseline"])
    row("Usage: capture", "%.3f s CPU, %s lines counted" % (on, "/".join(map(str, set(counted)))),
        "no lines counted %.3f s CPU" % off, "%.2f" % (on / off),
        "ratio <= 1.10; every line once", on / off <= 1.10 and counted == [BOT_LINES] * REPEATS)
    on, off = statistics.median(seconds["this build"]), statistics.median(seconds["baseline"])
    row("Usage: bot", "%.3f s" % on, "no lines counted %.3f s" % off, "%.3f" % (on / off),
        "<= 1.03", on / off <= 1.03)

    folder = Folder()
    folder.write("kestrel.py", SLEEPER)
    folder.write("telegram_osprey.py", SLEEPER)
    write_week_of_usage(folder)
    rss, idle = {name: [] for name, _ in builds}, {name: [] for name, _ in builds}
    kept = 0
    for repeat in range(REPEATS):
        for name, program in builds:
            use(name, program)
            launcher = folder.start()
            pid = launcher.process.pid
            control("start", "kestrel")
            control("start", "osprey")
            time.sleep(2)
            rss[name].append(rss_mib(pid))
            if name == "this build":
                kept = len(json.loads(request("GET", "/api/usage?bot=kestrel&hours=168")[2])["t"])
            if repeat == 0:
                before = cpu_seconds(pid)
                time.sleep(60)
                idle[name].append(cpu_seconds(pid) - before)
            kill(launcher)
    folder.remove()
    use("this build", os.environ["LAUNCHER"])
    on, off = statistics.median(rss["this build"]), statistics.median(rss["baseline"])
    # The oldest minutes age out of the week while the bench runs.
    row("Usage: idle memory", "%.2f MiB, %d minutes of a week kept" % (on, kept),
        "build before %.2f MiB" % off, "%+.2f MiB" % (on - off), "+<= 1 MiB",
        on - off <= 1 and kept >= 7 * 1440 - 60)
    row("Usage: idle CPU", "%.2f s in 60 s" % idle["this build"][0],
        "build before %.2f s in 60 s" % idle["baseline"][0], "-", "unchanged",
        idle["this build"][0] <= idle["baseline"][0] + 0.01)


def first_line_direct(folder):
    began = time.perf_counter()
    child = subprocess.Popen([PYTHON, "-u", "kestrel.py"], cwd=folder.dir, stdout=subprocess.PIPE)
    child.stdout.readline()
    elapsed = time.perf_counter() - began
    child.kill()
    child.wait()
    return elapsed * 1000


def bench_start_stop():
    folder = Folder()
    folder.write("kestrel.py", SLEEPER)
    # The Stop measured here is the forced one, as it always was; the Stop
    # that asks first has rows of its own (bench_stop_to_end).
    folder.write("kestrel-launcher.ini", "[kestrel]\nstop_timeout=0\n")
    launcher = folder.start()
    stream = EventStream()
    direct, starts, stops = [], [], []
    for _ in range(max(REPEATS, 20)):
        direct.append(first_line_direct(folder))
        seen = len(stream.snapshot())
        began = time.perf_counter()
        control("start", "kestrel")
        wait_until(lambda: any(l.endswith("[Kestrel] hello") for l in stream.snapshot()[seen:]),
                   10, "the first line", interval=0.0002)
        starts.append((time.perf_counter() - began) * 1000)
        pid = int(stream.snapshot()[seen].split("PID: ")[1].rstrip(")"))
        began = time.perf_counter()
        control("stop", "kestrel")
        while True:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] in "ZX":
                        break
            except OSError:
                break
        stops.append((time.perf_counter() - began) * 1000)
        wait_until(lambda: not running(), 10)
    stream.close()
    kill(launcher)
    folder.remove()
    # The interpreter's own start-up drifts by several milliseconds over a
    # run; each launched start is compared with the direct start just before.
    start, ref, stop = statistics.median(starts), statistics.median(direct), statistics.median(stops)
    extra = statistics.median(s - d for s, d in zip(starts, direct))
    row("Start", "%.1f ms" % start, "%.1f ms direct" % ref, "%+.1f ms (paired)" % extra,
        "<= +3 ms", extra <= 3)
    row("Stop", "%.2f ms" % stop, "-", "-", "<= 5 ms", stop <= 5)


def sigint_to_exit_direct(folder):
    """A bot run directly, asked with SIGINT once it has printed: how long it
    takes to end."""
    child = subprocess.Popen([PYTHON, "-u", "kestrel.py"], cwd=folder.dir, stdout=subprocess.PIPE)
    child.stdout.readline()
    began = time.perf_counter()
    child.send_signal(signal.SIGINT)
    child.wait()
    return (time.perf_counter() - began) * 1000


def bench_stop_to_end():
    """A Stop, from the request to the end line on a dashboard's stream, of a
    bot that ends at once on Ctrl+C, beside the forced Stop (timeout 0) of
    the same bot and the bot's own end when it is sent SIGINT directly: the
    Stop that asks first should cost what the forced one costs, plus what
    the bot itself needs to end."""
    folder = Folder()
    folder.write("kestrel.py", POLITE_BOT)
    direct, stops = [], {"asked": [], "forced": []}
    for _ in range(max(REPEATS, 10)):
        direct.append(sigint_to_exit_direct(folder))
        for kind, options in (("asked", ""), ("forced", "[kestrel]\nstop_timeout=0\n")):
            folder.write("kestrel-launcher.ini", options)
            launcher = folder.start()
            stream = EventStream()
            control("start", "kestrel")
            wait_until(lambda: any(l.endswith("[Kestrel] hello") for l in stream.snapshot()),
                       10, "the first line")
            seen = len(stream.snapshot())
            began = time.perf_counter()
            control("stop", "kestrel")
            wait_until(lambda: any(l.endswith("⚠️ Kestrel telah berhenti")
                                   for l in stream.snapshot()[seen:]),
                       15, "the end line", interval=0.0002)
            stops[kind].append((time.perf_counter() - began) * 1000)
            stream.close()
            kill(launcher)
    folder.remove()
    asked, forced = statistics.median(stops["asked"]), statistics.median(stops["forced"])
    own = statistics.median(direct)
    extra = statistics.median(a - d - f for a, d, f in zip(stops["asked"], direct,
                                                             stops["forced"]))
    row("Stop to end line", "%.1f ms" % asked,
        "forced (timeout 0) %.1f ms; the bot's own end %.1f ms" % (forced, own),
        "%+.1f ms (paired)" % extra, "<= forced + own end + 2 ms", extra <= 2)


def bench_idle_memory_and_cpu():
    folder = Folder()
    folder.write("kestrel.py", SLEEPER)
    folder.write("telegram_osprey.py", SLEEPER)
    launcher = folder.start()
    pid = launcher.process.pid
    reader = connected(tool("drain", 1, 10_000, "x"))
    control("start", "kestrel")
    control("start", "osprey")
    time.sleep(2)
    rss = rss_mib(pid)
    row("Idle memory", "%.2f MiB" % rss, "supervisord 32 MB, PM2 57 MB", "-", "<= 4 MiB",
        rss <= 4)
    before = cpu_seconds(pid)
    time.sleep(60)
    used = cpu_seconds(pid) - before
    row("Idle CPU", "%.2f s in 60 s" % used, "-", "-", "0", used == 0)
    reader.kill()
    kill(launcher)
    folder.remove()


def bench_many_dashboards():
    streams, seconds = 1000, 10
    folder = Folder()
    folder.write("kestrel.py", "import time\nfor n in range(%d):\n    print('MARK %%d' %% n)\n"
                 "    time.sleep(0.01)\ntime.sleep(600)\n" % (seconds * 100))
    launcher = folder.start()
    pid = launcher.process.pid
    idle_rss = rss_mib(pid)
    clients = connected(tool("drain", streams, seconds + 8, "MARK"))
    control("start", "kestrel")
    time.sleep(2)
    p99 = wrk_p99("/api/status")
    # The details sample the bots' process trees, at most once a second.
    details_p99 = wrk_p99("/api/bots") if build == "this build" else None
    rss = rss_mib(pid)
    low, high = map(int, clients.communicate()[0].split())
    kill(launcher)
    folder.remove()
    lines = seconds * 100
    row("Many dashboards", "RSS %.1f MiB; every stream %d..%d of %d lines; status p99 %s ms"
        % (rss, low, high, lines, p99), "idle RSS %.1f MiB" % idle_rss, "-",
        "all lines; RSS <= 48 MiB; p99 <= 5 ms",
        low == lines and rss <= 48 and p99 is not None and p99 <= 5)
    if details_p99 is not None:
        row("Details, 1000 dashboards", "/api/bots p99 %s ms" % details_p99,
            "/api/status p99 %s ms" % p99, "-", "p99 <= 5 ms", details_p99 <= 5)


def bench_stalled_dashboards():
    """A bot printing 1 MiB lines, and ten dashboards that never read: the
    launcher's own memory while they stall, and once they have gone, beside
    its memory with the same bot and no dashboard."""
    clients, settle, stall = 10, 3, 10
    # Beyond this the build is not bounded; the bot is stopped there rather
    # than let it take the machine.
    give_up_mib = 512
    folder = Folder()
    folder.write("kestrel.py", "import time\nline = 'x' * (1024 * 1024)\nwhile True:\n"
                 "    print(line)\n    time.sleep(0.02)\n")
    launcher = folder.start()
    pid = launcher.process.pid

    def median_over(seconds):
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            samples.append(rss_anon_mib(pid))
            time.sleep(0.1)
        return statistics.median(samples)

    control("start", "kestrel")
    time.sleep(settle)
    idle = median_over(2)
    sockets = []
    for _ in range(clients):
        sock = socket.create_connection(("127.0.0.1", PORT))
        sock.sendall(b"GET /api/logs HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % PORT)
        sockets.append(sock)
    peak = 0.0
    end = time.monotonic() + stall
    while time.monotonic() < end and peak <= give_up_mib:
        peak = max(peak, rss_anon_mib(pid))
        time.sleep(0.05)
    gave_up = peak > give_up_mib
    if gave_up:
        control("stop", "kestrel")
    for sock in sockets:
        sock.close()
    time.sleep(settle)
    after = median_over(2)
    kill(launcher)
    folder.remove()
    row("Stalled memory", "private %s%.1f MiB with %d stalled; %.1f MiB after they went"
        % ("over " if gave_up else "", peak, clients, after),
        "%.1f MiB with no dashboard" % idle, "-", "< 32 MiB; after <= +2 MiB",
        not gave_up and peak < 32 and after <= idle + 2)


def wrk_p99(target):
    """The 99th percentile of `target`'s latency in ms under 10 connections
    for 5 s."""
    wrk = subprocess.run(["wrk", "-t1", "-c10", "-d5s", "--latency",
                          "http://localhost:8080" + target], capture_output=True, text=True)
    for line in wrk.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "99%":
            value = parts[1]
            return float(value[:-2]) if value.endswith("ms") else (
                float(value[:-2]) / 1000 if value.endswith("us") else float(value[:-1]) * 1000)
    return None


TREE_BOT = """import subprocess, sys, time
for n in range(50):
    subprocess.Popen(['sleep', '600'])
print('ready', flush=True)
time.sleep(600)
"""


def bench_details():
    folder = Folder()
    folder.write("tree.py", TREE_BOT)
    bot = subprocess.Popen([PYTHON, "tree.py"], cwd=folder.dir, stdout=subprocess.PIPE,
                           text=True, start_new_session=True)
    assert bot.stdout.readline().strip() == "ready"
    out = subprocess.run([os.path.join(TOOLS, "tree_sample"), str(bot.pid), "200"],
                         capture_output=True, text=True, check=True).stdout.split()
    os.killpg(bot.pid, signal.SIGKILL)
    bot.wait()
    folder.remove()
    median, worst, processes = float(out[0]) / 1000, float(out[1]) / 1000, int(out[2])
    system = len(os.listdir("/proc"))
    row("Tree sample", "%.2f ms (worst %.2f) for %d processes" % (median, worst, processes),
        "%d entries in /proc" % system, "-", "<= 5 ms", median <= 5 and processes == 51)


RESTARTING_BOT = "import time\nprint('END %d' % time.clock_gettime_ns(time.CLOCK_REALTIME))\n"


def restart_schedule(seconds):
    """How many starts a bot that ends at once gets in `seconds`: its first,
    then one after each wait of 1, 2, 4 ... capped at 60 s."""
    starts, elapsed, wait = 1, 0, 1
    while elapsed + wait <= seconds:
        elapsed += wait
        starts += 1
        wait = min(wait * 2, 60)
    return starts


def bench_restarts():
    folder = Folder()
    folder.write("kestrel.py", RESTARTING_BOT)
    folder.write("kestrel-launcher.ini", "[kestrel]\nauto_restart=true\n")
    launcher = folder.start()
    pid = launcher.process.pid
    stream = EventStream()
    extra = []
    for _ in range(REPEATS):
        seen = len(stream.snapshot())
        control("start", "kestrel")
        # The start by hand ends at once; its restart is planned 1 s later.
        wait_until(lambda: sum("Kestrel STARTED" in l for l in stream.snapshot()[seen:]) >= 2,
                   10, "the restart", interval=0.0002)
        restarted_at = time.time_ns()
        lines = stream.snapshot()[seen:]
        ended_at = int([l for l in lines if "[Kestrel] END " in l][0].rsplit(" ", 1)[1])
        extra.append((restarted_at - ended_at) / 1e6 - 1000)
        wait_until(lambda: any("dalam 2 detik" in l for l in stream.snapshot()[seen:]), 10)
        control("stop", "kestrel")
    worst = max(extra)
    row("Restart", "%.1f ms beyond the wait (worst %.1f)" % (statistics.median(extra), worst),
        "the planned 1 s", "-", "<= 50 ms", statistics.median(extra) <= 50)

    # Waiting for a restart: the fifth wait is 16 s.
    seen = len(stream.snapshot())
    control("start", "kestrel")
    wait_until(lambda: any("dalam 16 detik" in l for l in stream.snapshot()[seen:]), 30)
    before = cpu_seconds(pid)
    time.sleep(14)
    used = cpu_seconds(pid) - before
    control("stop", "kestrel")
    row("Restart wait CPU", "%.2f s in 14 s" % used, "-", "-", "0", used == 0)
    stream.close()
    kill(launcher)
    folder.remove()

    seconds = 600
    folder = Folder()
    out = subprocess.run([os.path.join(TOOLS, "restart_simulation"), PYTHON, folder.dir,
                          str(seconds)], capture_output=True, text=True, check=True).stdout
    folder.remove()
    figures = {line.split()[0]: [int(v) for v in line.split()[1:]] for line in out.splitlines()}
    starts, expected = figures["starts"][0], restart_schedule(seconds)
    (rss_first, rss_last), (threads_first, threads_last) = figures["rss_kib"], figures["threads"]
    row("Restarts, 10 min", "%d starts; RSS %d -> %d KiB; threads %d -> %d"
        % (starts, rss_first, rss_last, threads_first, threads_last),
        "%d by the schedule" % expected, "-", "starts as planned; RSS +<= 256 KiB; threads flat",
        starts == expected and rss_last - rss_first <= 256 and threads_last == threads_first)


def bench_control():
    """Control from the phone against a stand-in Bot API on loopback that
    holds each long poll as long as Telegram would (50 s)."""
    token, user = "424242:bench-control", {"id": 7001, "first_name": "Ana"}
    fake = FakeTelegram({token: "bench_ctl_bot"}, hold=50)
    folder = Folder()
    folder.write("kestrel.py", SLEEPER)
    folder.write("telegram_osprey.py", SLEEPER)
    folder.write("kestrel-launcher.ini",
                 "[telegram_control]\nbot_token=%s\nusers=%d\non=true\n" % (token, user["id"]))
    launcher = folder.start({"KESTREL_TELEGRAM_API": fake.url})
    pid = launcher.process.pid
    # The first poll skips what waits; what is written once the long poll
    # is under way is answered.
    wait_until(lambda: any(p.get("timeout") for p in fake.sent("getUpdates")), 10,
               "the first long poll")
    # A plain round trip to the same stand-in: what any answer costs at least.
    trips = []
    for _ in range(20):
        began = time.monotonic()
        connection = http.client.HTTPConnection("127.0.0.1", int(fake.url.rsplit(":", 1)[1]))
        connection.request("POST", "/bot%s/getMe" % token, body=b"{}")
        connection.getresponse().read()
        connection.close()
        trips.append((time.monotonic() - began) * 1000)
    answers = []
    for _ in range(20):
        sent = len(fake.answered)
        update = fake.write(user, "/status")
        wait_until(lambda: len(fake.answered) > sent, 10, "the answer")
        answers.append((fake.answered[sent] - fake.delivered[update]) * 1000)
        time.sleep(0.05)
    answer, trip = statistics.median(answers), statistics.median(trips)
    row("Control answer", "%.1f ms (worst %.1f) from delivery to reply" % (answer, max(answers)),
        "getMe round trip %.1f ms" % trip, "-", "<= 50 ms", answer <= 50)
    control("start", "kestrel")
    control("start", "osprey")
    time.sleep(2)
    on = rss_mib(pid), rss_anon_mib(pid)
    before = cpu_seconds(pid)
    time.sleep(60)
    used = cpu_seconds(pid) - before
    row("Control idle CPU", "%.2f s in 60 s" % used, "-", "-", "<= 0.05 s", used <= 0.05)
    kill(launcher)
    # The same launcher with control off, for the memory's reference, once a
    # test alert has loaded libcurl (and the heap its TLS library keeps).
    folder.write("kestrel-launcher.ini", "")
    folder.write("settings.ini", "BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=%d\n" % (token, user["id"]))
    launcher = folder.start({"KESTREL_TELEGRAM_API": fake.url})
    assert request("POST", "/api/alerts/test", body=b"")[0] == 200
    control("start", "kestrel")
    control("start", "osprey")
    time.sleep(2)
    off = rss_mib(pid := launcher.process.pid), rss_anon_mib(pid)
    row("Control idle memory", "RSS %.2f MiB, own %.2f MiB" % on,
        "control off, a test alert sent: RSS %.2f MiB, own %.2f MiB" % off, "-",
        "own memory +<= 0.5 MiB", on[1] - off[1] <= 0.5)
    kill(launcher)
    fake.close()
    folder.remove()


def bench_startup():
    times = []
    for _ in range(max(REPEATS, 10)):
        folder = tempfile.mkdtemp(prefix="kestrel-bench-")
        began = time.perf_counter()
        child = subprocess.Popen([LAUNCHER], cwd=folder, env={"PATH": ""},
                                 stdout=subprocess.DEVNULL, start_new_session=True)
        while not port_is_open():
            pass
        times.append((time.perf_counter() - began) * 1000)
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        wait_until(lambda: not port_is_open(), 10)
        shutil.rmtree(folder, True)
    median = statistics.median(times)
    row("Start-up", "%.1f ms" % median, "-", "-", "<= 20 ms", median <= 20)


def main():
    assert not port_is_open(), "port 8080 is taken"
    only = sys.argv[1:]
    for name, bench in [("startup", bench_startup), ("slowdown", bench_bot_slowdown),
                        ("pump", bench_pump_capacity), ("latency", bench_latency),
                        ("startstop", bench_start_stop), ("stopend", bench_stop_to_end),
                        ("idle", bench_idle_memory_and_cpu),
                        ("many", bench_many_dashboards), ("stalled", bench_stalled_dashboards),
                        ("files", bench_log_files),
                        ("restarts", bench_restarts), ("details", bench_details),
                        ("control", bench_control), ("silence", bench_silence_watch),
                        ("usage", bench_usage)]:
        if not only or name in only:
            print("%s ..." % name, flush=True)
            # A baseline from before the restarts, the details, control, the
            # silence watch, the Stop that asks first and the usage history
            # has nothing to measure there.
            if BASELINE and name not in ("restarts", "details", "control", "silence",
                                         "stopend", "usage"):
                use("baseline", BASELINE)
                bench()
            use("this build", os.environ["LAUNCHER"])
            bench()
    header = ("Build", "Figure", "Measured", "Reference", "Ratio", "Target", "Met")
    table = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    table += ["| " + " | ".join(r) + " |" for r in rows]
    print()
    print("Measured %s on %s (%d cores), median of %d runs" % (
        time.strftime("%Y-%m-%d"), socket.gethostname(), os.cpu_count(), REPEATS))
    print("\n".join(table))
    return 0 if all(r[6] == "yes" for r in rows if r[0] == "this build") else 1


if __name__ == "__main__":
    sys.exit(main())
