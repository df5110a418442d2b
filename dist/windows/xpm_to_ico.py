#!/usr/bin/env python3
"""Writes an XPM picture as a Windows icon file, each size its pixels enlarged without smoothing.

    xpm_to_ico.py INPUT.xpm OUTPUT.ico [SIZE ...]

Made for picoran.exe's icon from assets/ball_icon.xpm; the pictures are read as the installed
PNG icons are (dist/xpm_to_png.py). Each size (by default every one Explorer, the taskbar and
the Start menu ask for: 16, 24, 32, 48, 64, 128 and 256) gives one image of the icon: 32-bit
pictures with an alpha channel and a transparency mask up to 128 pixels, a PNG for 256 pixels,
as Windows keeps them. A whole multiple of the picture's size enlarges its pixels without
smoothing; the others are averaged down or up from it. Only the Python standard library is
used.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import struct  # noqa: E402
from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from xpm_to_png import png, read_xpm  # noqa: E402


SIZES = [16, 24, 32, 48, 64, 128, 256]


def enlarged(pixels, zoom):
    return [[p for p in row for _ in range(zoom)] for row in pixels for _ in range(zoom)]


def resampled(pixels, size):
    """The picture at size x size pixels, each pixel the average of the part of the picture it
    covers, weighted by its alpha: for the sizes no whole zoom reaches (16, 24 and 48 of 32)."""
    side = len(pixels)

    def spans(i):  # the source pixels output pixel i covers, with how much of each
        start, end = i * side / size, (i + 1) * side / size
        return [(j, min(end, j + 1) - max(start, j)) for j in range(int(start), min(side, int(-(-end // 1))))
                if min(end, j + 1) > max(start, j)]
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy, wy in spans(y):
                for sx, wx in spans(x):
                    r, g, b, a = pixels[sy][sx]
                    weight = wx * wy * a / 255
                    total = [total[0] + r * weight, total[1] + g * weight, total[2] + b * weight,
                             total[3] + weight]
            area = (side / size) ** 2
            alpha = total[3] / area
            row.append((0, 0, 0, 0) if total[3] == 0 else
                       tuple(round(c / total[3]) for c in total[:3]) + (round(alpha * 255),))
        out.append(row)
    return out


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


def ico(pixels, sizes):
    images = []
    for size in sizes:
        if size >= 256:
            data = png(pixels, size // len(pixels))
        elif size % len(pixels) == 0:
            data = dib(enlarged(pixels, size // len(pixels)))
        else:
            data = dib(resampled(pixels, size))
        images.append((size, data))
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
    sizes = [int(z) for z in sys.argv[3:]] or SIZES
    Path(sys.argv[2]).write_bytes(ico(read_xpm(sys.argv[1]), sizes))
