"""Draws Kestrel Launcher's icon: a rising chevron over a diamond, on a dark
rounded tile in the dashboard's colours.

The shapes are defined once, below, on a 64 by 64 grid. The same shapes give
the SVG that the page uses as its icon and the PNG images in the .ico that
Windows shows for the .exe, so the two always match. Standard library only,
and the output depends on nothing but this file.

    draw_icon.py [--ico FILE] [--svg FILE] [--data-url FILE]
"""

import argparse
import base64
import math
import struct
import zlib

GRID = 64
# The sizes Windows picks from: small icons, list views, and the large tiles
# and Properties page (256), with the steps between for scaled displays.
ICO_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
# Rows sampled per pixel row; across a row, coverage is computed exactly.
SUBROWS = 16


def rounded_square(left, top, side, radius, steps=8):
    """The outline of a square with rounded corners, as a polygon."""
    corners = [(left + side - radius, top + radius, -90), (left + side - radius, top + side - radius, 0),
               (left + radius, top + side - radius, 90), (left + radius, top + radius, 180)]
    points = []
    for cx, cy, start in corners:
        for i in range(steps + 1):
            angle = math.radians(start + 90 * i / steps)
            points.append((round(cx + radius * math.cos(angle), 3),
                           round(cy + radius * math.sin(angle), 3)))
    return points


# Painted in this order, each over the ones before.
SHAPES = [
    ("#1a1a2e", rounded_square(2, 2, 60, 12)),
    ("#6c63ff", [(10, 46), (32, 16), (54, 46), (44, 46), (32, 30), (20, 46)]),
    ("#00d97e", [(32, 36), (38, 44), (32, 52), (26, 44)]),
]


def number(value):
    return ("%.3f" % value).rstrip("0").rstrip(".")


def svg():
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d">' % (GRID, GRID)]
    for colour, points in SHAPES:
        coordinates = " ".join("%s,%s" % (number(x), number(y)) for x, y in points)
        parts.append('<polygon fill="%s" points="%s"/>' % (colour, coordinates))
    parts.append("</svg>")
    return "".join(parts) + "\n"


def coverage(points, size):
    """How much of each pixel of a size-by-size image the polygon covers,
    from 0 to 1, row after row."""
    scale = size / GRID
    scaled = [(x * scale, y * scale) for x, y in points]
    edges = list(zip(scaled, scaled[1:] + scaled[:1]))
    cover = [0.0] * (size * size)
    weight = 1.0 / SUBROWS
    for row in range(size):
        for sub in range(SUBROWS):
            y = row + (sub + 0.5) / SUBROWS
            crossings = sorted(x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                               for (x0, y0), (x1, y1) in edges if (y0 <= y) != (y1 <= y))
            # The shapes do not cross themselves, so inside runs between
            # pairs of crossings.
            for left, right in zip(crossings[0::2], crossings[1::2]):
                left, right = max(left, 0.0), min(right, float(size))
                for column in range(int(left), min(int(math.ceil(right)), size)):
                    overlap = min(right, column + 1) - max(left, column)
                    if overlap > 0:
                        cover[row * size + column] += overlap * weight
    return cover


def render(size):
    """The icon as size-by-size RGBA bytes, rows top to bottom."""
    # Premultiplied by alpha while painting, so edges blend without fringes.
    red, green, blue, alpha = ([0.0] * (size * size) for _ in range(4))
    for colour, points in SHAPES:
        r, g, b = (int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5))
        for i, c in enumerate(coverage(points, size)):
            if c <= 0:
                continue
            c = min(c, 1.0)
            red[i] = red[i] * (1 - c) + r * c
            green[i] = green[i] * (1 - c) + g * c
            blue[i] = blue[i] * (1 - c) + b * c
            alpha[i] = alpha[i] * (1 - c) + c
    pixels = bytearray()
    for i in range(size * size):
        a = alpha[i]
        if a <= 0:
            pixels += b"\0\0\0\0"
            continue
        pixels += bytes(round(min(v / a, 1.0) * 255) for v in (red[i], green[i], blue[i]))
        pixels.append(round(a * 255))
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    stride = size * 4
    # Each row starts with its filter type, 0: the bytes as they are.
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico():
    """An .ico holding one PNG image per size, which Windows Vista and later read."""
    images = [png(size, render(size)) for size in ICO_SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, image in zip(ICO_SIZES, images):
        # A width or height of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ico", help="write the Windows icon here")
    parser.add_argument("--svg", help="write the SVG here")
    parser.add_argument("--data-url", help="write the SVG as a data: URL here")
    args = parser.parse_args()
    if args.ico:
        with open(args.ico, "wb") as f:
            f.write(ico())
    if args.svg:
        with open(args.svg, "w", encoding="utf-8") as f:
            f.write(svg())
    if args.data_url:
        with open(args.data_url, "w", encoding="ascii") as f:
            f.write("data:image/svg+xml;base64," +
                    base64.b64encode(svg().encode("utf-8")).decode("ascii") + "\n")


if __name__ == "__main__":
    main()
