#!/usr/bin/env python3
"""The installed icons are the ball icon, each pixel enlarged to its size without smoothing.

    check_icons.py BALL_ICON.xpm DIST_FOLDER
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(sys.argv[2])))
from xpm_to_png import png, read_xpm  # noqa: E402

pixels = read_xpm(sys.argv[1])
stale = []
for size in (32, 64, 128):
    icon = Path(sys.argv[2]) / "icons" / f"picoran-{size}.png"
    if not icon.is_file() or icon.read_bytes() != png(pixels, size // len(pixels)):
        stale.append(icon.name)
if stale:
    print(f"FAIL: {', '.join(stale)} no longer match {sys.argv[1]}; remake them with "
          f"dist/xpm_to_png.py")
    sys.exit(1)
print("PASS")
