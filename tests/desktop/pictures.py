"""Pictures of a desktop case: screenshots of the root window, and what the screen should show.

The screen is read straight from the X server with python3-xlib, or from `import` as a PPM
where the harness cannot reach the server itself. Expected pictures are built from the
game's own part pictures in assets/: every non-magenta pixel of a part is a visible pixel of its
window.
"""

import io
import sys
from pathlib import Path

import Xlib.display
from PIL import Image
from Xlib import X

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
    """A screenshot of the root window: its pixels as bytes, three (r, g, b) a pixel."""

    def __init__(self, data):
        """data is the screenshot as a PPM file (as `import` writes it)."""
        image = Image.open(io.BytesIO(data))
        if image.format != "PPM" or image.mode != "RGB":
            raise ValueError("unexpected screenshot format")
        self.width, self.height = image.size
        self.data = image.tobytes()

    @classmethod
    def of_image(cls, image):
        """A shot of the pixels of a Pillow image in RGB."""
        shot = cls.__new__(cls)
        shot.width, shot.height = image.size
        shot.data = image.tobytes()
        return shot

    @classmethod
    def of_display(cls, display):
        """The root window of display as the X server holds it, read over a connection that
        ends with the shot: one held open would keep a server from resetting when its last
        other client leaves."""
        connection = Xlib.display.Display(display)
        try:
            root = connection.screen().root
            size = root.get_geometry()
            image = root.get_image(0, 0, size.width, size.height, X.ZPixmap, 0xFFFFFFFF)
            lsb_first = connection.display.info.image_byte_order == X.LSBFirst
        finally:
            connection.close()
        if image.depth != 24 or len(image.data) != size.width * size.height * 4:
            raise ValueError("unexpected screenshot format")
        return cls.of_image(Image.frombytes("RGB", (size.width, size.height), image.data, "raw",
                                            "BGRX" if lsb_first else "XRGB"))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def save(self, path):
        """Writes the whole screenshot as a PNG."""
        self.save_png(path, (0, 0, self.width, self.height))

    def save_png(self, path, box, zoom=1):
        """Writes the pixels of box (left, top, right, bottom) as a PNG, each zoom times as big."""
        part = Image.frombytes("RGB", (self.width, self.height), bytes(self.data)).crop(box)
        if zoom > 1:
            part = part.resize((part.width * zoom, part.height * zoom), Image.Resampling.NEAREST)
        part.save(path, "PNG")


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

