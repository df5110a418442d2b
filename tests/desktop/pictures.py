"""Pictures of a desktop case: screenshots of the root window, and what the screen should show.

The screen is read with `import` (as a PPM, parsed here). Expected pictures are built from the
game's own part pictures in assets/: every non-magenta pixel of a part is a visible pixel of its
window.
"""

import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "dist"))
import xpm_to_png  # noqa: E402

ROOT_COLOUR = (0x20, 0x40, 0x80)
MAGENTA = (0xFF, 0x00, 0xFF)


def read_xpm(path):
    """The pixels of an XPM file with one character per pixel, as rows of (r, g, b), None
    where the picture is transparent; read by the same code that makes the installed icons."""
    return [[None if pixel[3] == 0 else pixel[:3] for pixel in row]
            for row in xpm_to_png.read_xpm(path)]


class Shot:
    """A screenshot of the root window."""

    def __init__(self, data):
        magic, width, height, depth, pixels = _parse_ppm(data)
        if magic != b"P6" or depth != 255:
            raise ValueError("unexpected screenshot format")
        self.width, self.height, self.data = width, height, pixels

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def save(self, path):
        """Writes the whole screenshot as a PNG."""
        self.save_png(path, (0, 0, self.width, self.height))

    def save_png(self, path, box, zoom=1):
        """Writes the pixels of box (left, top, right, bottom) as a PNG, each zoom times as big."""
        left, top, right, bottom = box
        rows = []
        for y in range(top, bottom):
            line = self.data[(y * self.width + left) * 3:(y * self.width + right) * 3]
            if zoom > 1:
                line = b"".join(line[i:i + 3] * zoom for i in range(0, len(line), 3))
            rows.extend([b"\0" + line] * zoom)
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body)))
        header = struct.pack(">IIBBBBB", (right - left) * zoom, (bottom - top) * zoom, 8, 2, 0, 0, 0)
        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                               chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
                               chunk(b"IEND", b""))


def _parse_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), data[pos:]


class Picture:
    """What a rectangle of the screen should show: root colour with the game's parts on it.

    Coordinates given to stamp() are the game's own pixels; with a scale of 2 every one of
    them covers two by two pixels of the screen, as Qt draws at a device pixel ratio of 2.
    """

    def __init__(self, parts, width, height, scale=1, colour=ROOT_COLOUR):
        self.parts, self.scale = parts, scale
        self.width, self.height = width, height
        self.data = bytearray(bytes(colour) * (width * height))
        self.stamped = bytearray(width * height)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def stamp(self, part, left, top, clip_width=None):
        """Paints a part's visible pixels with its top-left at (left, top), cut to clip_width."""
        for row, line in enumerate(self.parts[part]):
            for column, colour in enumerate(line):
                if colour is None or colour == MAGENTA:
                    continue
                if clip_width is not None and column >= clip_width:
                    continue
                for dy in range(self.scale):
                    for dx in range(self.scale):
                        x = (left + column) * self.scale + dx
                        y = (top + row) * self.scale + dy
                        if 0 <= x < self.width and 0 <= y < self.height:
                            i = y * self.width + x
                            self.data[i * 3:i * 3 + 3] = bytes(colour)
                            self.stamped[i] = 1

    def differences(self, shot, box=None, parts_only=False):
        """Every pixel of box (left, top, right, bottom; default all) that the shot shows otherwise.

        parts_only leaves out the pixels where no part was stamped.
        """
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        found = []
        for y in range(top, bottom):
            start, end = (y * self.width + left) * 3, (y * self.width + right) * 3
            if self.data[start:end] == shot.data[start:end]:
                continue
            for x in range(left, right):
                if parts_only and not self.stamped[y * self.width + x]:
                    continue
                want, got = self.pixel(x, y), shot.pixel(x, y)
                if got != want:
                    found.append((x, y, got, want))
        return found


def describe(differences, limit=8):
    lines = [f"  ({x}, {y}) shows #{_hex(got)}, expected #{_hex(want)}"
             for x, y, got, want in differences[:limit]]
    more = len(differences) - limit
    if more > 0:
        lines.append(f"  ... and {more} more")
    return "\n".join(lines)


def _hex(colour):
    return "".join(f"{c:02X}" for c in colour)



def load_parts(assets):
    return {n: read_xpm(Path(assets) / f"part{n}.xpm") for n in range(7)}

