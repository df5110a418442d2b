#!/usr/bin/env python3
"""The desktop cases of the Windows program: picoran.exe under Wine on its own Xvfb, openbox
and bottom panel, as the Linux program's cases run.

    wine_cases.py CASE --picoran PICORAN.exe --assets DIR --work DIR --prefix DIR [--limit SECONDS]

All cases share one Wine prefix (made by the case "prefix", once), but never at the same time:
a Wine session serves the display it started with, so each case starts its own with DISPLAY
set from the start and ends it again, by the prefix's own wineserver, when it is done. The
game's windows are pop-up windows Wine does not hand to the window manager, so they are found
among the root window's children by their process id, and a window meant to lie below them is
opened before the game.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import argparse  # noqa: E402
import fcntl  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import select  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import desktop as harness  # noqa: E402
from desktop import (BALL_LAUNCH_X, BOARD_X, HOLE_STEP, HOLE_X, PANEL_COLOUR,  # noqa: E402
                     PANEL_HEIGHT, SPARE_STEP, CaseFailure, Desktop, check, load_parts, log,
                     wait_until)

# A point on the plunger's handle: x, and rows above the work area's bottom.
HANDLE = (110, 3)
PULL_CAP_PX = 30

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
    found = shutil.which("wineserver")
    return found or "/usr/lib/wine/wineserver"


class WineDesktop(Desktop):
    """A desktop of the harness with a Wine session of its own in the shared prefix."""

    def __init__(self, folder, prefix, width=1024, height=768):
        super().__init__(folder, width, height)
        self.prefix = Path(prefix).resolve()

    @property
    def wine_env(self):
        return dict(self.env, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=")

    def __exit__(self, kind, value, trace):
        try:
            return super().__exit__(kind, value, trace)
        finally:
            self.end_wine()

    def end_wine(self):
        """Ends every process of this prefix's Wine session, and only those."""
        subprocess.run([wineserver(), "-k"], env=self.wine_env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def wine(self, *args, timeout=60):
        """Runs a Windows program to its end. Its output goes to the case's wine.log: the
        session's own processes, which it may start, keep their output open long after."""
        log_path = self.folder / "wine.log"
        with open(log_path, "ab") as out:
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
        """The game's mapped top-level windows (managed or not), found by their process id."""
        found = []
        for window in self.top_level_windows():
            try:
                props = self.run(["xprop", "-id", hex(window["id"]), "_NET_WM_PID", "WM_NAME"])
            except CaseFailure:
                continue  # gone meanwhile
            pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
            if pid and int(pid.group(1)) == self.game.pid:
                name = re.search(r'WM_NAME\([^)]*\) = "(.*)"', props)
                found.append(dict(window, name=name.group(1) if name else ""))
        return found

    def panel_is_empty(self):
        shot = self.screenshot()
        return all(shot.pixel(x, y) == PANEL_COLOUR
                   for y in range(self.height - PANEL_HEIGHT, self.height)
                   for x in range(0, self.width, 3))

    def handle(self):
        return HANDLE[0], self.work_bottom - HANDLE[1]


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
            desktop.wine("wineboot", "--init", timeout=120)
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


# ---------------------------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------------------------

def case_startup(options):
    """At start-up the work area shows exactly the launcher at rest, ten dark holes and twelve
    spare balls at their pixels, with the desktop's colour between them; the panel shows no
    task of the game."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), 20, "the board at rest", keep="board")
        time.sleep(0.3)  # the panel redraws its task list on its own time
        check(desktop.panel_is_empty(), "the panel shows a task of the game")


def managed_game_windows(desktop):
    """The game's windows the window manager took on, with their state atoms."""
    return [desktop.window_facts(w) for w in desktop.stacking()
            if desktop.window_facts(w)["pid"] == desktop.game.pid]


def active_window(desktop):
    found = re.search(r"window id # (0x[0-9a-f]+)", desktop.xprop_root("_NET_ACTIVE_WINDOW"))
    return int(found.group(1), 16) if found else None


def case_press_through(options):
    """A press between the game's pieces, inside its windows' boxes but outside their outlines,
    reaches the window below them; a press on a piece does not, and leaves the keyboard with
    the window the player was working in; that window, raised, stays below the pieces."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        bottom = desktop.work_bottom
        log_path = desktop.folder / "below.log"
        # xev's own window lies under the launcher, the spare balls and the row of holes.
        desktop.start(["xev", "-geometry", f"{desktop.width - 60}x100+40+{bottom - 90}", "-name", "below",
                       "-event", "button"], "below")
        below = wait_until(lambda: desktop.find_window("below"), 5, "the window below")
        desktop.start_windows_game(options.picoran)
        # The window below shows between the pieces; only the pieces are compared.
        desktop.wait_for_picture(desktop.expect_board(parts), 20, "the board at rest", parts_only=True)
        # Points inside the pieces' boxes that no piece covers: the corners of the spare balls'
        # boxes, the gaps between the holes, the gap above the rod and the row below the spring.
        board = desktop.expect_board(parts)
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
        player = active_window(desktop)
        for x, y, _ in on_pieces:
            desktop.click(x, y, button=2)
        time.sleep(0.5)
        check(active_window(desktop) == player,
              f"a press on the game took the keyboard from the player's window {player:#x}")
        seen = set((int(x), int(y)) for x, y in re.findall(
            r"ButtonPress event.*?root:\((\d+),(\d+)\)", log_path.read_text(), re.S))
        missing = [f"  ({x}, {y}) {where}" for x, y, where in beside if (x, y) not in seen]
        check(not missing, "presses between the pieces did not reach the window below:\n" + "\n".join(missing))
        taken = [f"  ({x}, {y}) {where}" for x, y, where in on_pieces if (x, y) in seen]
        check(not taken, "presses on the pieces went through to the window below:\n" + "\n".join(taken))
        # Raised by the window manager, the window below still lies below the top-most pieces.
        desktop.xdotool("windowraise", below)
        time.sleep(0.3)
        desktop.wait_for_picture(desktop.expect_board(parts), 2, "the board above the raised window",
                                 parts_only=True)


class Moves:
    """Every place a window of the game is moved to, as the X server tells xev."""

    def __init__(self, desktop, window):
        self.process = subprocess.Popen(["xev", "-id", hex(window), "-event", "structure"],
                                        stdout=subprocess.PIPE, env=desktop.env)
        desktop.processes.append(self.process)
        self.buffer = b""

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                place = re.search(rb"\((-?\d+),(-?\d+)\), width", line)
                if place:
                    return int(place.group(1)), int(place.group(2))
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], remaining)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    return None
                self.buffer += chunk


def lit_lamps(desktop):
    shot = desktop.screenshot()
    return [i for i in range(10)
            if shot.pixel(HOLE_X + HOLE_STEP * i + 5, desktop.work_bottom - 16) == (0, 0xFF, 0)]


def case_capture(options):
    """A pull held at the cap shows the compressed spring and the ball on the launcher, with no
    task of the game in the panel; a pull let go when the plunger is 19 pixels back shoots the
    ball into a hole and lights that hole's lamp, and the next ball is made ready."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), 20, "the board at rest")
        x, y = desktop.handle()
        desktop.click(x, y)
        desktop.wait_for_picture(
            desktop.expect_board(parts, pull=PULL_CAP_PX, spring_part=6, spares=range(11),
                                 ball=BALL_LAUNCH_X - PULL_CAP_PX), 5, "the pull held at the cap", keep="cap")
        time.sleep(0.3)
        check(desktop.panel_is_empty(), "the panel shows a task of the game while the ball is shown")
        unskipped = [w for w in managed_game_windows(desktop) if "_NET_WM_STATE_SKIP_TASKBAR" not in w["state"]]
        check(not unskipped, f"windows of the game the taskbar may show: {unskipped}")
        # Let that ball go at the cap: it leaves the screen and the next one is made ready.
        desktop.click(x, y)
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 12)), 10,
                                 "the next ball made ready")

        board = next((w for w in desktop.game_windows() if w["x"] <= x < w["x"] + w["width"]
                      and w["y"] <= y < w["y"] + w["height"]), None)
        check(board is not None, "no window of the game under the launcher")
        at_rest = board["x"]
        moves = Moves(desktop, board["id"])
        time.sleep(0.2)  # xev listens from here on
        mouse = desktop.quick_mouse()
        mouse(f"mousemove {x} {y}")
        mouse("click 1")
        back = 0
        while back < 19:
            place = moves.next(5)
            check(place is not None, f"the plunger stopped {back} pixels back")
            back = at_rest - place[0]
        mouse("click 1")
        check(back <= 21, f"the shot came late: the plunger was {back} pixels back")
        lit = wait_until(lambda: lit_lamps(desktop), 8, "a lamp to light", interval=0.05)
        check(len(lit) == 1, f"lamps {lit} lit by one ball")
        log(f"shot with the plunger {back} px back; lamp {lit[0]} lit")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 11), lit=lit), 3,
                                 f"hole {lit[0]} lit with its glint", keep="lit")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(2, 12), lit=lit), 5,
                                 "the next ball made ready")


def open_menu(desktop, before):
    """Opens the pop-up menu at the handle; returns its window."""
    x, y = desktop.handle()
    desktop.click(x, y, button=3)
    def menu():
        new = [w for w in desktop.top_level_windows()
               if w["id"] not in before and w["width"] > 20 and w["height"] > 20]
        return new[0] if new else None
    popup = wait_until(menu, 5, "the pop-up menu")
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


def case_menu(options):
    """The pop-up menu opens at the pointer with its three items drawn in Japanese glyphs (not
    the empty boxes of a font without them); choosing the exit ends the program with status 0
    and takes every window of it away."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        desktop.start_windows_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), 20, "the board at rest")
        before = {w["id"] for w in desktop.top_level_windows()}
        popup = open_menu(desktop, before)
        time.sleep(0.3)
        shot = desktop.screenshot(keep="menu")
        box = (popup["x"] + 2, popup["y"] + 2, popup["x"] + popup["width"] - 2, popup["y"] + popup["height"] - 2)
        shot.save_png(desktop.folder / "menu-zoomed.png",
                      (popup["x"], popup["y"], popup["x"] + popup["width"], popup["y"] + popup["height"]), zoom=4)
        face = shot.pixel(box[0] + 1, box[1] + 1)
        ink = lambda colour: sum(colour) < sum(face) - 240  # dark text on the light face
        # Rows of text, not the separator lines between them.
        bands = [band for band in text_rows(shot, box, ink) if band[1] - band[0] > 3]
        check(len(bands) == 3, f"the menu shows {len(bands)} rows of text, not its three items: {bands}")
        # A face without the glyphs draws every letter as the same box: the letters of the three
        # items would all have one shape. Drawn as Japanese, they have many.
        shapes = [glyph_shapes(shot, box, band, ink) for band in bands]
        distinct = {shape for item in shapes for shape in item}
        log(f"menu items: {[len(item) for item in shapes]} runs of ink, {len(distinct)} distinct shapes")
        check(len(distinct) >= 8, f"the menu's letters have only {len(distinct)} shapes: drawn as boxes?")
        # The middle item opens the version box, centred on the screen, with a task of its own
        # nowhere; Enter closes it.
        middle = bands[1]
        desktop.click(popup["x"] + popup["width"] // 2, (middle[0] + middle[1]) // 2)
        def version_box():
            return next((w for w in managed_game_windows(desktop)
                         if w["mapped"] and window_title(desktop, w["id"]) == "バージョン情報"), None)
        box = wait_until(version_box, 5, "the version box")
        left, right, top, bottom = desktop.frame_extents(box["id"])
        centre = (box["x"] - left + (left + box["width"] + right) / 2,
                  box["y"] - top + (top + box["height"] + bottom) / 2)
        check(abs(centre[0] - desktop.width / 2) <= 1 and abs(centre[1] - desktop.height / 2) <= 1,
              f"the version box is not centred on the screen: its frame's centre is {centre}")
        time.sleep(0.3)
        desktop.screenshot(keep="version")
        check(desktop.panel_is_empty(), "the version box shows in the taskbar")
        desktop.key("Return")
        wait_until(lambda: version_box() is None, 5, "Enter to close the version box")
        # The exit is the last item.
        popup = open_menu(desktop, before)
        last = bands[-1]
        desktop.click(popup["x"] + popup["width"] // 2, (last[0] + last[1]) // 2)
        wait_until(lambda: desktop.game.poll() is not None, 5, "the game to end")
        check(desktop.game.returncode == 0, f"the exit ended the program with status {desktop.game.returncode}")
        left = [w for w in desktop.top_level_windows() if w["id"] not in before and w["width"] > 1]
        desktop.wait_for_picture(desktop.picture(parts), 3, "an empty work area after the exit")


def window_title(desktop, window):
    text = desktop.run(["xprop", "-id", hex(window), "_NET_WM_NAME"])
    found = re.search(r'= "(.*)"', text)
    return found.group(1) if found else None


def play_quick_game(desktop):
    """Plays twelve balls with the shortest shot there is; each is lost after a short roll."""
    x, y = desktop.handle()
    ball = None
    for number in range(1, 13):
        desktop.click(x, y)
        if ball is None:
            ball = wait_until(lambda: next((w for w in desktop.game_windows() if 2 < w["width"] <= 9
                                            and desktop.window_facts(w["id"])["mapped"]), None),
                              5, "the first ball on the launcher", interval=0.01)["id"]
        shown = lambda: desktop.window_facts(ball)["mapped"]
        wait_until(shown, 5, f"ball {number} on the launcher", interval=0.01)
        desktop.click(x, y)
        # Lost after about 0.7 s of rolling and a 2 s pause; then the ball window is hidden.
        wait_until(lambda: not shown(), 8, f"ball {number} to be returned", interval=0.05)


def case_best_score(options):
    """A whole game ends with the score in a message box titled ピコラン; once it is closed the
    best score is written beside the program, which lies in a folder named in Japanese: a
    stored best score of -1 is beaten by the game's 0, and the file keeps its line endings."""
    parts = load_parts(options.assets)
    with WineDesktop(Path(options.work), options.prefix) as desktop:
        folder = desktop.folder / "ピコラン 遊び"
        folder.mkdir()
        settings = folder / "picoran.ini"
        settings.write_bytes(b"[INFORMATION]\r\nHiScore=-1\r\n")
        desktop.start_windows_game(options.picoran, folder=folder)
        desktop.wait_for_picture(desktop.expect_board(parts), 20, "the board at rest")
        play_quick_game(desktop)
        def message():
            return next((w for w in managed_game_windows(desktop) if w["mapped"] and w["width"] > 50), None)
        box = wait_until(message, 8, "the score message")
        check(window_title(desktop, box["id"]) == "ピコラン",
              f"the score message is titled {window_title(desktop, box['id'])!r}")
        desktop.screenshot(keep="score")
        check(settings.read_bytes() == b"[INFORMATION]\r\nHiScore=-1\r\n",
              "the best score was written before the message was closed")
        desktop.xdotool("windowactivate", "--sync", box["id"])
        desktop.key("Return")
        wait_until(lambda: settings.read_bytes() == b"[INFORMATION]\r\nHiScore=0\r\n", 5,
                   f"the best score 0 in {settings}")
        files = sorted(p.name for p in folder.iterdir())
        check(files == ["picoran.exe", "picoran.ini"], f"files beside the program: {files}")
        before = {w["id"] for w in desktop.top_level_windows()}
        popup = open_menu(desktop, before)
        desktop.click(popup["x"] + popup["width"] // 2, popup["y"] + popup["height"] - 10)
        wait_until(lambda: desktop.game.poll() is not None, 5, "the game to end")
        check(desktop.game.returncode == 0, f"the exit ended the program with status {desktop.game.returncode}")


CASES = {
    "prefix": make_prefix,
    "startup": case_startup,
    "press-through": case_press_through,
    "capture": case_capture,
    "menu": case_menu,
    "best-score": case_best_score,
}


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--prefix", required=True)
    known, rest = parser.parse_known_args(argv)
    return harness.run_case(lambda options: CASES[known.case](argparse.Namespace(**vars(options), prefix=known.prefix)),
                            rest)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
