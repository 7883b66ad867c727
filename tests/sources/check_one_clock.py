"""Keeps the launcher on one clock: no source below src/app/ reads the
computer's clocks or sleeps by itself; each is given the clock from app/ and
asks it. The platform's own waits are the exceptions, listed here with why.

Run as: python3 check_one_clock.py <the repository's src folder>
"""

import pathlib
import re
import sys

# What reads a clock or waits a time by itself.
READS_OR_WAITS = re.compile(
    r"_clock::now\s*\(|\bClock::now\s*\(|sleep_for\s*\(|sleep_until\s*\(|wait_for\s*\("
    r"|wait_until\s*\(|\btime\s*\(\s*(nullptr|NULL|0)\s*\)|\bstd::time\s*\(|\bSleep\s*\("
    r"|\busleep\s*\(|\bnanosleep\s*\(|\bclock_gettime\s*\(|\bgettimeofday\s*\("
    r"|\bGetTickCount(64)?\s*\(|\bGetSystemTime\w*\s*\(|\bQueryPerformanceCounter\s*\("
    r"|\bWaitForSingleObject\s*\(\s*[^,]+,\s*[1-9]|\bplatform::secondsNow\b"
)

ALLOWED = {
    # The clock itself: the one place that reads the computer's clocks.
    "core/clock.cpp",
    # The condition variable the clock's waits are made on.
    "platform/mutex.h",
    # The computer's wall clock, which the clock reads.
    "platform/system_posix.cpp",
    "platform/system_win32.cpp",
    # Waiting for the system to finish ending a process it was told to end.
    "platform/process_posix.cpp",
    # A request's own timeout, kept by the socket calls of the platform.
    "platform/http_client_win32.cpp",
    # The keeper process's own loop: it outlives any launcher and keeps the
    # bot's time, not the launcher's; and the wait for it to start.
    "platform/keeper_posix.cpp",
    "platform/keeper_win32.cpp",
    # A name for a test's folder, unique by the time it was made.
    "platform/temporary_folder.h",
}


def offenders(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        if relative.startswith("app/") or relative in ALLOWED:
            continue
        # Tests keep their own time: they wait for what they test.
        if path.name.endswith("_test.cpp") or path.name.endswith("test_helpers.h"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = line.split("//", 1)[0]
            if READS_OR_WAITS.search(code):
                found.append(f"{relative}:{number}: {line.strip()}")
    return found


def main():
    src = pathlib.Path(sys.argv[1])
    missing = [name for name in ALLOWED if not (src / name).is_file()]
    found = offenders(src)
    for line in found:
        print("reads a clock or waits by itself, not through the launcher's clock: " + line)
    for name in missing:
        print("an exception names a file that is gone: " + name)
    if found or missing:
        return 1
    print("one clock: no source below app/ reads a clock or sleeps by itself")
    return 0


if __name__ == "__main__":
    sys.exit(main())
