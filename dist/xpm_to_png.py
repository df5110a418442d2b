#!/usr/bin/env python3
"""Writes an XPM picture as a PNG with transparency, each pixel zoom times as big.

    xpm_to_png.py INPUT.xpm OUTPUT.png [ZOOM]

Made for the game's icon: the installed icons in dist/ are its output for assets/ball_icon.xpm,
and a test checks that they still are. Only the Python standard library is used, so that the
icons can be remade anywhere.
"""

import re
import struct
import sys
import zlib
from pathlib import Path


def read_xpm(path):
    """Rows of (r, g, b, a) pixels of an XPM file with one character per pixel."""
    text = re.sub(r"/\*.*?\*/", "", Path(path).read_text(), flags=re.S)
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    width, height, colours, chars = (int(v) for v in strings[0].split()[:4])
    if chars != 1:
        raise ValueError(f"{path}: only one character per pixel is read here")
    table = {}
    for entry in strings[1:1 + colours]:
        key, value = entry[0], entry[1:].split()[-1]
        if value.lower() == "none":
            table[key] = (0, 0, 0, 0)
        else:
            table[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
    rows = strings[1 + colours:1 + colours + height]
    if len(rows) != height or any(len(row) != width for row in rows):
        raise ValueError(f"{path}: the pixel rows do not match the stated size")
    return [[table[c] for c in row] for row in rows]


def png(pixels, zoom=1):
    """The bytes of an 8-bit RGBA PNG of pixels, nearest-neighbour enlarged by zoom."""
    lines = []
    for row in pixels:
        line = b"".join(bytes(p) * zoom for p in row)
        lines.extend([b"\0" + line] * zoom)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", len(pixels[0]) * zoom, len(pixels) * zoom, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(lines), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[1])
    zoom = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    Path(sys.argv[2]).write_bytes(png(read_xpm(sys.argv[1]), zoom))
