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

The entry names the install folder and the product's icon, the program's own. An upgrade to a
newer version (made here from the installer's own sources in BUILD/dist/windows/msi) and the
removal, each while the game runs, close the game first: the installer ends with status 0,
not 3010 ("restart needed"), and leaves no file parked for a restart to put in place.

The options are the desktop cases' (--picoran names the installer, --build the build folder).
The prefix is the test's own, made afresh in WORK/prefix on each run.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import argparse  # noqa: E402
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


def windows_to_local(drive, path):
    """The file of this machine that a path on the prefix's drive C: names."""
    check(path[:3].upper() == "C:\\", f"{path!r} lies on no drive C:")
    return drive / Path(*path[3:].split("\\"))


def product_icons(desktop):
    """The icons the installer registered for its products, as the prefix's files."""
    result = subprocess.run(["wine", "reg", "query", r"HKCU\Software\Microsoft\Installer\Products", "/s"],
                            env=desktop.wine_env, capture_output=True, timeout=60)
    text = result.stdout.decode("utf-8", "replace").replace("\r", "")
    return re.findall(r"^ +ProductIcon +REG_SZ +(.*)$", text, re.M)


def pending_renames(desktop):
    """The moves of files the system was asked to make at its next start."""
    result = subprocess.run(["wine", "reg", "query", r"HKLM\System\CurrentControlSet\Control\Session Manager",
                             "/v", "PendingFileRenameOperations"],
                            env=desktop.wine_env, capture_output=True, timeout=60)
    found = re.search(r"PendingFileRenameOperations +REG_MULTI_SZ +(.*)", result.stdout.decode("utf-8", "replace"))
    return found.group(1).strip() if found else ""


def make_upgrade(build, work):
    """An installer of version 1.0.1 made from the same sources and files, but newer."""
    sources = Path(build) / "dist" / "windows" / "msi"
    folder = work / "upgrade"
    if folder.exists():
        shutil.rmtree(folder)
    shutil.copytree(sources, folder)
    wxs = folder / "picoran.wxs"
    text = wxs.read_text()
    newer = re.sub(r'(<Product [^>]*Version=")[^"]*"', r'\g<1>1.0.1"', text, count=1)
    check(newer != text, f"no product version in {wxs}")
    wxs.write_text(newer)
    msi = work / "picoran-1.0.1-x64.msi"
    subprocess.run(["wixl", "--arch", "x64", "--output", str(msi), "picoran.wxs"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    return msi


def start_installed_game(desktop, parts, exe):
    desktop.game = desktop.start(["wine", str(exe)], "picoran", env=desktop.wine_env, cwd=exe.parent)
    log(f"installed game started as pid {desktop.game.pid}: wine {exe}")
    desktop.wait_for_picture(desktop.expect_board(parts), "the installed game's board at rest",
                             timeout=60)


def game_closed(desktop):
    """The game's exit status once the installer that had to replace its files is done; the
    case fails if it still runs."""
    wait_until(lambda: desktop.game.poll() is not None, "the installer to have closed the running game",
               timeout=20)
    return desktop.game.returncode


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
        location = values.get("InstallLocation", "")
        check(location and windows_to_local(drive, location.rstrip("\\")) == folder,
              f"the entry's install location is {location!r}, not the folder {folder}")
        icons = product_icons(desktop)
        check(len(icons) == 1, f"the installer registered the product icons {icons}")
        icon = windows_to_local(drive, icons[0])
        check(icon.is_file() and icon.read_bytes() == options.icon.read_bytes(),
              f"the product's icon {icons[0]} is not the program's icon {options.icon}")
        log(f"the entry lies in {location} and bears the icon {icons[0]}")

        # The installed game, in its folder as the shortcut starts it.
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_bytes(b"[INFORMATION]\r\nHiScore=-1\r\n")
        exe = folder / "picoran.exe"
        desktop.game = desktop.start(["wine", str(exe)], "picoran", env=desktop.wine_env,
                                     cwd=folder)
        log(f"installed game started as pid {desktop.game.pid}: wine {exe}")
        desktop.wait_for_picture(desktop.expect_board(parts), "the installed game's board at rest",
                                 keep="board", timeout=60)
        play_quick_game(desktop, parts)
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

        # Upgraded while the game runs: the game is asked to close first.
        upgrade = make_upgrade(options.build, work)
        start_installed_game(desktop, parts, exe)
        log(f"msiexec /i {windows_path(upgrade)} /qn while the game runs")
        desktop.wine("msiexec", "/i", windows_path(upgrade), "/qn")
        check(game_closed(desktop) == 0, f"the upgrade closed the game with status {desktop.game.returncode}")
        wait_for_wine(desktop)
        check(not pending_renames(desktop), f"the upgrade left files for a restart: {pending_renames(desktop)}")
        files = sorted(p.name for p in folder.iterdir())
        check(files == ["LICENSE.txt", "README.txt", "picoran.exe", "picoran.installed"],
              f"after the upgrade the install folder holds {files}")
        entry = uninstall_entry(desktop)
        check(entry is not None and entry[1].get("DisplayVersion") == "1.0.1",
              f"after the upgrade the entry is {entry}")
        key, values = entry
        check(settings.read_bytes() == b"[INFORMATION]\r\nHiScore=0\r\n", "the upgrade lost the best score")
        log("upgraded to 1.0.1 while the game ran: the game closed, no restart pending")

        # Uninstalled by the entry's own command, silently, while the game runs.
        start_installed_game(desktop, parts, exe)
        command = values.get("UninstallString", "").split()
        check(command[:1] == ["MsiExec.exe"] and len(command) == 2,
              f"the entry's command is {values.get('UninstallString')!r}")
        log(f"msiexec {command[1]} /qn")
        desktop.wine("msiexec", command[1], "/qn")
        check(game_closed(desktop) == 0, f"the removal closed the game with status {desktop.game.returncode}")
        wait_for_wine(desktop)
        check(not pending_renames(desktop), f"the removal left files for a restart: {pending_renames(desktop)}")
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


def main(argv):
    # The program's icon, made by the build, as the installer carries it.
    parser = argparse.ArgumentParser()
    parser.add_argument("--icon", required=True)
    known, rest = parser.parse_known_args(argv)

    def with_icon(options):
        options.icon = Path(known.icon)
        return case(options)
    return run_case(with_icon, rest)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
