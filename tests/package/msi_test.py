#!/usr/bin/env python3
"""The Windows installer under Wine, as a player meets it: installed silently into a fresh
prefix, the installed game played, then uninstalled.

    msi_test.py --picoran PICORAN.msi --assets DIR --work DIR [--limit SECONDS]

"msiexec /i FILE /qn" installs for the user alone, asking nothing: the game and its texts in
%LOCALAPPDATA%\\Programs\\Picoran, a shortcut in the user's Start menu and an entry among the
installed programs. The installed game, started as the shortcut starts it, shows the board at
rest; though its folder can be written, it keeps its best score in
%APPDATA%\\picoran\\picoran.ini (a stored -1 is beaten by a quick game's 0) and writes nothing
beside itself. The entry's own command uninstalls it, silently, and leaves of all it brought
only that settings file and its folder.

The options are the desktop cases' (--picoran names the installer). The prefix is the test's
own, made afresh in WORK/prefix on each run.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "desktop"))
import board_cases  # noqa: E402
from board_cases import play_quick_game  # noqa: E402
from desktop import check, load_parts, log, run_case, wait_until  # noqa: E402
from wine_cases import WineDesktop, menu_at_pointer, wineserver  # noqa: E402

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


def windows_path(path):
    """A path of this machine as Wine's programs see it, on the drive Z: of the root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def tree(folder):
    """Every file and folder under folder, relative, as text with "/" between names."""
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*")}


def uninstall_entry(desktop):
    """The installed programs' entry of Picoran: its key and values, or None."""
    for hive in ("HKCU", "HKLM"):
        result = subprocess.run(["wine", "reg", "query", f"{hive}\\{UNINSTALL}", "/s"],
                                env=desktop.wine_env, capture_output=True, timeout=60)
        text = result.stdout.decode("utf-8", "replace").replace("\r", "")
        for block in text.strip().split("\n\n"):
            values = dict(re.findall(r"^ +(\w+) +REG_\w+ *(.*)$", block, re.M))
            if values.get("DisplayName") == "Picoran":
                return block.strip().split("\n", 1)[0], values
    return None


def wait_for_wine(desktop):
    """Until every program of the prefix's session has ended, as msiexec's own helpers may
    outlive it."""
    subprocess.run([wineserver(), "-w"], env=desktop.wine_env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def case(options):
    msi = Path(options.picoran).resolve()
    parts = load_parts(options.assets)
    work = Path(options.work)
    prefix = work / "prefix"
    if prefix.exists():
        shutil.rmtree(prefix)
    with WineDesktop(work / "desktop", prefix) as desktop:
        started = time.monotonic()
        desktop.wine("wineboot", "--init")
        wait_for_wine(desktop)
        log(f"fresh prefix made in {time.monotonic() - started:.1f} s")
        drive = prefix / "drive_c"
        users = [p for p in (drive / "users").iterdir() if p.name != "Public"]
        check(len(users) == 1, f"the prefix has the users {users}")
        profile = users[0]
        folder = profile / "AppData/Local/Programs/Picoran"
        shortcut = profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Picoran.lnk"
        settings = profile / "AppData/Roaming/picoran/picoran.ini"
        before = tree(drive)

        log(f"msiexec /i {windows_path(msi)} /qn")
        desktop.wine("msiexec", "/i", windows_path(msi), "/qn")
        wait_for_wine(desktop)
        added = sorted(tree(drive) - before)
        log("installed: " + ", ".join(added))
        files = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
        check(files == ["LICENSE.txt", "README.txt", "picoran.exe", "picoran.installed"],
              f"the install folder {folder} holds {files}")
        check(shortcut.is_file(), f"no Start-menu shortcut {shortcut}")
        entry = uninstall_entry(desktop)
        check(entry is not None, "no entry of Picoran among the installed programs")
        key, values = entry
        log(f"installed programs' entry {key}: {values.get('DisplayName')} "
            f"{values.get('DisplayVersion')}, {values.get('Publisher')}, "
            f"uninstalled by {values.get('UninstallString')}")

        # The installed game, in its folder as the shortcut starts it.
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_bytes(b"[INFORMATION]\r\nHiScore=-1\r\n")
        exe = folder / "picoran.exe"
        desktop.game = desktop.start(["wine", str(exe)], "picoran", env=desktop.wine_env,
                                     cwd=folder)
        log(f"installed game started as pid {desktop.game.pid}: wine {exe}")
        desktop.wait_for_picture(desktop.expect_board(parts), "the installed game's board at rest",
                                 keep="board", timeout=60)
        play_quick_game(desktop)
        box = wait_until(lambda: next((w for w in desktop.managed_game_windows()
                                       if w["mapped"] and w["width"] > 50), None), "the score message")
        desktop.xdotool("windowactivate", "--sync", box["id"])
        desktop.key("Return")
        wait_until(lambda: settings.read_bytes() == b"[INFORMATION]\r\nHiScore=0\r\n",
                   f"the best score 0 in {settings}", timeout=5)
        log(f"best score 0 written to {settings.relative_to(drive)}")
        popup = menu_at_pointer(desktop, {w["id"] for w in desktop.top_level_windows()})
        desktop.click(popup["x"] + popup["width"] // 2, popup["y"] + popup["height"] - 10)
        status = board_cases.wait_for_game_exit(desktop)
        check(status == 0, f"the exit ended the game with status {status}")
        files = sorted(p.name for p in folder.iterdir())
        check(files == ["LICENSE.txt", "README.txt", "picoran.exe", "picoran.installed"],
              f"the game wrote beside itself: {files}")

        # Uninstalled by the entry's own command, silently.
        command = values.get("UninstallString", "").split()
        check(command[:1] == ["MsiExec.exe"] and len(command) == 2,
              f"the entry's command is {values.get('UninstallString')!r}")
        log(f"msiexec {command[1]} /qn")
        desktop.wine("msiexec", command[1], "/qn")
        wait_for_wine(desktop)
        check(uninstall_entry(desktop) is None, "the entry is still among the installed programs")
        # Windows Installer's own folders, which every install makes and Windows keeps, may
        # stay if they are empty.
        own = {"windows/Installer", profile.relative_to(drive).as_posix() +
               "/AppData/Roaming/Microsoft/Installer"}
        left = sorted(p for p in tree(drive) - before
                      if not (p in own and not any((drive / p).iterdir())))
        log("left after uninstalling: " + ", ".join(left))
        expected = sorted(p.relative_to(drive).as_posix() for p in (settings.parent, settings))
        check(left == expected, f"left after uninstalling: {left}, not {expected}")


if __name__ == "__main__":
    sys.exit(run_case(case, sys.argv[1:]))
