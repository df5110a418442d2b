#!/usr/bin/env python3
"""Writes an XPM picture as a Windows icon file, each size its pixels enlarged without smoothing.

    xpm_to_ico.py INPUT.xpm OUTPUT.ico [ZOOM ...]

Made for picoran.exe's icon from assets/ball_icon.xpm; the pictures are read as the installed
PNG icons are (dist/xpm_to_png.py). Each zoom (default 1 2 4 8) gives one image of the icon:
32-bit pictures with an alpha channel and a transparency mask up to 128 pixels, a PNG for
256 pixels, as Windows keeps them. Only the Python standard library is used.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import struct  # noqa: E402
from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from xpm_to_png import png, read_xpm  # noqa: E402


def enlarged(pixels, zoom):
    return [[p for p in row for _ in range(zoom)] for row in pixels for _ in range(zoom)]


def dib(pixels):
    """An icon image as a device-independent bitmap: BGRA rows bottom up, then the AND mask."""
    height, width = len(pixels), len(pixels[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for r, g, b, a in row)
    stride = (width + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + colour + bytes(mask)


def ico(pixels, zooms):
    images = []
    for zoom in zooms:
        size = len(pixels) * zoom
        images.append((size, png(pixels, zoom) if size >= 256 else dib(enlarged(pixels, zoom))))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    zooms = [int(z) for z in sys.argv[3:]] or [1, 2, 4, 8]
    Path(sys.argv[2]).write_bytes(ico(read_xpm(sys.argv[1]), zooms))
