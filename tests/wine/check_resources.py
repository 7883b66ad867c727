"""Checks what a Windows user and Windows itself read from the .exe's
resources: the version information of Explorer's Properties, the one
application manifest, and the icon.

    check_resources.py EXE VERSION
"""

import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
VFT_APP = 1
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The sizes Explorer shows most: small and large icons, tiles, Properties.
NEEDED_ICON_SIZES = {16, 32, 48, 256}

exe, version = sys.argv[1], sys.argv[2]
pe = pefile.PE(exe)
failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append("%s: %r, expected %r" % (what, actual, expected))


def leaves(resource_type):
    """{resource id: [data of each language]} of one resource type."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != resource_type:
            continue
        for named in entry.directory.entries:
            for language in named.directory.entries:
                found.setdefault(named.id, []).append(
                    pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size))
    return found


def check_version():
    major, minor, patch = (int(part) for part in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field in ("FileVersion", "ProductVersion"):
        check(field + " (numbers)",
              (getattr(fixed, field + "MS"), getattr(fixed, field + "LS")),
              (major << 16 | minor, patch << 16))
    check("file type", fixed.FileType, VFT_APP)
    tables = [table for info in pe.FileInfo for block in info if hasattr(block, "StringTable")
              for table in block.StringTable]
    check("string tables", len(tables), 1)
    if not tables:
        return
    strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
    for field, expected in [("ProductName", "Kestrel Launcher"), ("FileVersion", version),
                            ("ProductVersion", version),
                            ("OriginalFilename", os.path.basename(exe))]:
        check(field, strings.get(field), expected)
    if not strings.get("FileDescription", "").strip():
        failures.append("FileDescription is missing or empty")
    # Explorer shows the table that the translation list names.
    translations = [var.entry.get(b"Translation") for info in pe.FileInfo for block in info
                    if hasattr(block, "Var") for var in block.Var]
    key = tables[0].LangID.decode().lower()
    check("translation", [t.lower() for t in translations], ["0x%s 0x%s" % (key[:4], key[4:])])


def check_manifest():
    manifests = leaves(RT_MANIFEST)
    # One alone: a second (another id or language) would leave it to Windows
    # which one counts.
    check("manifests (id: languages)", {i: len(d) for i, d in manifests.items()}, {1: 1})
    if 1 not in manifests:
        return
    root = ElementTree.fromstring(manifests[1][0])
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1",
          "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
          "ws19": "http://schemas.microsoft.com/SMI/2019/WindowsSettings"}

    def find(path):
        return root.findall(path, ns)

    check("execution level",
          [e.get("level") for e in find(".//v3:requestedExecutionLevel")], ["asInvoker"])
    check("supported systems", [e.get("Id") for e in find(".//c:supportedOS")],
          [WINDOWS_10_AND_11])
    settings = ".//v3:application/v3:windowsSettings/"
    check("longPathAware", [e.text for e in find(settings + "ws16:longPathAware")], ["true"])
    check("activeCodePage", [e.text for e in find(settings + "ws19:activeCodePage")], ["UTF-8"])
    check("assembly version", [e.get("version") for e in find("v1:assemblyIdentity")],
          [version + ".0"])


def check_icon():
    groups = leaves(RT_GROUP_ICON)
    icons = leaves(RT_ICON)
    if not groups:
        failures.append("no icon")
        return
    # Explorer shows the group with the lowest id.
    group = groups[min(groups)][0]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check("icon group header", (reserved, kind), (0, 1))
    sizes = set()
    for n in range(count):
        width, height, _, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * n)
        width, height = width or 256, height or 256
        images = icons.get(icon_id, [])
        if len(images) != 1 or len(images[0]) != size:
            failures.append("icon %d: %d images, expected one of %d bytes" %
                            (icon_id, len(images), size))
            continue
        image = images[0]
        # draw_icon.py writes every size as a PNG image.
        if not image.startswith(PNG_SIGNATURE):
            failures.append("icon %d is not a PNG image" % icon_id)
            continue
        check("icon %d size" % icon_id, struct.unpack_from(">II", image, 16), (width, height))
        check("icon %d colour depth" % icon_id, (planes, bits), (1, 32))
        sizes.add(width)
    missing = NEEDED_ICON_SIZES - sizes
    if missing:
        failures.append("no icon image of size %s" % sorted(missing))


for part in (check_version, check_manifest, check_icon):
    try:
        part()
    except (AttributeError, IndexError, KeyError, ValueError, struct.error,
            ElementTree.ParseError) as e:
        failures.append("%s: %s: %s" % (part.__name__, type(e).__name__, e))

print("version", version, "- manifest, icon and version information checked in", exe)
for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
