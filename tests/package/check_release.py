#!/usr/bin/env python3
"""The Windows downloads as a player gets them: the zip holds one folder with the game, its
licence and its notes, as text with Windows' line ends; the icon inside the game has every size
Explorer, the taskbar and the Start menu ask for.

    check_release.py ZIP EXE ICON SOURCE
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import struct  # noqa: E402
import zipfile  # noqa: E402
from pathlib import Path  # noqa: E402

SIZES = [16, 24, 32, 48, 64, 128, 256]


def icon_sizes(data):
    """The sizes of an icon file's images, from its directory and from each image itself."""
    count = struct.unpack_from("<HHH", data)[2]
    sizes = []
    for i in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + length]
        if image.startswith(b"\x89PNG"):
            own = struct.unpack_from(">II", image, 16)
        else:
            header_width, double_height = struct.unpack_from("<ii", image, 4)
            own = (header_width, double_height // 2)
        sizes.append(((width or 256, height or 256), own))
    return sizes


def main():
    zip_path, exe, icon, source = (Path(a) for a in sys.argv[1:5])
    failures = []
    with zipfile.ZipFile(zip_path) as archive:
        names = sorted(archive.namelist())
        files = {n: archive.read(n) for n in names if not n.endswith("/")}
    expected = ["Picoran/LICENSE.txt", "Picoran/README.txt", "Picoran/picoran.exe"]
    if sorted(files) != expected:
        failures.append(f"the zip holds {names}, not {expected}")
    if files.get("Picoran/picoran.exe") != exe.read_bytes():
        failures.append("the zip's picoran.exe is not the one built")
    licence = source.joinpath("LICENSE").read_text().replace("\n", "\r\n").encode()
    if files.get("Picoran/LICENSE.txt") != licence:
        failures.append("LICENSE.txt is not LICENSE with Windows' line ends")
    readme = files.get("Picoran/README.txt", b"").decode("utf-8", "replace")
    if "\n" in readme.replace("\r\n", ""):
        failures.append("README.txt has lines that do not end in CR LF")
    for words in (r"%APPDATA%\picoran\picoran.ini", "picoran.ini beside picoran.exe", "終了",
                  "the only way to end the game"):
        if words not in readme.replace("\r\n", " ").replace("  ", " "):
            failures.append(f"README.txt does not say {words!r}")
    sizes = icon_sizes(icon.read_bytes())
    if [s for s, _ in sizes] != [(n, n) for n in SIZES] or any(a != b for a, b in sizes):
        failures.append(f"the icon's images are {sizes}, not {SIZES}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"PASS: {', '.join(expected)}; icon sizes {SIZES}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
