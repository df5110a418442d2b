"""The board's cases: the real game on its own Xvfb, openbox and bottom panel.

Each case opens with one sentence of the behaviour it checks; every check compares the screen
or the window manager's view with what the game must show, and fails the case if it differs.
"""

import os
import pwd
import re
import shlex
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from desktop import (BALL_LAUNCH_X, BOARD_X, HOLE_STEP, HOLE_X, PANEL_COLOUR, PANEL_HEIGHT,
                     ROOT_COLOUR, SPARE_STEP, CaseFailure, Desktop, FileWatch, Problems, case,
                     check, describe, load_parts, log, wait_until, xpm_to_png)

# A point on the plunger's handle, the launcher's part that takes presses.
HANDLE = (110, 3)  # x, rows above the work area's bottom

# The pull, tick by tick at 15 twips per pixel: 7 twips a tick up to the cap of 450.
PULL_PER_TICK = 7
PULL_CAP = 450
TWIPS = 15

# The widest a task of the panel is drawn (tint2's default task_maximum_size).
TASK_WIDTH = 140


def handle(desktop):
    """The screen pixel of the handle, where presses start pulls and open the menu."""
    return ((desktop.game_left + HANDLE[0]) * desktop.scale,
            (desktop.work_bottom - HANDLE[1]) * desktop.scale)


def roll(speed, screen_width):
    """Where a ball shot at speed (twips per tick) ends: ("hole", i) or ("lost", None).

    The ball moves by its speed, slows by a twip a tick, and once slower than 2 pixels a tick
    drops into a hole whose capture span holds its centre strictly.
    """
    travel = 0
    while True:
        travel += speed
        speed -= 1
        left = 2940 + travel
        if speed < 2 * TWIPS:
            centre = left + 67
            for i in range(10):
                hole_left = (HOLE_X + HOLE_STEP * i + 1) * TWIPS
                if hole_left < centre < hole_left + 10 * TWIPS:
                    return "hole", i
        if left > screen_width * TWIPS or speed < 0:
            return "lost", None


def shot_of_tick(tick):
    """The speed of a shot made after tick ticks of pulling."""
    pull = min(PULL_PER_TICK * tick, PULL_CAP)
    return round(pull / 3)


def wait_for_game_exit(desktop):
    """The game's exit status, once it has ended."""
    wait_until(lambda: desktop.game.poll() is not None, "the game to end")
    return desktop.game.returncode


def open_menu(desktop, before):
    """Opens the pop-up menu with a right press on the handle; the new window it shows."""
    desktop.click(*handle(desktop), button=3)
    # The toolkit may create a window before it gives it its size and maps it: only a window
    # on the screen counts.
    def menu():
        new = [w for w in desktop.top_level_windows()
               if w["id"] not in before and w["width"] > 20 and w["height"] > 20]
        return next((w for w in new if desktop.viewable(w["id"])), None)
    return wait_until(menu, "the pop-up menu")


# ---------------------------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------------------------

@case("startup-1024", width=1024, height=768)
@case("startup-800", width=800, height=600)
def case_startup(options, width, height):
    """At start-up the work area shows exactly the launcher at rest, ten dark holes and twelve
    spare balls at their pixels, on the root colour everywhere else."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work), width, height) as desktop:
        desktop.start_game(options.picoran)
        shot = desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest",
                                        keep="board")
        # The same places, named pixel by pixel, independent of the pictures' files.
        bottom = desktop.work_bottom
        landmarks = [
            ("plunger handle, left column", 101, bottom - 4, (0x80, 0, 0)),
            ("plunger handle, right column", 119, bottom - 4, (0x80, 0, 0)),
            ("plunger rod, first white pixel", 120, bottom - 4, (0xFF, 0xFF, 0xFF)),
            ("plunger head, beside the spring", 194, bottom - 6, (0, 0, 0)),
            ("spring, last column over the head", 193, bottom - 6, (0x80, 0x80, 0x80)),
            ("plunger head, right column", 196, bottom - 2, (0, 0, 0)),
            ("beyond the plunger head", 197, bottom - 4, ROOT_COLOUR),
            ("guide post, left edge", 130, bottom - 7, (0, 0, 0)),
            ("guide post, right edge", 134, bottom - 7, (0, 0, 0)),
            ("first spare ball, left edge", 101, bottom - 13, (0xC0, 0xC0, 0xC0)),
            ("last spare ball, right edge", 195, bottom - 12, (0x80, 0x80, 0x80)),
            ("beyond the last spare ball", 196, bottom - 12, ROOT_COLOUR),
        ]
        for i in range(10):
            if 407 + 50 * i < width:
                landmarks.append((f"lamp {i}, left", 404 + 50 * i, bottom - 15, (0, 0x80, 0)))
                landmarks.append((f"lamp {i}, right", 407 + 50 * i, bottom - 15, (0, 0x80, 0)))
                landmarks.append((f"hole {i}, slot", 401 + 50 * i, bottom - 1, (0, 0, 0)))
        wrong = [f"  {name} at ({x}, {y}) shows {shot.pixel(x, y)}, expected {colour}"
                 for name, x, y, colour in landmarks if shot.pixel(x, y) != colour]
        check(not wrong, "landmarks of the board are off:\n" + "\n".join(wrong))
        panel = [shot.pixel(x, y) for y in range(height - PANEL_HEIGHT, height)
                 for x in range(0, width, 7)]
        check(set(panel) == {PANEL_COLOUR}, "the panel shows something besides its background")


@case("press-through")
def case_press_through(options):
    """A press beside the launcher's parts, inside the game windows' boxes but outside their
    outlines, reaches the ordinary window below; a press on a part does not."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        # Only that the game is up matters here (its spare balls and lamps are drawn last);
        # the start-up cases check every pixel.
        bottom = desktop.work_bottom
        desktop.wait_for_picture(desktop.expect_board(parts), "the game's windows",
                                 box=(0, 0, desktop.width, bottom - 8), parts_only=True)
        # xev's own window lies under the launcher, the spare balls and the first holes.
        log_path = desktop.folder / "below.log"
        desktop.start(["xev", "-geometry", f"560x100+40+{bottom - 90}", "-name", "below",
                       "-event", "button"], "below")
        wait_until(lambda: desktop.find_window("below"), "the window below")
        beside = [
            (125, bottom - 7, "above the rod, between handle and post"),
            (108, bottom - 13, "between two spare balls"),
            (101, bottom - 16, "at the corner of the first spare ball"),
            (150, bottom - 1, "below the spring"),
            (420, bottom - 8, "between two holes"),
            (405, bottom - 12, "beside the first lamp"),
        ]
        on_parts = [
            (110, bottom - 4, "on the plunger's handle"),
            (132, bottom - 4, "on the guide post"),
        ]
        # A middle press on a part only restarts the game's timer: nothing else to undo.
        for x, y, _ in on_parts:
            desktop.click(x, y, button=2)
        for x, y, _ in beside:
            desktop.click(x, y)
        def pressed():
            return set((int(x), int(y)) for x, y in re.findall(
                r"ButtonPress event.*?root:\((\d+),(\d+)\)", log_path.read_text(), re.S))
        missing = lambda: [f"  ({x}, {y}) {where}" for x, y, where in beside
                           if (x, y) not in pressed()]
        try:
            wait_until(lambda: not missing(), "the presses beside the parts below", timeout=5)
        except CaseFailure:
            raise CaseFailure("presses beside the parts did not reach the window below:\n" +
                              "\n".join(missing()))
        # The window below gets its events in order: a press on a part that went through
        # would stand before the later presses beside the parts.
        seen = pressed()
        taken = [f"  ({x}, {y}) {where}" for x, y, where in on_parts if (x, y) in seen]
        check(not taken, "presses on the parts went through to the window below:\n" +
              "\n".join(taken))


def pull_to_cap(desktop, parts, keep=None):
    """Starts a pull and holds it at the cap; the screen shows it exactly."""
    x, y = handle(desktop)
    desktop.click(x, y)
    ball = BALL_LAUNCH_X - PULL_CAP // TWIPS
    return desktop.wait_for_picture(
        desktop.expect_board(parts, pull=PULL_CAP // TWIPS, spring_part=6, spares=range(11),
                             ball=ball), "the pull held at the cap", keep=keep)


@case("cap-1024")
def case_cap_1024(options):
    """A pull held at the cap shows the compressed spring, the ball on the launcher and one
    spare ball fewer; the shot at speed 150 rests with its left edge at 951 px; after the pause
    the spare balls stand one place nearer the launcher."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work), 1024, 768) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        pull_to_cap(desktop, parts, keep="cap")
        check(roll(shot_of_tick(65), 1024) == ("lost", None), "the roll table has changed")
        desktop.click(*handle(desktop))
        # 151 ticks of 20 ms roll the ball to its rest; it stays there through the 2 s pause.
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(11), ball=951),
                                 "the ball at rest with its left edge at 951", keep="rest")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 12)),
                                 "the spare balls one place nearer the launcher", keep="next")


@case("cap-800")
def case_cap_800(options):
    """On a screen 800 pixels wide the shot at the cap leaves past the right edge and is lost;
    after the pause the spare balls stand one place nearer the launcher."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work), 800, 600) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        pull_to_cap(desktop, parts)
        ball = desktop.ball_window()
        check(ball is not None, "no ball window while the pull is held")
        desktop.click(*handle(desktop))
        farthest = [0]
        def past_the_edge():
            facts = desktop.window_facts(ball["id"])
            farthest[0] = max(farthest[0], facts["x"])
            return facts["x"] >= 800
        wait_until(past_the_edge, "the ball to leave past the right edge", interval=0.01)
        # Out of sight now: nothing of the ball is left on the work area during the pause.
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(11)),
                                 "the work area without the ball", keep="gone")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 12)),
                                 "the spare balls one place nearer the launcher", keep="next")


def shoot_once_back(desktop, moves, at_rest, x, y, pixels=19):
    """Presses at (x, y) to start a pull and again as soon as the plunger, whose window's
    places moves reports, is drawn back the given pixels from at_rest; returns how far back
    it was last seen before the shot came, which tells the pull within a few ticks."""
    mouse = desktop.quick_mouse()
    mouse(f"mousemove {x} {y}")
    mouse("click 1")
    back = 0
    while back < pixels:
        place = moves.next(5)
        check(place is not None, f"the plunger stopped {back} pixels back")
        back = at_rest - place[0]
    mouse("click 1")
    last = back
    while True:
        place = moves.next(5)
        check(place is not None, "the plunger did not come back at the shot")
        if place[0] == at_rest:
            return last
        last = at_rest - place[0]


def ticks_of_pull(pixels):
    """The ticks of pulling after which the plunger stands the given pixels back."""
    return [t for t in range(1, 66) if min(PULL_PER_TICK * t, PULL_CAP) // TWIPS == pixels]


@case("capture")
def case_capture(options):
    """A pull whose shot the physics says must drop into a hole lights that hole's lamp.

    Shots after 41 to 49 ticks of pulling all end in holes 2, 3 or 4. The plunger moves back
    by the pull in whole pixels, rounded down, so its every move (watched with xev) tells the
    pull to within two or three ticks. Shots after 41 or 42 ticks, with the plunger 19 pixels
    back, both go into hole 2: the shot is made as soon as the plunger is 19 pixels back, and
    the lamp lit must be the one the physics gives for a pull its last place allows; a shot
    some ticks late still lands in a hole of that range. The README's screenshot is taken here.
    """
    parts = load_parts(options.assets)
    captured = {tick: roll(shot_of_tick(tick), 1024) for tick in range(41, 50)}
    check(all(end == "hole" for end, _ in captured.values()), "the roll table has changed")
    with Desktop(Path(options.work), 1024, 768) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        board = desktop.game_window("")
        at_rest = board["x"]
        moves = desktop.watch_moves(board["id"])
        last = shoot_once_back(desktop, moves, at_rest, *handle(desktop))
        ticks = ticks_of_pull(last)
        check(all(t in captured for t in ticks),
              f"the shot came too late: the plunger was drawn back {last} pixels")
        holes = sorted({captured[t][1] for t in ticks})
        log(f"shot with the plunger drawn back {last} px: after {ticks} ticks, holes {holes}")

        bottom = desktop.work_bottom
        def lit_lamps():
            shot = desktop.screenshot()
            return [i for i in range(10)
                    if shot.pixel(HOLE_X + HOLE_STEP * i + 5, bottom - 16) == (0, 0xFF, 0)]
        lit = wait_until(lit_lamps, "a lamp to light", interval=0.05)
        check(len(lit) == 1 and lit[0] in holes,
              f"lamp {lit} lit; the physics gives hole {holes} for this pull")
        log(f"lamp {lit[0]} lit")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(11), lit=lit),
                                 f"hole {lit[0]} lit with its glint", keep="lit")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 12), lit=lit),
                                 "the next ball made ready")
        # The README's picture: the lamp lit and the next ball drawn back to the cap.
        desktop.click(*handle(desktop))
        shot = desktop.wait_for_picture(
            desktop.expect_board(parts, pull=30, spring_part=6, spares=range(1, 11), lit=lit,
                                 ball=BALL_LAUNCH_X - 30), "the next pull at the cap")
        shot.save_png(desktop.folder / "screenshot.png", (60, bottom - 50, 900, 768), zoom=2)
        log(f"README screenshot saved as {desktop.folder / 'screenshot.png'}")


@case("menu")
def case_menu(options):
    """The pop-up menu opens at the pointer; the version box opens centred on the screen by its
    frame and stays out of the taskbar; the exit ends the program with status 0 and no window
    left."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        before = {w["id"] for w in desktop.top_level_windows()}
        x, y = handle(desktop)
        popup = open_menu(desktop, before)
        # A window just mapped may still stand where the toolkit made it, before its move.
        def at_pointer():
            popup.update(desktop.window_facts(popup["id"]))
            corners = {(popup["x"], popup["y"]), (popup["x"], popup["y"] + popup["height"])}
            return any(abs(cx - x) <= 1 and abs(cy - y) <= 1 for cx, cy in corners)
        try:
            wait_until(at_pointer, "the menu at the pointer", timeout=3)
        except CaseFailure:
            raise CaseFailure(f"the menu at {popup['x']},{popup['y']} ({popup['width']}x"
                              f"{popup['height']}) does not open at the pointer {x},{y}")

        # Down twice: past the best score's submenu to the version box.
        desktop.key("Down", "Down", "Return")
        def version_box():
            for facts in desktop.game_windows():
                if facts["mapped"] and "_NET_WM_STATE_MODAL" in facts["state"]:
                    return facts
            return None
        box = wait_until(version_box, "the version box")
        # Centred on the screen by its frame, as the player sees it, once the manager has put
        # the frame round it.
        screen = (desktop.width / 2, desktop.height / 2)
        centre = []
        def centred():
            centre[:] = frame_centre(desktop, box["id"])
            return abs(centre[0] - screen[0]) <= 1 and abs(centre[1] - screen[1]) <= 1
        try:
            wait_until(centred, "the version box centred by its frame", timeout=3)
        except CaseFailure:
            raise CaseFailure(f"the version box's frame is centred at {tuple(centre)}, not at {screen}")
        check("_NET_WM_STATE_SKIP_TASKBAR" in box["state"],
              f"the version box is shown in the taskbar: {box['state']}")
        desktop.screenshot(keep="version")
        desktop.key("Return")
        wait_until(lambda: version_box() is None, "Enter to close the version box")

        open_menu(desktop, before)
        desktop.key("Down", "Down", "Down", "Return")
        status = wait_for_game_exit(desktop)
        check(status == 0, f"the exit ended the program with status {status}")
        left = [w for w in desktop.top_level_windows() if w["id"] not in before]
        check(not left, f"windows left on the screen after the exit: {left}")
        desktop.wait_for_picture(desktop.picture(parts), "an empty work area after the exit")


def frame_centre(desktop, window):
    """The middle of a window with the frame the window manager says it put round it."""
    facts = desktop.window_facts(window)
    left, right, top, bottom = desktop.frame_extents(window)
    return (facts["x"] - left + (left + facts["width"] + right) / 2,
            facts["y"] - top + (top + facts["height"] + bottom) / 2)


@case("stacking")
def case_stacking(options):
    """No window of the game has a taskbar entry; an ordinary window activated and raised over
    the game covers none of its pieces, the ball on the launcher included; the ball window lies
    beneath every other window of the game, so that a ball sinking into a hole passes behind
    the hole's slot."""
    parts = load_parts(options.assets)
    problems = []
    def expect(condition, message):
        if not condition:
            problems.append(message)

    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        bottom = desktop.work_bottom

        def tasks_shown():
            """The first and last column of the panel that show something, or None."""
            shot = desktop.screenshot()
            columns = [x for x in range(desktop.width)
                       if any(shot.pixel(x, y) != PANEL_COLOUR
                              for y in range(desktop.height - PANEL_HEIGHT, desktop.height))]
            return (columns[0], columns[-1]) if columns else None

        def check_taskbar(when):
            # A window the window manager leaves alone has no entry to give up.
            windows = desktop.game_windows()
            shown = [w for w in windows
                     if w["managed"] and "_NET_WM_STATE_SKIP_TASKBAR" not in w["state"]]
            expect(not shown, f"{when}: game windows the taskbar may list: {shown}")
            return windows

        check_taskbar("at start-up")
        # The pull shows the ball window; it too stays out of the taskbar.
        pull_to_cap(desktop, parts)
        windows = check_taskbar("with the ball on the launcher")
        ball = desktop.ball_window()
        check(ball and ball["mapped"], "the ball window is missing")
        pieces = [w["id"] for w in windows if w["mapped"] and not w["managed"]]
        order = [w["id"] for w in desktop.top_level_windows() if w["id"] in pieces]  # top first
        expect(len(order) == 5 and order[-1] == ball["id"],
               f"the ball window is not the lowest of the game's five: {order}, ball {ball['id']}")

        # An ordinary window, activated and raised over the launcher, stays beneath the game.
        desktop.start(["xev", "-geometry", f"560x100+40+{bottom - 90}", "-name", "ordinary",
                       "-event", "button"], "ordinary")
        ordinary = wait_until(lambda: desktop.find_window("ordinary"), "the ordinary window")
        desktop.xdotool("windowactivate", "--sync", ordinary)
        desktop.xdotool("windowraise", ordinary)
        wait_until(lambda: f"{ordinary:#x}" in desktop.xprop_root("_NET_ACTIVE_WINDOW"),
                   "the ordinary window active")
        # The panel lists the windows in the order they came, so once it shows the ordinary
        # window's task it has gone past the game's windows too: that task is its only one.
        first, last = wait_until(tasks_shown, "the ordinary window's task in the panel")
        expect(last - first < TASK_WIDTH,
               f"the panel shows more than the ordinary window's task: columns {first} to {last}")
        expected = desktop.expect_board(parts, pull=30, spring_part=6, spares=range(11),
                                        ball=BALL_LAUNCH_X - 30)
        # Raised over the game, the window is put back beneath it at once.
        try:
            desktop.wait_for_picture(expected, "the game above the raised window", keep="raised",
                                     box=(0, bottom - 30, 600, bottom), parts_only=True, timeout=3)
        except CaseFailure as failure:
            expect(False, f"the raised ordinary window covers the game: {failure}")
    check(not problems, "\n".join(problems))


@case("hidpi")
def case_hidpi(options):
    """With a device pixel ratio of 2 the game is drawn at double size, crisp: every pixel of a
    picture is two by two screen pixels of the picture's own colour, nothing blended."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work), 1600, 1200, scale=2) as desktop:
        desktop.start_game(options.picoran)
        shot = desktop.wait_for_picture(desktop.expect_board(parts),
                                        "the board at double size", keep="board")
        colours = {c for part in parts.values() for row in part for c in row} | {ROOT_COLOUR}
        strip = range((desktop.work_bottom - 30) * 2, desktop.work_bottom * 2)
        seen = {shot.pixel(x, y) for y in strip for x in range(desktop.width)}
        check(seen <= colours, f"blended colours on the board: {sorted(seen - colours)[:8]}")
        pull_to_cap(desktop, parts, keep="cap")


def install_copy(options, destdir):
    """Installs the build into destdir with the prefix /usr, as a package would be staged."""
    env = dict(os.environ, DESTDIR=str(destdir))
    result = subprocess.run([options.cmake, "--install", options.build, "--prefix", "/usr"],
                            env=env, capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"cmake --install failed:\n{result.stdout}{result.stderr}")
    usr = destdir / "usr"
    wanted = ["games/picoran", "share/applications/io.github.picoran.Picoran.desktop",
              "share/man/man6/picoran.6.gz",
              "share/metainfo/io.github.picoran.Picoran.metainfo.xml",
              "share/icons/hicolor/32x32/apps/picoran.png"]
    missing = [w for w in wanted if not (usr / w).is_file()]
    check(not missing, f"not installed: {missing}")
    check(os.access(usr / "games/picoran", os.X_OK), "the installed game is not executable")
    check(not (usr / "share/doc/picoran").exists(),
          "the Debian package's copyright and changelog came with an install from source")
    return usr


def exec_line(desktop_file):
    """The command of a desktop entry's Exec key, without its field codes."""
    for line in desktop_file.read_text().splitlines():
        if line.startswith("Exec="):
            return [word for word in shlex.split(line[5:]) if not re.fullmatch(r"%[a-zA-Z]", word)]
    raise CaseFailure(f"{desktop_file} has no Exec line")


def spare_row(desktop):
    """The box of the screen that the row of spare balls takes (left, top, right, bottom)."""
    left, top = desktop.game_left + BOARD_X, desktop.board_y - 10
    return tuple(v * desktop.scale for v in (left, top, left + 12 * SPARE_STEP, top + 8))


def wait_for_next_ball(desktop, parts, number):
    """Waits, as a player does, until ball number is ready: the spare row shows it and the balls
    after it, and the game has done all it does before it waits for the press. The ball that
    left vanishes before the game is ready for the next; a press then goes unheeded."""
    desktop.wait_for_picture(desktop.expect_board(parts, spares=range(number - 1, 12)),
                             f"ball {number} ready in the spare row", box=spare_row(desktop))
    wait_until(desktop.game_is_idle, f"the game to wait for the press that loads ball {number}",
               interval=0.01)


def play_quick_game(desktop, parts, last_returned=True):
    """Plays twelve balls with the shortest shot there is; each is lost after a short roll.
    Without last_returned it returns once the last ball is shot."""
    x, y = handle(desktop)
    ball_id = None
    for number in range(1, 13):
        if desktop.waits_for_next_ball:
            wait_for_next_ball(desktop, parts, number)
        desktop.click(x, y)
        if ball_id is None:
            ball_id = wait_until(desktop.ball_window, "the first ball on the launcher",
                                 interval=0.01)["id"]
        shown = lambda: desktop.window_facts(ball_id)["mapped"]
        wait_until(shown, f"ball {number} on the launcher", interval=0.01)
        desktop.click(x, y)
        if number == 12 and not last_returned:
            return
        # Lost after about 0.7 s of rolling and a 2 s pause; then the ball window is hidden.
        wait_until(lambda: not shown(), f"ball {number} to be returned", interval=0.05)


def close_score_message(desktop, icon=None):
    """Closes the score message with Enter; a better score is stored by then. With icon, an
    XPM file, the message's title bar must show that picture first."""
    message = wait_until(lambda: [w for w in desktop.game_windows()
                                  if w["mapped"] and w["width"] > 50
                                  and w["name"] not in ("", "Form1")],
                         "the score message")[0]
    if icon:
        expect_icon(desktop, message["id"], icon, "the score message")
    desktop.xdotool("windowactivate", "--sync", message["id"])
    desktop.key("Return")


def expect_icon(desktop, window, xpm, what):
    """The window's title-bar icon is the picture of the XPM file, pixel for pixel."""
    text = desktop.run(["xprop", "-id", hex(window), "-notype", "-f", "_NET_WM_ICON", "32c",
                        "_NET_WM_ICON"])
    numbers = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[-1])]
    want = [pixel for row in xpm_to_png.read_xpm(xpm) for pixel in row]
    width = len(xpm_to_png.read_xpm(xpm)[0])
    check(numbers[:2] == [width, len(want) // width] and len(numbers) >= 2 + len(want),
          f"{what} bears no icon of the size of {Path(xpm).name}: {text[:80]}")
    def same(argb, pixel):
        alpha = argb >> 24
        return alpha == pixel[3] and (alpha == 0 or ((argb >> 16) & 255, (argb >> 8) & 255,
                                                    argb & 255) == pixel[:3])
    wrong = [i for i, (argb, pixel) in enumerate(zip(numbers[2:], want)) if not same(argb, pixel)]
    check(not wrong, f"{what}'s icon is not {Path(xpm).name}: {len(wrong)} pixels differ")


def prepare_install(options, scratch, user):
    """An installed copy in scratch/root/usr, its games folder closed to writing for the user."""
    usr = install_copy(options, scratch / "root")
    if user is None:
        os.chmod(usr / "games", 0o555)
    command = exec_line(usr / "share/applications/io.github.picoran.Picoran.desktop")
    found = shutil.which(command[0], path=str(usr / "games"))
    check(found, f"the Exec command {command[0]} is not in the installed games folder")
    return usr, [found, *command[1:]]


def settings_in(config, user, text):
    """Writes config/picoran/picoran.ini, owned by the user with its folders."""
    settings = config / "picoran" / "picoran.ini"
    settings.parent.mkdir(parents=True)
    settings.write_text(text)
    if user:
        for path in (config, settings.parent, settings):
            shutil.chown(path, user)
    return settings


def installed_game(options, case):
    """Runs case(desktop, usr, argv, scratch, user) with an installed copy on a new desktop."""
    # Somewhere every user can reach: the game runs as nobody when the tests run as root,
    # for whom every folder is writable.
    scratch = Path(tempfile.mkdtemp(prefix="picoran-install-"))
    os.chmod(scratch, 0o755)
    user = "nobody" if os.geteuid() == 0 else None
    try:
        usr, argv = prepare_install(options, scratch, user)
        with Desktop(Path(options.work)) as desktop:
            case(desktop, usr, argv, scratch, user)
            beside = [p.name for p in (usr / "games").iterdir() if p.name != "picoran"]
            check(not beside, f"files left beside the installed game: {beside}")
    finally:
        games_folder = scratch / "root" / "usr" / "games"
        if games_folder.exists():
            os.chmod(games_folder, 0o755)  # so that its files can go
        shutil.rmtree(scratch, ignore_errors=True)


def end_game(desktop):
    open_menu(desktop, {w["id"] for w in desktop.top_level_windows()})
    desktop.key("Down", "Down", "Down", "Return")
    status = wait_for_game_exit(desktop)
    check(status == 0, f"the game ended with status {status}")


# A whole game of twelve balls, each with its two-second pause.
@case("install", limit=90)
def case_install(options):
    """The installed game, started from its menu entry's Exec line where its own folder cannot
    be written, keeps its best score in $XDG_CONFIG_HOME/picoran/picoran.ini: a stored best
    score of -1 is read there and beaten by the first game's 0, which is written back there.
    The score message bears the program's ball icon."""
    parts = load_parts(options.assets)

    def play(desktop, usr, argv, scratch, user):
        config = scratch / "config"
        settings = settings_in(config, user, "[INFORMATION]\nHiScore=-1\n")
        env = {"XDG_CONFIG_HOME": str(config), "HOME": str(scratch / "nowhere"),
               "PATH": f"{usr / 'games'}:{os.environ.get('PATH', '')}"}
        desktop.start_game(None, env=env, argv=argv, user=user, folder=scratch)
        desktop.wait_for_picture(desktop.expect_board(parts), "the installed game")
        play_quick_game(desktop, parts)
        close_score_message(desktop, icon=Path(options.assets) / "ball_icon.xpm")
        wait_until(lambda: re.search(r"^HiScore=0$", settings.read_text(), re.M),
                   f"the best score 0 in {settings}")
        end_game(desktop)

    installed_game(options, play)


@case("install-home")
def case_install_home(options):
    """Without XDG_CONFIG_HOME the installed game reads its best score from
    ~/.config/picoran/picoran.ini, the file a watch on that folder sees it open."""
    parts = load_parts(options.assets)

    def start(desktop, usr, argv, scratch, user):
        home = scratch / "home"
        settings = settings_in(home / ".config", user, "[INFORMATION]\nHiScore=70\n")
        if user:
            shutil.chown(home, user)
        env = {"HOME": str(home), "PATH": f"{usr / 'games'}:{os.environ.get('PATH', '')}"}
        desktop.env.pop("XDG_CONFIG_HOME", None)
        with FileWatch(settings.parent) as watch:
            desktop.start_game(None, env=env, argv=argv, user=user, folder=scratch)
            desktop.wait_for_picture(desktop.expect_board(parts), "the installed game")
            opened = watch.opened()
        check("picoran.ini" in opened, f"the game opened {sorted(opened)} in {settings.parent},"
              " not its settings file")
        end_game(desktop)
        check(settings.read_text() == "[INFORMATION]\nHiScore=70\n",
              "the settings file changed although no game was finished")

    installed_game(options, start)


# A whole game of twelve balls, each with its two-second pause.
@case("settings-link", limit=90)
def case_settings_link(options):
    """A game that beats the best score, whose settings file beside the game is a link into a
    folder of dotfiles, stores the new best score in the linked file, in that file's own line
    endings; the link stays the same link, and nothing is left beside either file."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        game, dotfiles = desktop.folder / "game", desktop.folder / "dotfiles"
        game.mkdir()
        dotfiles.mkdir()
        target = dotfiles / "picoran.ini"
        target.write_bytes(b"; kept with my dotfiles\r\n[INFORMATION]\r\nHiScore=-1\r\n")
        link = game / "picoran.ini"
        link.symlink_to("../dotfiles/picoran.ini")
        desktop.start_game(options.picoran, folder=game)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        play_quick_game(desktop, parts)
        close_score_message(desktop)
        stored = b"; kept with my dotfiles\r\n[INFORMATION]\r\nHiScore=0\r\n"
        wait_until(lambda: target.read_bytes() == stored, f"the best score 0 in {target}")
        check(link.is_symlink() and os.readlink(link) == "../dotfiles/picoran.ini",
              f"the settings file beside the game is no longer the link: {link}")
        beside = sorted(p.name for p in game.iterdir())
        check(beside == ["picoran", "picoran.ini"], f"files beside the game: {beside}")
        check([p.name for p in dotfiles.iterdir()] == ["picoran.ini"],
              f"files beside the linked file: {sorted(p.name for p in dotfiles.iterdir())}")
        end_game(desktop)


@case("settings-planted-link", limit=90,
      disabled=None if os.geteuid() == 0 else "needs root, to give the link to the user nobody")
def case_settings_planted_link(options):
    """A game in a folder others can write, where another user (nobody) made picoran.ini a link
    to a file of the player's: a new best score leaves that file as it was and lands in the
    configuration folder; the link stays."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        game, dotfiles = desktop.folder / "game", desktop.folder / "dotfiles"
        config = desktop.folder / "config"
        game.mkdir()
        game.chmod(0o1777)
        dotfiles.mkdir()
        config.mkdir()
        victim = dotfiles / "notes.txt"
        own = b"the player's own notes\n[INFORMATION]\nHiScore=-1\n"
        victim.write_bytes(own)
        link = game / "picoran.ini"
        link.symlink_to(victim)
        nobody = pwd.getpwnam("nobody")
        os.lchown(link, nobody.pw_uid, nobody.pw_gid)
        settings = config / "picoran" / "picoran.ini"
        settings.parent.mkdir()
        settings.write_bytes(b"[INFORMATION]\nHiScore=-1\n")
        desktop.start_game(options.picoran, folder=game, env={"XDG_CONFIG_HOME": str(config)})
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        play_quick_game(desktop, parts)
        close_score_message(desktop)
        wait_until(lambda: settings.read_bytes() == b"[INFORMATION]\nHiScore=0\n",
                   f"the best score 0 in {settings}")
        check(victim.read_bytes() == own, f"the player's file was rewritten: {victim.read_bytes()!r}")
        check(link.is_symlink() and os.readlink(link) == str(victim), f"the link changed: {link}")
        end_game(desktop)


FONT_HINT = "install the packages fonts-ipafont-gothic and fonts-ipafont-mincho"


@case("fonts")
def case_fonts(options):
    """Without a font for the Japanese texts the game says once on stderr which packages to
    install, and plays on; with one it says nothing."""
    parts = load_parts(options.assets)
    configs = [
        # name, the only font folder, whether the game must name the packages
        ("no font at all", None, True),
        ("the Latin fonts alone", "/usr/share/fonts/truetype/liberation", True),
        ("a Japanese font", "/usr/share/fonts/opentype/ipafont-gothic", False),
    ]
    with Desktop(Path(options.work)) as desktop:
        for number, (name, fonts, hinted) in enumerate(configs):
            folder = desktop.folder / f"fonts-{number}"
            empty = folder / "empty"
            empty.mkdir(parents=True)
            config = folder / "fonts.conf"
            config.write_text('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                              f"<fontconfig><dir>{fonts or empty}</dir>"
                              f"<cachedir>{folder / 'cache'}</cachedir></fontconfig>\n")
            started = time.monotonic()
            game = desktop.start_game(options.picoran, env={"FONTCONFIG_FILE": str(config)},
                                      folder=folder / "game")
            desktop.wait_for_picture(desktop.expect_board(parts), f"the board ({name})")
            output = game.log
            if hinted:
                wait_until(lambda: FONT_HINT in output.read_text(),
                           f"the game to name the font packages ({name})")
            else:
                # The game looks a second after its start; three leave it time to.
                time.sleep(max(0.0, started + 3 - time.monotonic()))
            check(game.poll() is None, f"the game ended ({name}): {output.read_text()}")
            desktop.wait_for_picture(desktop.expect_board(parts), f"the board ({name})")
            game.terminate()
            status = wait_for_game_exit(desktop)
            said = output.read_text().count(FONT_HINT)
            log(f"{name}: named the font packages {said} times, status {status}")
            check(status == 0, f"the game ended with status {status} ({name})")
            check(said == (1 if hinted else 0),
                  f"the game named the font packages {said} times ({name}):\n"
                  f"{output.read_text()}")


# The locales a start meets: none at all, the C locale of a minimal system, the C locale in
# UTF-8, and a UTF-8 locale of the game's own language that may not be installed.
LOCALES = [None, "C", "C.UTF-8", "ja_JP.UTF-8"]


@case("locale", limit=60)
def case_locale(options):
    """Whatever locale its environment names, UTF-8 or not, installed or not, the game starts,
    shows its menu and ends from it without a word on its output."""
    parts = load_parts(options.assets)
    problems = Problems()
    with Desktop(Path(options.work)) as desktop:
        for name in [name for name in desktop.env
                     if name.startswith("LC_") or name in ("LANG", "LANGUAGE")]:
            del desktop.env[name]
        for number, locale in enumerate(LOCALES):
            what = f"LANG={locale}" if locale else "no LANG"
            game = desktop.start_game(options.picoran, env={"LANG": locale} if locale else None,
                                      folder=desktop.folder / f"locale-{number}")
            desktop.wait_for_picture(desktop.expect_board(parts), f"the board ({what})")
            end_game(desktop)  # through the menu, whose items are Japanese text
            said = game.log.read_text(errors="replace")
            log(f"{what}: {len(said.splitlines())} lines written")
            problems.expect(not said, f"the game wrote at its start ({what}):\n{said}")
    problems.check()
