"""A stand-in for the Osprey Telegram bot: prints a heartbeat every few
seconds, and a warning on standard error now and then, as a real bot does."""

import sys
import time

print("Osprey demo bot starting")
print("Listening for messages (demo: none will come)")

beat = 0
while True:
    time.sleep(4)
    beat += 1
    print("heartbeat %d" % beat)
    if beat % 3 == 0:
        print("warning: no Telegram session in demo mode", file=sys.stderr)
