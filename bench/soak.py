"""Soak: the launcher under steady load for a while (10 minutes unless told
otherwise): 200 dashboards, both bots printing 1,000 lines a second, a stop
and start every few seconds. Reports resident memory at the start and the
end, and checks the log buffer for lost lines: within one run of a bot its
numbered lines must follow each other without a gap.

Run through bench/soak.sh [seconds]; not part of the tests.
"""

import re
import sys
import time

import bench
from launcher import EventStream

PRINTER = """import time
n = 0
while True:
    start = time.monotonic()
    for _ in range(10):
        print('SEQ %d' % n)
        n += 1
    time.sleep(max(0.0, 0.01 - (time.monotonic() - start)))
"""


def gaps_in_backlog():
    stream = EventStream()
    bench.wait_until(lambda: len(stream.snapshot()) >= 500, 10, "the backlog")
    lines = stream.snapshot()[:500]
    stream.close()
    last = {}
    gaps = 0
    for line in lines:
        match = re.search(r"\[(Kestrel|Osprey)\] SEQ (\d+)$", line)
        if match:
            bot, n = match.group(1), int(match.group(2))
            if bot in last and n != last[bot] + 1 and n != 0:
                gaps += 1
            last[bot] = n
        elif "STARTED" in line:
            last.pop("Kestrel" if "Kestrel" in line else "Osprey", None)
    return gaps


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 600
    folder = bench.Folder()
    folder.write("kestrel.py", PRINTER)
    folder.write("telegram_osprey.py", PRINTER)
    launcher = folder.start()
    pid = launcher.process.pid
    clients = bench.connected(bench.tool("drain", 200, seconds + 30, "SEQ"))
    bench.control("start", "all")
    time.sleep(5)
    rss_start = bench.rss_mib(pid)
    cpu_start = bench.cpu_seconds(pid)
    end = time.monotonic() + seconds
    cycles = gap_total = checks = 0
    while time.monotonic() < end:
        time.sleep(4)
        bot = ("kestrel", "osprey")[cycles % 2]
        bench.control("stop", bot)
        bench.control("start", bot)
        cycles += 1
        if cycles % 10 == 0:
            gap_total += gaps_in_backlog()
            checks += 1
    gap_total += gaps_in_backlog()
    checks += 1
    rss_end = bench.rss_mib(pid)
    cpu = bench.cpu_seconds(pid) - cpu_start
    clients.kill()
    bench.kill(launcher)
    folder.remove()
    print("soak of %.0f s: %d stop/start cycles, 200 dashboards, 2 x 1,000 lines/s" % (
        seconds, cycles))
    print("resident memory: %.1f MiB at the start, %.1f MiB at the end" % (rss_start, rss_end))
    print("launcher CPU: %.1f s (%.1f %% of one core)" % (cpu, 100 * cpu / seconds))
    print("buffer checks: %d, lines lost in the buffer: %d" % (checks, gap_total))
    return 0 if gap_total == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
