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

import time  # noqa: E402
from pathlib import Path  # noqa: E402

import Xlib.display  # noqa: E402
from PIL import Image  # noqa: E402
from Xlib import X  # noqa: E402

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
    """The strip of the screen, read with GetImage: a frame every few milliseconds."""

    def __init__(self, display):
        self.connection = Xlib.display.Display(display)
        self.root = self.connection.screen().root
        self.raw = "BGRX" if self.connection.display.info.image_byte_order == X.LSBFirst else "XRGB"

    def grab(self):
        """The strip as a Shot, with the time it was read."""
        left, top, right, bottom = BOX
        width, height = right - left, bottom - top
        image = self.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
        seen = time.monotonic()
        if len(image.data) != width * height * 4:
            raise RuntimeError("the screen is not 32 bits a pixel")
        return Shot.of_image(Image.frombytes("RGB", (width, height), image.data, "raw",
                                             self.raw)), seen

    def close(self):
        self.connection.close()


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
        image = Image.frombytes("P", (width, height),
                                bytes(index[data[i:i + 3]] for i in range(0, len(data), 3)))
        image.putpalette(b"".join(colours))
        return image.resize((width * ZOOM, height * ZOOM), Image.Resampling.NEAREST)

    # Pillow writes each frame after the first as the rectangle that changed, drawn over the
    # frame before (no disposal, source blending).
    images = [indexed(shot) for shot, _ in kept]
    images[0].save(path, "PNG", save_all=True, append_images=images[1:], loop=0,
                   duration=[max(1, round((end - seen) * 1000)) for (_, seen), end in zip(kept, ends)],
                   disposal=0, blend=0, bits=8, compress_level=9)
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
