#!/usr/bin/env python3
"""The desktop cases of the Windows program: picoran.exe under Wine on its own Xvfb, openbox
and bottom panel, as the Linux program's cases run.

    wine_cases.py CASE --prefix DIR --picoran PICORAN.exe --assets DIR --work DIR [--limit SECONDS]
    wine_cases.py --list

The list has one line a case, as cases.py's has. All cases share one Wine prefix (made by the
case "prefix", once), never at the same time: a Wine session serves the display it started
with, so each case starts its own with DISPLAY set from the start and ends it again, by the
prefix's own wineserver, when it is done. The game's windows are pop-up windows Wine does not
hand to the window manager, so they are found among the root window's children by their
process id, and a window meant to lie below them is opened before the game.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import argparse  # noqa: E402
import fcntl  # noqa: E402
import queue  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import board_cases  # noqa: E402
import reliability_cases  # noqa: E402
from board_cases import handle, open_menu, play_quick_game, roll, shot_of_tick  # noqa: E402
from desktop import (BALL_LAUNCH_X, BOARD_X, CASES, HOLE_STEP, HOLE_X, PANEL_COLOUR,  # noqa: E402
                     PANEL_HEIGHT, SPARE_STEP, CaseFailure, Desktop, case, check,
                     load_parts, log, run_case, wait_until)

PULL_CAP_PX = board_cases.PULL_CAP // board_cases.TWIPS
WINE = ("desktop", "wine")

# Font replacements of the test prefix: a fresh prefix has none of the faces Windows draws its
# menus, boxes and the version box with, and without them Japanese text shows as boxes.
FONT_REPLACEMENTS = {
    "MS UI Gothic": "IPAPGothic",
    "MS Shell Dlg": "IPAPGothic",
    "Tahoma": "IPAPGothic",
    "ＭＳ Ｐ明朝": "IPAPMincho",
    "MS PMincho": "IPAPMincho",
    "Times New Roman": "Liberation Serif",
}


def wineserver():
    """The wineserver program: on PATH, or where Debian keeps it."""
    return shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def wineserver_of(prefix):
    """The process id of the wineserver that serves the prefix."""
    wanted = f"WINEPREFIX={prefix}".encode()
    for process in Path("/proc").glob("[0-9]*"):
        try:
            if not (process / "comm").read_text().startswith("wineserver"):  # or wineserver64
                continue
            if wanted in (process / "environ").read_bytes().split(b"\0"):
                return int(process.name)
        except OSError:
            continue  # gone meanwhile, or not ours to read
    raise CaseFailure(f"no wineserver serves the prefix {prefix}")


class WineDesktop(Desktop):
    """A desktop of the harness with a Wine session of its own in the shared prefix."""

    def __init__(self, folder, prefix, width=1024, height=768):
        super().__init__(folder, width, height)
        self.prefix = Path(prefix).resolve()

    @property
    def wine_env(self):
        return dict(self.env, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=")

    def close(self):
        try:
            super().close()
        finally:
            self.end_wine()

    def end_wine(self):
        """Ends every process of this prefix's Wine session, and only those."""
        subprocess.run([wineserver(), "-k"], env=self.wine_env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def wine(self, *args, timeout=120):
        """Runs a Windows program to its end. Its output goes to a log of the case: the
        session's own processes, which it may start, keep their output open long after."""
        log_path = self.processes.log_path("wine")
        with open(log_path, "wb") as out:
            result = subprocess.run(["wine", *args], env=self.wine_env, stdout=out, stderr=out,
                                    stdin=subprocess.DEVNULL, timeout=timeout)
        if result.returncode != 0:
            raise CaseFailure(f"wine {' '.join(args)} failed with status {result.returncode}; see {log_path}")

    def start_windows_game(self, exe, folder=None):
        """Starts a private copy of picoran.exe; its settings file lands beside the copy."""
        folder = Path(folder or self.folder / "game")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(exe, folder / "picoran.exe")
        self.game = self.start(["wine", str(folder / "picoran.exe")], "picoran", env=self.wine_env, cwd=folder)
        log(f"game started as pid {self.game.pid} in {folder}")
        return self.game

    def game_windows(self):
        """The game's top-level windows, managed or not, found by their process id."""
        found = []
        for window in self.top_level_windows():
            try:
                props = self.run(["xprop", "-id", hex(window["id"]), "_NET_WM_PID"])
            except CaseFailure:
                continue  # gone meanwhile
            pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
            if pid and int(pid.group(1)) == self.game.pid:
                found.append(window)
        return found

    # Under Wine the ball vanishes a whole pass of the event loop before the game heeds a
    # press, and a busy machine stretches that pass.
    waits_for_next_ball = True

    def game_processes(self):
        """A Windows program's work goes through the prefix's wineserver too."""
        return super().game_processes() + [wineserver_of(self.prefix)]

    def ball_window(self):
        """The ball's window while it is on the screen."""
        return next((w for w in self.game_windows() if 2 < w["width"] <= 9 and self.viewable(w["id"])), None)

    def managed_game_windows(self):
        """The game's windows the window manager took on, with their state atoms."""
        facts = [self.window_facts(w) for w in self.stacking()]
        return [f for f in facts if f["pid"] == self.game.pid]

    def window_title(self, window):
        found = re.search(r'= "(.*)"', self.run(["xprop", "-id", hex(window), "_NET_WM_NAME"]))
        return found.group(1) if found else None

    def active_window(self):
        found = re.search(r"window id # (0x[0-9a-f]+)", self.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(found.group(1), 16) if found else None

    def panel_is_empty(self):
        time.sleep(0.3)  # the panel redraws its task list on its own time
        shot = self.screenshot()
        return all(shot.pixel(x, y) == PANEL_COLOUR
                   for y in range(self.height - PANEL_HEIGHT, self.height)
                   for x in range(0, self.width, 3))


class ServerMoves:
    """Every place the X server reports a window moved to, in order: a window no manager looks
    after has no manager's reports to wait for."""

    def __init__(self, desktop, window):
        process = desktop.processes.adopt(subprocess.Popen(
            ["xev", "-id", hex(window), "-event", "structure"], stdout=subprocess.PIPE, env=desktop.env))
        self.places = queue.Queue()

        def read():
            for line in process.stdout:
                place = re.search(rb"\((-?\d+),(-?\d+)\), width", line)
                if place:
                    self.places.put((int(place.group(1)), int(place.group(2))))
        threading.Thread(target=read, daemon=True).start()

    def next(self, timeout):
        """The next place, or None after timeout seconds."""
        try:
            return self.places.get(timeout=timeout)
        except queue.Empty:
            return None


def wine_case(name, limit=60):
    return case(f"wine.{name}", limit=limit, labels=WINE)


# ---------------------------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------------------------

@wine_case("prefix", limit=180)
def make_prefix(options):
    """Makes the shared prefix once, on a display of its own, with the font replacements."""
    prefix = Path(options.prefix).resolve()
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(f"{prefix}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = prefix / ".picoran-fonts"
        if done.exists():
            log(f"prefix {prefix} is there already")
            return
        with WineDesktop(Path(options.work), prefix) as desktop:
            started = time.monotonic()
            desktop.wine("wineboot", "--init")
            # All replacements in one registry file, UTF-16 for the Japanese face names.
            lines = ["Windows Registry Editor Version 5.00", "",
                     r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]"]
            lines += [f'"{face}"="{stand_in}"' for face, stand_in in FONT_REPLACEMENTS.items()]
            registry = desktop.folder / "fonts.reg"
            registry.write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-16"))
            desktop.wine("regedit", "/S", str(registry))
            subprocess.run([wineserver(), "-w"], env=desktop.wine_env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            log(f"prefix made in {time.monotonic() - started:.1f} s")
        done.write_text("font replacements written\n")


@wine_case("startup")
def case_startup(options):
    """At start-up the work area shows exactly the launcher at rest, ten dark holes and twelve
    spare balls at their pixels, with the desktop's colour between them; the panel shows no
    task of the game."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest", keep="board")
        check(desktop.panel_is_empty(), "the panel shows a task of the game")


@wine_case("host-screen-change")
def case_host_screen_change(options):
    """The Windows host's own test of how it hears of a changed screen, run on a display: Wine
    makes the host's top-level window only there. Wine itself tells a program of a screen
    resized under it neither its new work area nor WM_DISPLAYCHANGE, so the test posts the
    system's announcements itself."""
    test = Path(options.picoran).resolve().parent / "tests" / "platform" / "win32_host_test.exe"
    check(test.exists(), f"no {test}: build the Windows tests first")
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        log_path = desktop.processes.log_path("win32_host_test")
        with open(log_path, "wb") as out:
            result = subprocess.run(["wine", str(test), "--gtest_filter=Cases/ScreenChange.*"],
                                    env=desktop.wine_env, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, timeout=60)
        output = log_path.read_text(errors="replace")
        log(output.strip().splitlines()[-1] if output.strip() else "the test wrote nothing")
        check(result.returncode == 0, f"the host's screen test failed:\n{output}")
        check("[  PASSED  ] 3 tests." in output and "SKIPPED" not in output,
              f"the host's screen test did not run all its cases:\n{output}")


@wine_case("press-through")
def case_press_through(options):
    """A press between the game's pieces, inside its windows' boxes but outside their outlines,
    reaches the window below them; a press on a piece does not, and leaves the keyboard with
    the window the player was working in; that window, raised, stays below the pieces."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        bottom = desktop.work_bottom
        # xev's own window lies under the launcher, the spare balls and the row of holes.
        below_log = desktop.folder / "below.log"
        desktop.start(["xev", "-geometry", f"{desktop.width - 60}x100+40+{bottom - 90}", "-name", "below",
                       "-event", "button"], "below")
        below = wait_until(lambda: desktop.find_window("below"), "the window below")
        desktop.start_windows_game(options.picoran)
        # The window below shows between the pieces; only the pieces are compared.
        board = desktop.expect_board(parts)
        desktop.wait_for_picture(board, "the board at rest", parts_only=True)
        # Points inside the pieces' boxes that no piece covers: the corners of the spare balls'
        # boxes, the gaps between the holes, the gap above the rod and the row below the spring.
        ball_top = desktop.board_y - 10
        candidates = [(BOARD_X + SPARE_STEP * j + dx, ball_top + dy, f"at a corner of spare ball {j}")
                      for j in range(12) for dx in (0, 8) for dy in (0, 8)]
        candidates += [(HOLE_X + HOLE_STEP * i + 25, bottom - 8, f"between holes {i} and {i + 1}")
                       for i in range(9)]
        candidates += [(125, bottom - 7, "above the rod, between handle and post"),
                       (150, bottom - 1, "below the spring")]
        beside = [(x, y, where) for x, y, where in candidates if not board.stamped[y * board.width + x]]
        check(len(beside) >= 12, f"only {len(beside)} points between the pieces to press")
        # A middle press on a piece only restarts the game's timer.
        on_pieces = [(110, bottom - 4, "on the plunger's handle"), (132, bottom - 4, "on the guide post"),
                     (404, bottom - 15, "on the first lamp")]
        for x, y, _ in beside:
            desktop.click(x, y)
        desktop.xdotool("windowactivate", "--sync", below)
        player = desktop.active_window()
        for x, y, _ in on_pieces:
            desktop.click(x, y, button=2)
        time.sleep(0.5)
        check(desktop.active_window() == player,
              f"a press on the game took the keyboard from the player's window {player:#x}")
        seen = set((int(x), int(y)) for x, y in re.findall(
            r"ButtonPress event.*?root:\((\d+),(\d+)\)", below_log.read_text(), re.S))
        missing = [f"  ({x}, {y}) {where}" for x, y, where in beside if (x, y) not in seen]
        check(not missing, "presses between the pieces did not reach the window below:\n" + "\n".join(missing))
        taken = [f"  ({x}, {y}) {where}" for x, y, where in on_pieces if (x, y) in seen]
        check(not taken, "presses on the pieces went through to the window below:\n" + "\n".join(taken))
        # Raised by the window manager, the window below still lies below the top-most pieces.
        desktop.xdotool("windowraise", below)
        time.sleep(0.3)
        desktop.wait_for_picture(board, "the board above the raised window", parts_only=True, timeout=3)


def lit_lamps(desktop):
    shot = desktop.screenshot()
    return [i for i in range(10)
            if shot.pixel(HOLE_X + HOLE_STEP * i + 5, desktop.work_bottom - 16) == (0, 0xFF, 0)]


@wine_case("capture")
def case_capture(options):
    """A pull held at the cap shows the compressed spring and the ball on the launcher, with no
    task of the game in the panel; a pull let go when the plunger is 19 pixels back shoots the
    ball into the hole the physics gives for that pull and lights its lamp."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        x, y = handle(desktop)
        desktop.click(x, y)
        desktop.wait_for_picture(
            desktop.expect_board(parts, pull=PULL_CAP_PX, spring_part=6, spares=range(11),
                                 ball=BALL_LAUNCH_X - PULL_CAP_PX), "the pull held at the cap", keep="cap")
        check(desktop.panel_is_empty(), "the panel shows a task of the game while the ball is shown")
        unskipped = [w for w in desktop.managed_game_windows() if "_NET_WM_STATE_SKIP_TASKBAR" not in w["state"]]
        check(not unskipped, f"windows of the game the taskbar may show: {unskipped}")
        # Let that ball go at the cap: it leaves the screen and the next one is made ready.
        desktop.click(x, y)
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 12)), "the next ball made ready")

        board = next((w for w in desktop.game_windows() if w["x"] <= x < w["x"] + w["width"]
                      and w["y"] <= y < w["y"] + w["height"]), None)
        check(board is not None, "no window of the game under the launcher")
        at_rest = board["x"]
        moves = ServerMoves(desktop, board["id"])
        time.sleep(0.2)  # xev listens from here on
        last = board_cases.shoot_once_back(desktop, moves, at_rest, x, y)
        ticks = board_cases.ticks_of_pull(last)
        holes = sorted({roll(shot_of_tick(t), desktop.width)[1] for t in ticks})
        check(None not in holes, f"the shot came too late: the plunger was drawn back {last} pixels")
        lit = wait_until(lambda: lit_lamps(desktop), "a lamp to light", interval=0.05)
        check(len(lit) == 1 and lit[0] in holes, f"lamp {lit} lit; the physics gives hole {holes} for this pull")
        log(f"shot with the plunger {last} px back; lamp {lit[0]} lit")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 11), lit=lit),
                                 f"hole {lit[0]} lit with its glint", keep="lit")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(2, 12), lit=lit), "the next ball made ready")


def menu_at_pointer(desktop, before):
    """Opens the pop-up menu at the handle; returns its window, which opens at the pointer."""
    popup = open_menu(desktop, before)
    x, y = handle(desktop)
    corners = {(popup["x"], popup["y"]), (popup["x"], popup["y"] + popup["height"])}
    check(any(abs(cx - x) <= 1 and abs(cy - y) <= 1 for cx, cy in corners),
          f"the menu at {popup['x']},{popup['y']} ({popup['width']}x{popup['height']})"
          f" does not open at the pointer {x},{y}")
    return popup


def text_rows(shot, box, ink):
    """The bands of rows of box (left, top, right, bottom) that hold ink, top to bottom, as
    (top, bottom); ink(colour) tells the text's pixels from the menu's face."""
    left, top, right, bottom = box
    rows = [any(ink(shot.pixel(x, y)) for x in range(left, right)) for y in range(top, bottom)]
    bands, start = [], None
    for i, inked in enumerate(rows + [False]):
        if inked and start is None:
            start = i
        elif not inked and start is not None:
            bands.append((top + start, top + i))
            start = None
    return bands


def glyph_shapes(shot, box, band, ink):
    """The ink of one text row cut at its empty columns: one pattern per run of columns."""
    left, _, right, _ = box
    columns = [tuple(ink(shot.pixel(x, y)) for y in range(*band)) for x in range(left, right)]
    shapes, current = [], []
    for column in columns + [()]:
        if any(column):
            current.append(column)
        elif current:
            shapes.append(tuple(current))
            current = []
    return shapes


def menu_item_rows(desktop, popup, keep=None):
    """The rows of text of the open menu, top to bottom, as (top, bottom) screen rows, and the
    screenshot they were read from."""
    time.sleep(0.3)
    shot = desktop.screenshot(keep=keep)
    box = (popup["x"] + 2, popup["y"] + 2, popup["x"] + popup["width"] - 2, popup["y"] + popup["height"] - 2)
    face = shot.pixel(box[0] + 1, box[1] + 1)
    ink = lambda colour: sum(colour) < sum(face) - 240  # dark text on the light face
    # Rows of text, not the separator lines between them.
    bands = [band for band in text_rows(shot, box, ink) if band[1] - band[0] > 3]
    check(len(bands) == 3, f"the menu shows {len(bands)} rows of text, not its three items: {bands}")
    return bands, shot, box, ink


def version_box_of(desktop):
    """The version box while it is shown."""
    return next((w for w in desktop.managed_game_windows()
                 if w["mapped"] and desktop.window_title(w["id"]) == "バージョン情報"), None)


@wine_case("menu")
def case_menu(options):
    """The pop-up menu opens at the pointer with its three items drawn in Japanese glyphs (not
    the empty boxes of a font without them); the version box opens centred on the screen,
    without a task in the panel, and Enter closes it; the exit ends the program with status 0
    and takes every window of it away."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        before = {w["id"] for w in desktop.top_level_windows()}
        popup = menu_at_pointer(desktop, before)
        bands, shot, box, ink = menu_item_rows(desktop, popup, keep="menu")
        frame = (popup["x"], popup["y"], popup["x"] + popup["width"], popup["y"] + popup["height"])
        shot.save_png(desktop.folder / "menu-zoomed.png", frame, zoom=4)
        # A face without the glyphs draws every letter as the same box: the letters of the three
        # items would all have one shape. Drawn as Japanese, they have many.
        shapes = [glyph_shapes(shot, box, band, ink) for band in bands]
        distinct = {shape for item in shapes for shape in item}
        log(f"menu items: {[len(item) for item in shapes]} runs of ink, {len(distinct)} distinct shapes")
        check(len(distinct) >= 8, f"the menu's letters have only {len(distinct)} shapes: drawn as boxes?")

        middle, last = bands[1], bands[2]
        desktop.click(popup["x"] + popup["width"] // 2, (middle[0] + middle[1]) // 2)
        version_box = lambda: version_box_of(desktop)
        box = wait_until(version_box, "the version box")
        left, right, top, bottom = desktop.frame_extents(box["id"])
        centre = (box["x"] - left + (left + box["width"] + right) / 2,
                  box["y"] - top + (top + box["height"] + bottom) / 2)
        # Wine draws no frame of its own: the window manager's stands in place of the one the
        # program centres, whose top is Wine's caption and border (22 pixels under Wine 8, 29
        # under Wine 10, where openbox's frame above the box measures 22 and 20). Across, the
        # two frames are alike; up and down the manager's may lie a few pixels off the program's.
        log(f"the version box's frame has its centre at {centre}")
        check(abs(centre[0] - desktop.width / 2) <= 1 and abs(centre[1] - desktop.height / 2) <= 4,
              f"the version box is not centred on the screen: its frame's centre is {centre}")
        desktop.screenshot(keep="version")
        check(desktop.panel_is_empty(), "the version box shows in the taskbar")
        desktop.key("Return")
        wait_until(lambda: version_box() is None, "Enter to close the version box", timeout=5)

        popup = menu_at_pointer(desktop, before)
        desktop.click(popup["x"] + popup["width"] // 2, (last[0] + last[1]) // 2)
        status = board_cases.wait_for_game_exit(desktop)
        check(status == 0, f"the exit ended the program with status {status}")
        desktop.wait_for_picture(desktop.picture(parts), "an empty work area after the exit", timeout=3)


@wine_case("version-box-closes", limit=150)
def case_version_box_closes(options):
    """The version box opened from the menu and closed with Enter, ten times in a row, with no
    other program's window to take the keyboard back: after each close the board shows as at
    start-up, the spring below the plunger's rod, without a press on the launcher to mend it."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        board = desktop.expect_board(parts)
        desktop.wait_for_picture(board, "the board at rest")
        before = {w["id"] for w in desktop.top_level_windows()}
        for close in range(1, 11):
            popup = menu_at_pointer(desktop, before)
            bands, _, _, _ = menu_item_rows(desktop, popup)
            desktop.click(popup["x"] + popup["width"] // 2, (bands[1][0] + bands[1][1]) // 2)
            box = wait_until(lambda: version_box_of(desktop), f"the version box, opening {close}")
            desktop.xdotool("windowactivate", "--sync", box["id"])
            desktop.key("Return")
            wait_until(lambda: version_box_of(desktop) is None, f"Enter to close the version box, close {close}",
                       timeout=5)
            desktop.wait_for_picture(board, f"the board at rest after close {close}", timeout=3)
            log(f"close {close}: the board as at start-up")


def x_focus(desktop):
    """The window that has the X server's keyboard focus."""
    return int(desktop.run(["xdotool", "getwindowfocus"]).strip())


@wine_case("menu-escape")
def case_menu_escape(options):
    """With another program's window in front, the menu opened on the launcher takes the
    keyboard: Escape closes it, three times in a row, and that window has the keyboard again
    afterwards."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        keys_log = desktop.folder / "player.log"
        desktop.start(["xev", "-geometry", "300x100+300+200", "-name", "player", "-event", "keyboard"], "player")
        player = wait_until(lambda: desktop.find_window("player"), "the player's window")
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest", parts_only=True)
        before = {w["id"] for w in desktop.top_level_windows()}
        for opening in range(1, 4):
            desktop.xdotool("windowactivate", "--sync", player)
            wait_until(lambda: x_focus(desktop) == player, "the player's window to have the keyboard", timeout=5)
            popup = menu_at_pointer(desktop, before)
            time.sleep(0.3)  # the menu is open for the key
            desktop.key("Escape")
            wait_until(lambda: not desktop.viewable(popup["id"]), f"Escape to close the menu, opening {opening}",
                       timeout=3)
            wait_until(lambda: x_focus(desktop) == player,
                       f"the player's window to have the keyboard back after opening {opening}", timeout=3)
            log(f"opening {opening}: Escape closed the menu")
        # xev writes one block of lines an event; the key's release comes once the menu is gone.
        pressed = [block for block in keys_log.read_text().split("\n\n")
                   if block.startswith("KeyPress") and "Escape" in block]
        check(not pressed, f"Escape reached the player's window while the menu was open {len(pressed)} times")


@wine_case("best-score", limit=120)
def case_best_score(options):
    """A whole game ends with the score in a message box titled ピコラン; by the time it shows,
    the best score is written beside the program, which lies in a folder named in Japanese: a
    stored best score of -1 is beaten by the game's 0, and the file keeps its line endings."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        folder = desktop.folder / "ピコラン 遊び"
        folder.mkdir()
        settings = folder / "picoran.ini"
        settings.write_bytes(b"[INFORMATION]\r\nHiScore=-1\r\n")
        desktop.start_windows_game(options.picoran, folder=folder)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        play_quick_game(desktop, parts)
        box = wait_until(lambda: next((w for w in desktop.managed_game_windows()
                                       if w["mapped"] and w["width"] > 50), None), "the score message")
        title = desktop.window_title(box["id"])
        check(title == "ピコラン", f"the score message is titled {title!r}")
        desktop.screenshot(keep="score")
        # On the disk while the message is open, so that a session ended meanwhile keeps it.
        check(settings.read_bytes() == b"[INFORMATION]\r\nHiScore=0\r\n",
              "the new best score was not on the disk while its message was open")
        desktop.xdotool("windowactivate", "--sync", box["id"])
        desktop.key("Return")
        wait_until(lambda: settings.read_bytes() == b"[INFORMATION]\r\nHiScore=0\r\n",
                   f"the best score 0 in {settings}", timeout=5)
        # The game may still be storing the score as the box closes, through a file of its
        # own for a moment: the folder is looked at once the game waits again.
        wait_until(desktop.game_is_idle, "the game to wait once the score message closed", interval=0.01)
        files = sorted(p.name for p in folder.iterdir())
        check(files == ["picoran.exe", "picoran.ini"], f"files beside the program: {files}")
        before = {w["id"] for w in desktop.top_level_windows()}
        popup = menu_at_pointer(desktop, before)
        desktop.click(popup["x"] + popup["width"] // 2, popup["y"] + popup["height"] - 10)
        status = board_cases.wait_for_game_exit(desktop)
        check(status == 0, f"the exit ended the program with status {status}")


@wine_case("one-game-together", limit=150)
def case_one_game_together(options):
    """Of many starts of picoran.exe in one folder at the same instant, exactly one runs the game
    and every other one ends with status 0 and its one line, round after round."""
    count, rounds = 12, 3
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        folder = desktop.folder / "game"
        folder.mkdir()
        shutil.copy2(options.picoran, folder / "picoran.exe")
        # The session's own processes up first, as on a desktop where Wine runs already.
        desktop.wine("cmd", "/c", "exit")
        for number in range(1, rounds + 1):
            starts = reliability_cases.LaterStarts(desktop, folder / "picoran.exe", desktop.wine_env,
                                                   launcher=["wine"])
            running, wrong = starts.settle(starts.together(count))
            log(f"round {number}: {len(running)} of {count} ran a game")
            check(len(running) == 1, f"round {number}: {len(running)} of {count} starts ran a game")
            check(not wrong, f"round {number}: starts ended wrongly (status, lines): {wrong[:3]}")
            desktop.end_wine()


def own_cases():
    return {name: c for name, c in CASES.items() if c.function.__module__ == __name__}


def main(argv):
    if argv == ["--list"]:
        sys.stdout.write("".join(f"{c.name}|{c.limit:g}|{','.join(c.labels)}|{c.disabled or ''}\n"
                                 for c in own_cases().values()))
        return 0
    cases = own_cases()
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--prefix", required=True)
    known, rest = parser.parse_known_args(argv)
    if shutil.which("wine") is None:
        print("FAIL: not installed: wine", flush=True)
        return 1
    chosen = cases[known.case]

    def with_prefix(options):
        options.prefix = known.prefix
        return chosen(options)
    with_prefix.limit = chosen.limit
    return run_case(with_prefix, rest)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
