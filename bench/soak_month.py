"""Soak of a month in an hour: the launcher at KESTREL_TIME_SCALE=720 (a
day in two minutes), both bots under chaos that this script controls and
records, a stand-in Bot API that goes down, limits and refuses, a phone that
pairs and commands, dashboards that come and go, and the launcher itself
killed twice and taken over. Invariants are checked all along; each is a
line of the report, and the soak fails when one breaks.

    bench/soak_month.sh [--seconds S] [--samples FILE.csv] [--picture FILE.svg]

One hour of the computer's (a simulated month) unless told otherwise; the
test command runs it for two minutes (a simulated day with its midnight).
"""

import argparse
import collections
import json
import os
import random
import re
import signal
import socket
import statistics
import sys
import threading
import time

os.environ.setdefault("BENCH_TOOLS", "")
import bench  # noqa: E402
from bench import cpu_seconds, rss_anon_mib  # noqa: E402
from fake_bot_api import FakeTelegram  # noqa: E402
from launcher import (LOG_LINE, PORT, Launcher, end_group, get_json, marked_processes,  # noqa: E402
                      port_is_open, request, wait_until)

SCALE = 720
DAY = 86400 / SCALE  # the computer's seconds in a simulated day
MINUTE = 60 / SCALE
CONTROL_TOKEN = "424242:CTL-soak-token"
BOTS_TOKEN = "777001:BOTS-soak-token"
CHAT = -1009
ANA = {"id": 7001, "first_name": "Ana", "username": "ana"}
MEMORY_LIMIT_MIB = 32
MEMORY_FLAT_MIB = 1.0
GROWTH_THREADS = 4
GROWTH_FILES = 8
# Of one core at the computer's pace: what the launcher does by the clock
# alone (a usage sample a minute, the silence watch) comes 720 times as
# often here, so the share measured is divided by the scale.
IDLE_CPU_LIMIT = 0.0005

# The bots. Each numbers its lines per process and writes how far it got to
# a ledger after each burst, so that what reached the day's files can be
# counted against what was printed.
COMMON = r"""
import json, os, random, sys, time
NAME = os.path.basename(__file__).split('.')[0]
# Process ids come round again within a month (the system may give out no
# more than 32768): a process is its id and a random number.
RUN = os.getpid() * 1000000 + random.randrange(1000000)
n = 0
def say(text):
    global n
    print('SEQ %s %d %d %s' % (NAME, RUN, n, text))
    n += 1
def ledger():
    sys.stdout.flush()
    with open('ledger-%s.txt' % NAME, 'a') as f:
        f.write('%d %d\n' % (RUN, n))
def command():
    try:
        with open('%s.cmd' % NAME) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {'id': 0}
"""

KESTREL = COMMON + r"""
import signal, subprocess
try:
    with open('crashloop') as f:
        left = int(f.read() or 0)
except (OSError, ValueError):
    left = 0
if left > 0:
    with open('crashloop', 'w') as f:
        f.write(str(left - 1))
    say('quick end'); ledger()
    sys.exit(3)
done = command()['id']
say('up'); ledger()
beat = time.monotonic()
while True:
    time.sleep(0.02)
    c = command()
    if c['id'] != done:
        done = c['id']
        what = c['do']
        if what == 'exit':
            say('ending with %d' % c['code']); ledger()
            os._exit(c['code'])
        elif what == 'flood':
            for _ in range(10000):
                say('flood')
            ledger()
        elif what == 'bigline':
            sys.stdout.write('x' * (1 << 20) + '\n'); sys.stdout.flush()
        elif what == 'badutf8':
            sys.stdout.flush()
            os.write(1, b'bad \xff\xfe \xc3( utf-8\n')
        elif what == 'helper':
            subprocess.Popen([sys.executable, 'helper.py'])
            say('helper started'); ledger()
            os._exit(4)
        elif what == 'ignore_int':
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            say('ignoring ctrl+c'); ledger()
    if time.monotonic() - beat > float(os.environ.get('SOAK_HOUR', '5')):
        beat = time.monotonic()
        say('hourly'); ledger()
"""

OSPREY = COMMON + r"""
minute = float(os.environ.get('SOAK_MINUTE', '0.0833'))
while True:
    if not os.path.exists('osprey.silent'):
        say('minute'); ledger()
    time.sleep(minute)
"""

HELPER = "import time\ntime.sleep(%f)\n"

OPTIONS = ("[kestrel]\nauto_restart=true\nauto_start=true\n"
           "[osprey]\nauto_restart=true\nauto_start=true\nsilence_minutes=60\n"
           "restart_when_silent=true\n"
           "[launcher]\ntelegram_alerts=true\n"
           "[telegram_control]\nbot_token=%s\nusers=\non=true\n" % CONTROL_TOKEN)

RESTART = re.compile(r"^🔁 (Kestrel|Osprey) dijalankan ulang dalam (\d+) detik$")
STARTED = re.compile(r"^🚀 (Kestrel|Osprey) STARTED \(PID: (\d+)\)$")
ENDED = re.compile(r"^⚠️ (Kestrel|Osprey) telah berhenti$")
SILENT = re.compile(r"^⏰ Osprey tidak mencetak apa pun selama \d+ menit$")
AGAIN = re.compile(r"^✅ Osprey mencetak lagi setelah \d+ menit diam$")
SEQ = re.compile(r"^\[\d\d:\d\d:\d\d\] \[(Kestrel|Osprey)\] SEQ (\w+) (\d+) (\d+) ")


class Invariants:
    """Each invariant a line of the report: held, or broken with the first
    few ways it broke."""

    def __init__(self):
        self.lock = threading.Lock()
        self.checks = collections.OrderedDict()

    def declare(self, name):
        self.checks.setdefault(name, [0, []])

    def check(self, name, ok, detail=""):
        with self.lock:
            entry = self.checks.setdefault(name, [0, []])
            entry[0] += 1
            if not ok and len(entry[1]) < 5:
                entry[1].append(detail)

    def note(self, name, detail):
        self.check(name, False, detail)

    def report(self):
        lines, failed = [], False
        for name, (count, broken) in self.checks.items():
            failed |= bool(broken)
            lines.append("%-4s %s (%d checks)%s" % ("ok" if not broken else "FAIL", name, count,
                                                  "" if not broken else ": " + "; ".join(broken)))
        return lines, failed


class Telegram(FakeTelegram):
    """The Bot API as the soak has it: up, down (no answer at all),
    limiting (429 with retry_after) or refusing the bots' token (401)."""

    def __init__(self):
        super().__init__({CONTROL_TOKEN: "kestrel_soak_bot", BOTS_TOKEN: "bots_bot"}, hold=0.5)
        self.mode = "up"
        self.air = threading.Lock()  # held while the weather is not fair
        self.alerts = collections.defaultdict(list)  # alert text: the real times it came

    def answer_request(self, path, params):
        if self.mode == "down":
            return "close"
        token = path.split("/", 2)[1][3:]
        if self.mode == "429" and path.endswith("/sendMessage"):
            return 429, {"ok": False, "error_code": 429, "description": "Too Many Requests",
                         "parameters": {"retry_after": 2}}
        if self.mode == "401" and token == BOTS_TOKEN:
            return 401, {"ok": False, "error_code": 401, "description": "Unauthorized"}
        answer = super().answer_request(path, params)
        if path.endswith("/sendMessage") and str(params.get("chat_id")) == str(CHAT) and \
                isinstance(answer, tuple) and answer[0] == 200:
            with self.cond:
                self.alerts[params.get("text")].append(time.monotonic())
        return answer


class Lines:
    """Every line of the launcher's live stream, with the computer's time it
    came; a new stream for each launcher."""

    def __init__(self):
        self.lock = threading.Lock()
        self.lines = []
        self.stream = None

    def follow(self):
        sock = socket.create_connection(("127.0.0.1", PORT))
        sock.sendall(b"GET /api/logs HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % PORT)
        self.stream = sock
        threading.Thread(target=self._read, args=(sock,), daemon=True).start()

    def _read(self, sock):
        buffer = b""
        try:
            while True:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    return
                buffer += chunk
                while b"\n\n" in buffer:
                    event, buffer = buffer.split(b"\n\n", 1)
                    for field in event.split(b"\n"):
                        at = field.find(b"data: ")
                        if at >= 0:
                            text = field[at + 6:].decode("utf-8", "replace")
                            with self.lock:
                                self.lines.append((time.monotonic(), text))
        except OSError:
            return

    def since(self, index):
        with self.lock:
            return self.lines[index:], len(self.lines)


class Soak:
    def __init__(self, seconds, samples_path, limit_mib):
        self.seconds = seconds
        self.samples_path = samples_path
        self.limit = limit_mib << 20
        self.folder = bench.Folder()
        self.logs = os.path.join(self.folder.dir, "logs")
        self.inv = Invariants()
        self.telegram = Telegram()
        self.lines = Lines()
        self.launchers = []
        self.samples = []
        self.origin = int(time.time())
        self.stop_event = threading.Event()
        # When each bot was last asked to stop, while it stays stopped.
        self.asked_stop = {"Kestrel": None, "Osprey": None}
        self.command_id = 0
        self.asked_lock = threading.Lock()
        self.killed_pids = set()
        self.kill_times = []
        self.takeovers = collections.Counter()
        self.chaos_counts = collections.Counter()
        self.silence_windows = []
        for name in ("never two copies of a bot",
                     "every end nobody asked for is restarted within its planned wait",
                     "every asked Stop stays final",
                     "every silence is said once, and its recovery once",
                     "no alert delivered twice",
                     "the phone's commands are answered",
                     "the launcher killed with SIGKILL is taken over by the next",
                     "no line lost between the bots and the day's log files",
                     "a line written twice only where a launcher was killed",
                     "log files within the size limit; only the launcher's own files removed",
                     "usage kept seven days and not more",
                     "private memory under %d MiB all along" % MEMORY_LIMIT_MIB,
                     "memory, threads and open files flat from the first quarter to the last",
                     "idle CPU between events near zero"):
            self.inv.declare(name)
        self.setup()

    # Set-up and the launcher's lives.

    def setup(self):
        f = self.folder
        f.write("kestrel.py", KESTREL)
        f.write("telegram_osprey.py", OSPREY)
        f.write("helper.py", HELPER % (DAY / 4))
        f.write("kestrel-launcher.ini", OPTIONS)
        f.write("settings.ini", "BOT_TOKEN=%s\nNOTIFICATION_CHAT_ID=%d\n" % (BOTS_TOKEN, CHAT))
        os.makedirs(self.logs)
        # Not the launcher's: never removed, whatever the size limit needs.
        with open(os.path.join(self.logs, "notes.txt"), "w") as out:
            out.write("the trader's own notes\n")
        self.env = {"KESTREL_TIME_SCALE": str(SCALE), "KESTREL_TIME_ORIGIN": str(self.origin),
                    "KESTREL_TELEGRAM_API": self.telegram.url,
                    "KESTREL_LOG_LIMIT_MB": str(self.limit >> 20),
                    "SOAK_MINUTE": "%f" % MINUTE, "SOAK_HOUR": "%f" % (DAY / 24)}

    def start_launcher(self):
        launcher = Launcher(self.folder.dir, [self.folder.bin], self.env)
        launcher.wait_ready()
        self.launchers.append(launcher)
        self.lines.follow()
        return launcher

    @property
    def pid(self):
        return self.launchers[-1].process.pid

    def sim_now(self):
        return self.origin + (time.time() - self.origin) * SCALE

    # Watching.

    def bot_copies(self):
        return collections.Counter(script for script, _ in self.bot_processes())

    def bot_pids(self):
        return [pid for _, pid in self.bot_processes()]

    def bot_processes(self):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
                cwd = os.readlink("/proc/%s/cwd" % entry)
                with open("/proc/%s/stat" % entry) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            # A run's keeper names the script too; the bot is the interpreter.
            if cwd != self.folder.dir or state in "ZX" or b"--keep-bot" in argv:
                continue
            for script in (b"kestrel.py", b"telegram_osprey.py"):
                if script in argv:
                    found.append((script.decode(), int(entry)))
        return found

    def sample(self):
        pid = self.pid
        try:
            with open("/proc/%d/status" % pid) as f:
                threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
            files = len(os.listdir("/proc/%d/fd" % pid))
            memory = rss_anon_mib(pid)
            cpu = cpu_seconds(pid)
        except (OSError, AttributeError):
            return
        self.samples.append((time.monotonic() - self.start, self.sim_now(), memory, threads,
                             files, cpu, len(self.launchers)))
        self.inv.check("private memory under %d MiB all along" % MEMORY_LIMIT_MIB,
                       memory < MEMORY_LIMIT_MIB, "%.1f MiB at %.0f s" % (memory, self.samples[-1][0]))

    def watch(self):
        index = 0
        pending = {}  # bot: (real time of the plan, its wait)
        since_start = collections.defaultdict(list)  # Osprey's silences and recoveries in a run
        while not self.stop_event.is_set():
            copies = self.bot_copies()
            self.inv.check("never two copies of a bot", max(copies.values(), default=0) <= 1,
                           str(dict(copies)))
            lines, index = self.lines.since(index)
            for at, line in lines:
                match = LOG_LINE.match(line)
                if not match or match.group(4) != "System":
                    continue
                text = match.group(5)
                if RESTART.match(text):
                    bot, wait = RESTART.match(text).groups()
                    pending[bot] = (at, int(wait))
                elif STARTED.match(text):
                    bot = STARTED.match(text).group(1)
                    with self.asked_lock:
                        asked = self.asked_stop[bot]
                    # A start said before the Stop may arrive just after it.
                    self.inv.check("every asked Stop stays final", asked is None or at < asked + 0.5,
                                   "%s started after an asked Stop" % bot)
                    if bot in pending:
                        planned, wait = pending.pop(bot)
                        # A second of the computer's for the scheduler to
                        # wake and the bot's process to start on a busy
                        # machine: at 720 that is 12 of the launcher's minutes.
                        self.inv.check(
                            "every end nobody asked for is restarted within its planned wait",
                            at - planned <= wait / SCALE + 1.0,
                            "%s after %.2f s for a %d s wait" % (bot, at - planned, wait))
                    if bot == "Osprey":
                        since_start.clear()
                elif ENDED.match(text):
                    bot = ENDED.match(text).group(1)
                    with self.asked_lock:
                        asked = self.asked_stop[bot]
                    if asked is None:
                        pending.setdefault(bot, (at, 60))
                elif SILENT.match(text) or AGAIN.match(text):
                    kind = "silent" if SILENT.match(text) else "again"
                    seq = since_start["run"]
                    last = seq[-1] if seq else "again"
                    self.inv.check("every silence is said once, and its recovery once",
                                   kind != last, "%s twice in a row" % kind)
                    seq.append(kind)
            now = time.monotonic()
            for bot, (planned, wait) in list(pending.items()):
                with self.asked_lock:
                    asked = self.asked_stop[bot]
                if asked is not None:
                    pending.pop(bot)
                elif now - planned > wait / SCALE + 5.0:
                    self.inv.note("every end nobody asked for is restarted within its planned wait",
                                  "%s not started %.1f s after its end" % (bot, now - planned))
                    pending.pop(bot)
            if not self.samples or now - self.start - self.samples[-1][0] >= 2.0:
                self.sample()
            self.stop_event.wait(0.25)

    # Chaos.

    def kestrel_command(self, what, **extra):
        self.chaos_counts["Kestrel: " + what] += 1
        self.command_id += 1
        body = dict(extra, id=self.command_id, do=what)
        path = os.path.join(self.folder.dir, "kestrel.cmd")
        with open(path + ".new", "w") as f:
            json.dump(body, f)
        os.replace(path + ".new", path)

    def ask(self, action, bot):
        with self.asked_lock:
            self.asked_stop[bot.capitalize()] = time.monotonic() if action == "stop" else None
        return bench.control(action, bot)

    KESTREL_CHAOS = ("exit", "crash loop", "flood", "bigline", "badutf8", "helper", "ignore_int")

    def chaos_kestrel(self, rng):
        """Each kind of chaos once, in a shuffled order, so that a simulated
        day sees them all; then one at random, ends most often."""
        if not hasattr(self, "kestrel_plan"):
            self.kestrel_plan = list(self.KESTREL_CHAOS)
            rng.shuffle(self.kestrel_plan)
        if self.kestrel_plan:
            what = self.kestrel_plan.pop()
        else:
            what = rng.choice(("exit", "exit", "exit", "crash loop") + self.KESTREL_CHAOS)
        if what == "exit":
            self.kestrel_command("exit", code=rng.choice([1, 2, 3, 7, 42, 137]))
        elif what == "crash loop":
            with open(os.path.join(self.folder.dir, "crashloop"), "w") as f:
                f.write("5")
            self.kestrel_command("exit", code=9)
            self.chaos_counts["Kestrel: crash loop of five"] += 1
        elif what != "ignore_int":
            self.kestrel_command(what)
        else:
            # Ignores Ctrl+C, then is stopped: forced at its timeout, and
            # started again by the soak.
            self.kestrel_command("ignore_int")
            self.stop_event.wait(0.2)
            self.ask("stop", "kestrel")
            wait_until(lambda: not bench.running("kestrel"), 20, "kestrel to be forced")
            self.stop_event.wait(0.3)
            self.ask("start", "kestrel")

    def osprey_silence(self, rng, hours):
        flag = os.path.join(self.folder.dir, "osprey.silent")
        open(flag, "w").close()
        self.chaos_counts["Osprey silent for hours"] += 1
        begun = time.monotonic()
        self.stop_event.wait(hours * DAY / 24)
        os.remove(flag)
        self.silence_windows.append((begun, time.monotonic()))

    def telegram_weather(self, rng):
        with self.telegram.air:
            self.weather(rng)

    def weather(self, rng):
        roll = rng.random()
        if roll < 0.5:
            self.telegram.mode = "down"
            self.chaos_counts["Bot API down for hours"] += 1
            self.stop_event.wait(rng.uniform(1, 6) * DAY / 24)
        elif roll < 0.85:
            self.telegram.mode = "429"
            self.chaos_counts["Bot API answering 429"] += 1
            self.stop_event.wait(DAY / 24)
        elif not self.chaos_counts["Bot API refusing the token"]:
            self.telegram.mode = "401"
            self.chaos_counts["Bot API refusing the token"] += 1
            self.stop_event.wait(DAY / 48)
        self.telegram.mode = "up"

    def phone(self):
        """Pairs, then asks /status, /log, /stop and /start with their
        confirmations."""
        status, _, reply = request("POST", "/api/control/pair", body=b"{}")
        if status != 200:
            self.inv.note("the phone's commands are answered", "no pairing code: %d" % status)
            return False
        code = json.loads(reply)["code"]
        self.telegram.write(ANA, "/pair " + code)
        return self.replies(1, "pairing")

    def replies(self, count, what):
        try:
            self.telegram.wait_for_sent("sendMessage", count, 30, chat_id=ANA["id"])
            self.inv.check("the phone's commands are answered", True)
            return True
        except AssertionError:
            self.inv.note("the phone's commands are answered", "no answer to " + what)
            return False

    def say(self, text, what):
        """Writes `text` from the phone; answers a question with "Ya"."""
        sent = len(self.telegram.sent("sendMessage", chat_id=ANA["id"]))
        self.telegram.write(ANA, text)
        if not self.replies(sent + 1, what):
            return False
        reply = self.telegram.sent("sendMessage", chat_id=ANA["id"])[sent]
        if "reply_markup" in reply:
            edits = len(self.telegram.sent("editMessageText"))
            self.telegram.press(ANA, reply["reply_markup"]["inline_keyboard"][0][0]["callback_data"],
                                reply.get("message_id", self.telegram.next_message))
            try:
                self.telegram.wait_for_sent("editMessageText", edits + 1, 30)
            except AssertionError:
                self.inv.note("the phone's commands are answered", "no answer to Ya for " + what)
                return False
        return True

    def phone_round(self):
        if not (self.say("/status", "/status") and self.say("/log osprey", "/log")):
            return
        with self.asked_lock:
            self.asked_stop["Osprey"] = time.monotonic()
        if not self.say("/stop osprey", "/stop"):
            return
        try:
            wait_until(lambda: not bench.running("osprey"), 30, "osprey to stop")
        except AssertionError as e:
            self.inv.note("the phone's commands are answered", str(e))
        # An asked Stop stays final for an hour of the launcher's, and more.
        self.stop_event.wait(DAY / 24)
        with self.asked_lock:
            self.asked_stop["Osprey"] = None
        self.say("/start osprey", "/start")
        self.chaos_counts["phone rounds (/status, /log, /stop, /start)"] += 1

    def dashboards(self, rng):
        """Clients that connect, read slowly, stop reading and go."""
        while not self.stop_event.is_set():
            socks = []
            for _ in range(rng.randint(2, 8)):
                try:
                    s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
                    s.sendall(b"GET /api/logs HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % PORT)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    socks.append(s)
                except OSError:
                    pass
            for _ in range(10):
                for s in socks[: len(socks) // 2]:
                    try:
                        s.recv(1024)
                    except OSError:
                        pass
                if self.stop_event.wait(0.3):
                    break
            for s in socks:
                s.close()
            self.chaos_counts["dashboards opened and closed"] += len(socks)

    def settings_and_options(self, rng):
        body = json.dumps({"BOT_TOKEN": BOTS_TOKEN, "NOTIFICATION_CHAT_ID": str(CHAT)}).encode()
        threads = [threading.Thread(target=request, args=("POST", "/api/settings", body))
                   for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        timeout = rng.choice([10, 12, 15])
        request("POST", "/api/options",
                body=json.dumps({"kestrel": {"stopTimeoutSeconds": timeout}}).encode())
        self.chaos_counts["settings saved from two clients"] += 1

    def fill_near_limit(self):
        """Old days of the launcher's own files, until the folder is 1 MiB
        short of its limit."""
        used = sum(os.path.getsize(os.path.join(self.logs, n)) for n in os.listdir(self.logs))
        day = time.gmtime(self.origin - 40 * 86400)
        stamp = time.mktime(day)
        while used < self.limit - (1 << 20):
            name = time.strftime("%Y-%m-%d", time.localtime(stamp)) + ".log"
            size = min(4 << 20, self.limit - (1 << 20) - used)
            with open(os.path.join(self.logs, name), "w") as f:
                line = "[12:00:00] [System] an old day\n"
                f.write(line * (size // len(line) + 1))
            used += os.path.getsize(os.path.join(self.logs, name))
            stamp += 86400

    def kill_and_take_over(self, near_limit):
        name = "the launcher killed with SIGKILL is taken over by the next"
        before = {bot: bench.running(bot) for bot in ("kestrel", "osprey")}
        self.killed_pids.update(self.bot_pids())
        self.kill_times.append(self.sim_now())
        os.kill(self.pid, signal.SIGKILL)
        self.launchers[-1].process.wait()
        wait_until(lambda: not port_is_open(), 10, "the port to close")
        self.chaos_counts["launcher killed with SIGKILL"] += 1
        if near_limit:
            self.fill_near_limit()
            self.chaos_counts["started with the size limit nearly reached"] += 1
        _, first = self.lines.since(0)
        self.start_launcher()
        for bot, was in before.items():
            if not was:
                continue
            try:
                wait_until(lambda: bench.running(bot), 15, bot + " to run again")
                self.inv.check(name, True)
            except AssertionError:
                self.inv.note(name, "%s not running after the take-over" % bot)
        copies = self.bot_copies()
        self.inv.check(name, max(copies.values(), default=0) <= 1, "two copies " + str(copies))
        # What the next launcher did: took over a bot still running, or
        # started it again (a bot whose output pipe went with the launcher
        # ends at its next line).
        lines, _ = self.lines.since(first)
        for _, line in lines:
            for bot in ("Kestrel", "Osprey"):
                if "%s masih berjalan dari launcher sebelumnya" % bot in line:
                    self.takeovers[bot + " taken over running"] += 1
                elif "🚀 %s STARTED" % bot in line:
                    self.takeovers[bot + " started again"] += 1

    def chaos(self):
        rng = random.Random(47)
        end = self.start + self.seconds
        kills = [self.start + self.seconds / 3, self.start + 2 * self.seconds / 3]
        next_kestrel = time.monotonic() + rng.uniform(1, 3) * DAY / 24
        next_silence = time.monotonic() + DAY / 12
        next_weather = time.monotonic() + DAY / 8
        next_phone = time.monotonic() + DAY / 6
        next_settings = time.monotonic() + DAY / 5
        silence = weather = None
        paired = False
        while time.monotonic() < end - 10 and not self.stop_event.is_set():
            now = time.monotonic()
            if kills and now >= kills[0]:
                kills.pop(0)
                self.kill_and_take_over(near_limit=not kills)
            if now >= next_kestrel:
                self.chaos_kestrel(rng)
                next_kestrel = time.monotonic() + rng.uniform(1.5, 4) * DAY / 24
            if now >= next_silence and (silence is None or not silence.is_alive()):
                silence = threading.Thread(target=self.osprey_silence,
                                           args=(rng, rng.uniform(2, 5)), daemon=True)
                silence.start()
                next_silence = time.monotonic() + rng.uniform(8, 20) * DAY / 24
            if now >= next_weather and (weather is None or not weather.is_alive()):
                weather = threading.Thread(target=self.telegram_weather, args=(rng,), daemon=True)
                weather.start()
                next_weather = time.monotonic() + rng.uniform(6, 18) * DAY / 24
            if now >= next_phone and self.telegram.air.acquire(blocking=False):
                try:
                    paired = paired or self.phone()
                    if paired:
                        self.phone_round()
                finally:
                    self.telegram.air.release()
                next_phone = time.monotonic() + rng.uniform(12, 30) * DAY / 24
            if now >= next_settings:
                self.settings_and_options(rng)
                next_settings = time.monotonic() + rng.uniform(6, 14) * DAY / 24
            self.stop_event.wait(0.1)
        self.telegram.mode = "up"

    # The checks at the end.

    def idle_cpu(self):
        """The launcher's CPU share in the quiet windows: Osprey silent and
        no other chaos running, from the samples."""
        shares = []
        for begun, ended in self.silence_windows:
            inside = [s for s in self.samples if begun + 1 <= s[0] + self.start <= ended - 1]
            if len(inside) >= 2 and inside[0][6] == inside[-1][6]:
                shares.append((inside[-1][5] - inside[0][5]) / (inside[-1][0] - inside[0][0]))
        if shares:
            share = statistics.median(shares)
            self.inv.check("idle CPU between events near zero", share / SCALE <= IDLE_CPU_LIMIT,
                           "%.1f %% of a core at %dx, %.4f %% at the computer's pace" % (
                               100 * share, SCALE, 100 * share / SCALE))
            return share
        return None

    def flatness(self):
        name = "memory, threads and open files flat from the first quarter to the last"
        quarter = self.seconds / 4
        first = [s for s in self.samples if s[0] <= quarter and s[6] == 1]
        last = [s for s in self.samples if s[0] >= self.seconds - quarter]
        if not first or not last:
            self.inv.note(name, "too few samples")
            return None
        m1, m2 = statistics.median(s[2] for s in first), statistics.median(s[2] for s in last)
        t1, t2 = max(s[3] for s in first), max(s[3] for s in last)
        f1, f2 = max(s[4] for s in first), max(s[4] for s in last)
        self.inv.check(name, m2 - m1 <= MEMORY_FLAT_MIB, "memory %.1f -> %.1f MiB" % (m1, m2))
        self.inv.check(name, t2 - t1 <= GROWTH_THREADS, "threads %d -> %d" % (t1, t2))
        self.inv.check(name, f2 - f1 <= GROWTH_FILES, "open files %d -> %d" % (f1, f2))
        return (m1, m2, t1, t2, f1, f2)

    def log_files(self):
        name = "log files within the size limit; only the launcher's own files removed"
        names = sorted(os.listdir(self.logs))
        total = sum(os.path.getsize(os.path.join(self.logs, n)) for n in names)
        self.inv.check(name, total <= self.limit, "%.1f MiB in the folder" % (total / 2**20))
        self.inv.check(name, "notes.txt" in names, "notes.txt was removed")
        # The bots are still printing: what the ledgers say was printed is
        # read first, and the files are read until the launcher has written
        # it all, or for a few seconds at most.
        ledger = {}
        for bot, source in (("kestrel", "Kestrel"), ("telegram_osprey", "Osprey")):
            try:
                with open(os.path.join(self.folder.dir, "ledger-%s.txt" % bot)) as f:
                    for line in f:
                        pid, n = map(int, line.split())
                        ledger[(source, pid)] = max(ledger.get((source, pid), 0), n)
            except OSError:
                pass

        def read_files():
            # Per bot and process, the numbers that reached the files, and where.
            seen = collections.defaultdict(collections.Counter)
            where = collections.defaultdict(list)
            per_day = collections.defaultdict(collections.Counter)
            for day in sorted(n for n in os.listdir(self.logs) if n.endswith(".log")):
                with open(os.path.join(self.logs, day), "rb") as f:
                    for raw in f:
                        match = SEQ.match(raw.decode("utf-8", "replace"))
                        if match:
                            source, _, pid, n = match.groups()
                            seen[(source, int(pid))][int(n)] += 1
                            where[(source, int(pid), int(n))].append(
                                day[:-4] + " " + raw[1:9].decode())
                            per_day[day[:-4]][source] += 1
            return seen, where, per_day

        def written():
            files = read_files()
            tops = {key: max(numbers) for key, numbers in files[0].items()}
            return all(tops.get(key, -1) + 1 >= count for key, count in ledger.items()) and files

        try:
            seen, where, per_day = wait_until(written, 10, "the printed lines in the files",
                                              interval=0.5)
        except AssertionError:
            seen, where, per_day = read_files()
        lines_name = "no line lost between the bots and the day's log files"
        twice_name = "a line written twice only where a launcher was killed"
        printed = lost = doubled = 0
        # Bots live through a launcher's kill under their keepers: their
        # lines count like any others; how many went missing is said apart.
        at_kill = 0
        kills = ", ".join(time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t))
                          for t in self.kill_times)

        def at_a_kill(place):
            # A keeper lets a line go once the launcher has written it: one
            # written in the instant before a kill is handed over again. Its
            # first copy is dated at most a second of the computer's (SCALE
            # simulated ones) before the kill.
            written = time.mktime(time.strptime(place, "%Y-%m-%d %H:%M:%S"))
            return any(0 <= kill - written <= SCALE + 1 for kill in self.kill_times)

        for key, count in ledger.items():
            numbers = seen.get(key, collections.Counter())
            printed += count
            for n, c in numbers.items():
                if c > 1:
                    doubled += c - 1
                    places = sorted(where[key + (n,)])
                    self.inv.check(twice_name, c == 2 and at_a_kill(places[0]),
                                   "%s %d: line %d %d times, at %s (kills at %s)" % (
                                       key[0], key[1], n, c, ", ".join(places), kills))
            # What a removed old day held is gone by design: count from the
            # first number that is still there.
            first = min(numbers) if numbers else count
            missing = [n for n in range(first, count) if n not in numbers]
            lost += len(missing)
            if key[1] // 1000000 in self.killed_pids:
                at_kill += len(missing)
            for n in missing[:3]:
                before = where.get(key + (n - 1,), ["-"])
                self.inv.note(lines_name, "%s %d: line %d of %d missing, the one before at %s "
                              "(kills at %s)" % (key[0], key[1], n, count, before[0], kills))
        self.inv.check(lines_name, lost == 0, "%d lost of %d" % (lost, printed))
        self.inv.check(twice_name, True)
        return printed, lost, doubled, at_kill, per_day, total

    def usage_kept(self):
        name = "usage kept seven days and not more"
        reply = get_json("/api/usage?bot=osprey&hours=168")
        times = reply.get("t", [])
        if not times:
            self.inv.note(name, "no usage samples")
            return 0
        oldest = time.mktime(time.strptime(times[0][:19], "%Y-%m-%dT%H:%M:%S"))
        newest = time.mktime(time.strptime(times[-1][:19], "%Y-%m-%dT%H:%M:%S"))
        span = newest - oldest
        self.inv.check(name, span <= 7 * 86400 + 120, "%.2f days kept" % (span / 86400))
        simulated = self.seconds * SCALE
        if simulated > 8 * 86400:
            self.inv.check(name, span >= 7 * 86400 - 3 * 3600, "only %.2f days kept" % (span / 86400))
        return span / 86400

    def alerts_once(self):
        with self.telegram.cond:
            delivered = {text: list(times) for text, times in self.telegram.alerts.items()}
        total = sum(len(t) for t in delivered.values())
        for text, times in delivered.items():
            # The same text twice within a second is a message sent again,
            # not a new alert (one for each of two ends has its own time).
            doubled = any(b - a < 1.0 for a, b in zip(times, times[1:]))
            self.inv.check("no alert delivered twice", not doubled, repr(text[:60]))
        return total

    def run(self):
        self.start = time.monotonic()
        launcher = self.start_launcher()
        said = [line for line in launcher.stdout().splitlines() if "KESTREL_TIME_SCALE" in line]
        print("console: " + " | ".join(said), flush=True)
        watcher = threading.Thread(target=self.watch, daemon=True)
        watcher.start()
        rng = random.Random(4747)
        threading.Thread(target=self.dashboards, args=(rng,), daemon=True).start()
        try:
            self.chaos()
            wait_until(lambda: time.monotonic() - self.start >= self.seconds, self.seconds + 60,
                       "the soak's end", interval=0.5)
        finally:
            self.stop_event.set()
            watcher.join()
        results = {
            "flatness": self.flatness(),
            "idle": self.idle_cpu(),
            "usage_days": self.usage_kept(),
            "alerts": self.alerts_once(),
        }
        results["lines"] = self.log_files()
        self.inv.check("the launcher killed with SIGKILL is taken over by the next",
                       self.launchers[-1].process.poll() is None,
                       "the last launcher ended by itself: " + self.launchers[-1].stderr()[-300:])
        for launcher in self.launchers:
            end_group(launcher.process)
        wait_until(lambda: not port_is_open(), 10, "the port to close")
        return results

    def close(self):
        self.telegram.close()
        self.folder.remove()


def write_samples(path, samples):
    with open(path, "w") as f:
        f.write("real_seconds,simulated_epoch,private_mib,threads,open_files,cpu_seconds,launcher\n")
        for s in samples:
            f.write("%.1f,%.0f,%.2f,%d,%d,%.2f,%d\n" % s)


def write_picture(path, samples, origin):
    """The launcher's memory, threads and open files over the simulated days,
    as an SVG of three panels, one line each; a mark where a launcher was
    killed and the next took over."""
    width, height, left, gap = 760, 150, 60, 40
    series = [("private memory (MiB)", 2, "#1f77b4"), ("threads", 3, "#2ca02c"),
              ("open files", 4, "#d62728")]
    days = [(s[1] - origin) / 86400 for s in samples]
    span = max(days[-1], 1e-9) if days else 1
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width + 20, len(series) * (height + gap) + 30),
           '<rect width="100%" height="100%" fill="white"/>']
    for panel, (label, column, colour) in enumerate(series):
        top = 20 + panel * (height + gap)
        values = [s[column] for s in samples]
        high = max(values) * 1.15 if values else 1
        x = lambda d: left + (width - left) * d / span  # noqa: E731
        y = lambda v: top + height - height * v / high  # noqa: E731
        out.append('<text x="%d" y="%d" font-weight="bold">%s</text>' % (left, top - 6, label))
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#999"/>' % (
            left, top, width - left, height))
        for tick in range(5):
            v = high * tick / 4
            out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (
                left - 4, y(v) + 4, ("%.0f" % v) if high > 8 else ("%.1f" % v)))
        step = max(1, int(span // 10) or 1)
        for day in range(0, int(span) + 1, step):
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (
                x(day), top + height + 14, day))
        for i in range(1, len(samples)):
            if samples[i][6] != samples[i - 1][6]:
                out.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#aaa" '
                           'stroke-dasharray="4 3"/>' % (x(days[i]), x(days[i]), top, top + height))
        points = " ".join("%.1f,%.1f" % (x(d), y(v)) for d, v in zip(days, values))
        out.append('<polyline fill="none" stroke="%s" stroke-width="1.2" points="%s"/>' % (
            colour, points))
    out.append('<text x="%d" y="%d" text-anchor="middle">simulated day (dashed: the launcher '
               'killed with SIGKILL and the next taking over)</text>' % (
                   (width + left) // 2, len(series) * (height + gap) + 20))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=3600)
    parser.add_argument("--samples", default="", help="a CSV file for the samples")
    parser.add_argument("--picture", default="", help="an SVG file for the samples' picture")
    parser.add_argument("--limit-mib", type=int, default=0)
    args = parser.parse_args()
    limit = args.limit_mib or (48 if args.seconds > 600 else 8)
    soak = Soak(args.seconds, args.samples, limit)
    try:
        results = soak.run()
    finally:
        samples = soak.samples
        soak.close()
    if args.samples:
        write_samples(args.samples, samples)
    if args.picture and samples:
        write_picture(args.picture, samples, soak.origin)
    simulated = args.seconds * SCALE / 86400
    printed, lost, doubled, at_kill, per_day, total = results["lines"]
    memory = [s[2] for s in samples]
    print("soak at %dx: %.0f s, %.1f simulated days, %d launchers (killed %d times)" % (
        SCALE, args.seconds, simulated, len(soak.launchers),
        soak.chaos_counts["launcher killed with SIGKILL"]))
    print("chaos: " + ", ".join("%s %d" % kv for kv in sorted(soak.chaos_counts.items())))
    print("after the kills: " + ", ".join("%s %d" % kv for kv in sorted(soak.takeovers.items())))
    print("lines: %d printed by the bots, %d lost (%d of bots that lived through a launcher's "
          "kill), %d doubled; %d days of files, %.1f MiB of %d MiB" % (
              printed, lost, at_kill, doubled, len(per_day), total / 2**20, limit))
    if memory:
        print("private memory: %.1f MiB at most, %.1f median" % (max(memory),
                                                                statistics.median(memory)))
    if results["flatness"]:
        print("first quarter -> last: memory %.1f -> %.1f MiB (median), threads %d -> %d, "
              "open files %d -> %d (most)" % results["flatness"])
    if results["idle"] is not None:
        print("idle CPU (Osprey silent, dashboards coming and going): %.2f %% of a core at %dx, "
              "%.4f %% at the computer's pace" % (100 * results["idle"], SCALE,
                                                  100 * results["idle"] / SCALE))
    print("usage kept: %.2f days; alerts delivered: %d" % (results["usage_days"], results["alerts"]))
    lines, failed = soak.inv.report()
    for line in lines:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
