"""Checks that a Windows executable needs no DLL beyond those of Windows
itself, so the .exe runs on a bare machine when copied alone."""

import re
import subprocess
import sys

WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "advapi32.dll",
                "user32.dll", "shell32.dll", "ole32.dll", "ntdll.dll", "bcrypt.dll",
                "winhttp.dll", "api-ms-win-crt"}

exe = sys.argv[1]
dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                      capture_output=True, text=True).stdout
dlls = sorted({name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)})
print("imports:", ", ".join(dlls))
foreign = [d for d in dlls if d not in WINDOWS_DLLS]
if not dlls or foreign:
    print("not a static build; it needs:", ", ".join(foreign) or "(no import table found)")
    sys.exit(1)
