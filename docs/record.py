#!/usr/bin/env python3
"""Records the README's animated picture: one ball pulled, shot, rolling and dropping into a
hole, from the real game on the desktop tests' Xvfb, openbox and panel.

    docs/record.py [PICORAN] [OUTPUT]      default build/picoran and docs/play.png

The picture is an animated PNG of the bottom strip of a 1024x768 screen at twice its size,
the same strip as docs/screenshot.png; viewers without animation show its first frame, the
board at rest. The strip is read straight from the X server as the game draws it, every
frame with the time it was seen, so that the picture plays at the game's own speed. A shot
that misses is tried again with the next ball.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import ctypes  # noqa: E402
import ctypes.util  # noqa: E402
import struct  # noqa: E402
import time  # noqa: E402
import zlib  # noqa: E402
from pathlib import Path  # noqa: E402

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "desktop"))
from desktop import Desktop, Shot  # noqa: E402

WIDTH, HEIGHT = 1024, 768
WORK_BOTTOM = HEIGHT - 30           # the panel takes the bottom 30 pixels
BOX = (60, WORK_BOTTOM - 50, 900, HEIGHT)  # left, top, right, bottom: the still's strip
ZOOM = 2
HANDLE = (110, WORK_BOTTOM - 3)     # a pixel of the plunger's handle at rest
HANDLE_LEFT = 101                   # the handle's left column at rest
HANDLE_RED = (0x80, 0, 0)
# The pull whose shot drops into a hole: 41 to 49 ticks of pulling put the plunger 19 to 22
# pixels back, and every such shot ends in hole 2, 3 or 4.
SHOT_AT_PIXELS_BACK = 19
LAMP_LIT = (0, 0xFF, 0)
LAMP_DARK, LAMP_DARK_AT = (0, 0x80, 0), (404, WORK_BOTTOM - 15)
LAST_SPARE, LAST_SPARE_AT = (0x80, 0x80, 0x80), (195, WORK_BOTTOM - 12)


def lamp_pixel(hole):
    return 400 + 50 * hole + 5, WORK_BOTTOM - 16


class Strip:
    """The strip of the screen, read with XGetImage: a frame every few milliseconds."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the X display {display}")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def grab(self):
        """The strip as a Shot, with the time it was read."""
        left, top, right, bottom = BOX
        width, height = right - left, bottom - top
        image = self.x11.XGetImage(self.display, self.root, left, top, width, height,
                                   0xFFFFFFFF, 2)  # all planes, ZPixmap
        seen = time.monotonic()
        facts = image.contents
        if facts.bits_per_pixel != 32 or facts.bytes_per_line != width * 4:
            raise RuntimeError("the screen is not 32 bits a pixel")
        data = ctypes.string_at(facts.data, width * height * 4)
        ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(facts.destroy_image)(image)
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Shot(b"P6 %d %d 255\n" % (width, height) + bytes(rgb)), seen

    def close(self):
        self.x11.XCloseDisplay(self.display)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.c_void_p)]


def pixel(shot, x, y):
    """A pixel of the strip, by its place on the screen."""
    return shot.pixel(x - BOX[0], y - BOX[1])


def pixels_back(shot):
    """How far the plunger's handle is drawn back from its place at rest."""
    y = HANDLE[1]
    for x in range(BOX[0], HANDLE_LEFT + 1):
        if pixel(shot, x, y) == HANDLE_RED:
            return HANDLE_LEFT - x
    return 0


def board_shown(shot):
    """The launcher, the first hole's dark lamp and the last spare ball are drawn."""
    return (pixel(shot, *HANDLE) == HANDLE_RED and pixel(shot, *LAMP_DARK_AT) == LAMP_DARK
            and pixel(shot, *LAST_SPARE_AT) == LAST_SPARE)


def lit_lamps(shot):
    return [hole for hole in range(10) if pixel(shot, *lamp_pixel(hole)) == LAMP_LIT]


def record_shot(desktop, strip):
    """Frames of one attempt: the board at rest, the pull, the shot and its end; and whether
    the ball dropped into a hole."""
    frames = []
    def take(seconds, until=lambda shot: False):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shot, seen = strip.grab()
            frames.append((shot, seen))
            if until(shot):
                return shot
            time.sleep(0.004)
        return None
    take(0.6)
    desktop.click(*HANDLE)
    pulled = take(3, lambda shot: pixels_back(shot) >= SHOT_AT_PIXELS_BACK)
    if pulled is None:
        raise RuntimeError("the plunger did not draw back")
    desktop.click(*HANDLE)
    dropped = take(4, lit_lamps)
    if dropped is None:
        return frames, False
    # The lit lamp, and after the pause the next ball made ready.
    take(2.6)
    return frames, True


def apng(frames, path):
    """Writes the frames as an animated PNG with a palette, each frame the rectangle that
    changed since the one before, shown for as long as it was on the screen."""
    left, top, right, bottom = BOX
    width, height = right - left, bottom - top
    # Identical frames in a row make one, shown for all their time. A frame seen for less
    # than 11 ms (a tick's windows caught half moved) goes too: browsers show such short
    # frames for a tenth of a second instead.
    kept = []
    for number, (shot, seen) in enumerate(frames):
        if kept and kept[-1][0].data == shot.data:
            continue
        following = next((t for s, t in frames[number + 1:] if s.data != shot.data), None)
        if kept and following is not None and following - seen < 0.011:
            continue
        kept.append((shot, seen))
    ends = [seen for _, seen in kept[1:]] + [kept[-1][1] + 1.0]
    colours = sorted({bytes(shot.data[i:i + 3]) for shot, _ in kept
                      for i in range(0, len(shot.data), 3)})
    if len(colours) > 256:
        raise RuntimeError(f"{len(colours)} colours do not fit a palette")
    index = {colour: i for i, colour in enumerate(colours)}
    def indexed(shot):
        data = shot.data
        return bytes(index[data[i:i + 3]] for i in range(0, len(data), 3))
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))
    def rows(pixels, box):
        x0, y0, x1, y1 = box
        lines = []
        for y in range(y0, y1):
            line = pixels[y * width + x0:y * width + x1]
            line = bytes(b for b in line for _ in range(ZOOM))
            lines.extend([b"\0" + line] * ZOOM)
        return zlib.compress(b"".join(lines), 9)

    out = [b"\x89PNG\r\n\x1a\n",
           chunk(b"IHDR", struct.pack(">IIBBBBB", width * ZOOM, height * ZOOM, 8, 3, 0, 0, 0)),
           chunk(b"acTL", struct.pack(">II", len(kept), 0)),
           chunk(b"PLTE", b"".join(colours))]
    sequence = 0
    previous = None
    for (shot, seen), end in zip(kept, ends):
        pixels = indexed(shot)
        if previous is None:
            box = (0, 0, width, height)
        else:
            changed = [y for y in range(height)
                       if pixels[y * width:(y + 1) * width] != previous[y * width:(y + 1) * width]]
            columns = [x for x in range(width)
                       if any(pixels[y * width + x] != previous[y * width + x] for y in changed)]
            box = (min(columns), changed[0], max(columns) + 1, changed[-1] + 1)
        delay = max(1, round((end - seen) * 1000))
        x0, y0, x1, y1 = box
        out.append(chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, (x1 - x0) * ZOOM,
                                              (y1 - y0) * ZOOM, x0 * ZOOM, y0 * ZOOM,
                                              delay, 1000, 0, 0)))
        sequence += 1
        data = rows(pixels, box)
        if previous is None:
            out.append(chunk(b"IDAT", data))
        else:
            out.append(chunk(b"fdAT", struct.pack(">I", sequence) + data))
            sequence += 1
        previous = pixels
    out.append(chunk(b"IEND", b""))
    Path(path).write_bytes(b"".join(out))
    return len(kept)


def main():
    picoran = Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE / "build" / "picoran")
    output = Path(sys.argv[2] if len(sys.argv) > 2 else SOURCE / "docs" / "play.png")
    work = SOURCE / "build" / "record"
    with Desktop(work, WIDTH, HEIGHT) as desktop:
        desktop.start_game(picoran)
        strip = Strip(desktop.display)
        try:
            deadline = time.monotonic() + 10
            while not board_shown(strip.grab()[0]):
                if time.monotonic() > deadline:
                    raise RuntimeError("the board did not show")
                time.sleep(0.05)
            for attempt in range(1, 13):
                frames, dropped = record_shot(desktop, strip)
                if dropped:
                    break
                print(f"attempt {attempt} missed the holes; again with the next ball")
                time.sleep(3)              # the pause, and the next ball made ready
            else:
                raise RuntimeError("no shot of a whole game dropped into a hole")
        finally:
            strip.close()
    count = apng(frames, output)
    seconds = frames[-1][1] - frames[0][1]
    print(f"{output}: {count} frames over {seconds:.1f} s, {output.stat().st_size // 1024} KiB")


if __name__ == "__main__":
    main()
