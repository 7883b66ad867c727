"""A stand-in for the Kestrel trading bot, so the launcher can be tried
without a Telegram account or a MetaTrader terminal. It reads .env the way
the real bot does and prints a made-up market line every few seconds."""

import random
import time


def read_env(path=".env"):
    settings = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.partition("=")
                if sep:
                    settings[key.strip()] = value.strip()
    except OSError:
        pass
    return settings


settings = read_env()
print("Kestrel demo bot starting")
print("Lot size: %s, dry run: %s" % (settings.get("LOT_SIZE", "?"), settings.get("DRY_RUN", "?")))
print("Waiting for signals...")

price = 2350.0
while True:
    time.sleep(3)
    price += random.uniform(-2.5, 2.5)
    print("XAUUSD %.2f - no signal" % price)
