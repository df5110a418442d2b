"""The game in the sessions players run: the screen resized under it, two monitors, a second
start, its boxes on the desktops and a screen with no window manager at all.

The cases on one Xvfb with openbox and a tint2 panel use the Desktop of desktop.py; the boxes
are shown on each desktop of desktops.py, in its private namespaces.
"""

import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import desktops
from board_cases import PULL_CAP, TWIPS, frame_centre, handle, open_menu, pull_to_cap
from desktop import (BALL_LAUNCH_X, PANEL_HEIGHT, TINT2RC, CaseFailure, Desktop, OutOfTime,
                     case, check, load_parts, log, wait_until)

AT_CAP = PULL_CAP // TWIPS


def at_cap(desktop, parts):
    return desktop.expect_board(parts, pull=AT_CAP, spring_part=6, spares=range(11),
                                ball=BALL_LAUNCH_X - AT_CAP)


def farthest_ball(desktop, ball):
    """The ball window's farthest place to the right while it rolls, once it stops moving."""
    farthest, last, still = 0, None, 0
    while still < 40:
        x = desktop.window_facts(ball)["x"]
        farthest = max(farthest, x)
        still = still + 1 if x == last else 0
        last = x
    return farthest


def shoot_and_watch(desktop):
    """Shoots the ball held at the cap; how far it went into the game's monitor."""
    ball = desktop.ball_window()
    check(ball and ball["mapped"], "no ball window while the pull is held")
    desktop.click(*handle(desktop))
    return farthest_ball(desktop, ball["id"]) - desktop.game_left


# ---------------------------------------------------------------------------------------------
# The screen resized while the game runs
# ---------------------------------------------------------------------------------------------

def resize(desktop, width, height):
    """Resizes the X screen as a docked laptop or a new resolution does, and waits for the panel
    to follow it."""
    desktops.resize_x_screen(desktop, width, height)
    desktop.width, desktop.height = width, height
    wait_until(lambda: desktop.work_area() == (0, 0, width, height - PANEL_HEIGHT),
               f"the panel to follow the screen to {width}x{height}")


@case("screen-change")
def case_screen_change(options):
    """A screen resized under a pull held at the cap, smaller, larger and back, moves the game
    with its work area's bottom each time, the pull, the ball on the launcher and the spare
    balls as they were; after the last change to 800 pixels the shot is lost at the new right
    edge, where on the old width it would have rested at 951."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work), 1280, 1024) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        pull_to_cap(desktop, parts, keep="cap-1280")
        for width, height in ((1024, 768), (1280, 1024), (800, 600)):
            resize(desktop, width, height)
            desktop.wait_for_picture(at_cap(desktop, parts),
                                     f"the pull at the cap on the work area of {width}x{height}",
                                     keep=f"cap-{width}")
        farthest = shoot_and_watch(desktop)
        check(800 <= farthest < 951, f"the ball went as far as {farthest}: not lost at 800")
        desktop.wait_for_picture(desktop.expect_board(parts, spares=range(1, 12)),
                                 "the next ball made ready on the new screen", keep="next")


def case_screen_change_on(options, kind):
    """On this desktop a screen made smaller under a pull held at the cap, and then as large as
    before, moves the game with its work area's bottom each time (on i3 and sway, what their
    bars leave), the pull, the ball on the launcher and the spare balls as they were; a press
    on the launcher then shoots."""
    desktops.ensure_probe(options)
    parts = load_parts(options.assets)
    with desktops.Desktops(Path(options.work), kind) as box:
        box.start_game(options.picoran)
        strip = lambda: (0, box.work_bottom - 40, box.width, box.work_bottom)
        box.wait_for_picture(box.expect_board(parts), "the board at rest", box=strip(),
                             parts_only=True)
        box.click(*handle(box))
        box.wait_for_moved_picture(at_cap(box, parts), "the pull held at the cap", box=strip(),
                                   parts_only=True)
        for width, height in ((800, 600), (1024, 768)):
            before = box.work_area()
            box.kind.resize(box, width, height)
            box.width, box.height = width, height
            wait_until(lambda: box.work_area() != before and box.work_area()[2] == width,
                       f"the work area to follow the screen to {width}x{height}")
            log(f"the work area of {width}x{height}: {box.work_area()}")
            box.wait_for_moved_picture(at_cap(box, parts),
                                       f"the pull at the cap on the work area of {width}x{height}",
                                       box=strip(), parts_only=True, keep=f"cap-{width}")
        box.click(*handle(box))
        box.wait_for_moved_picture(box.expect_board(parts, spares=range(1, 12)),
                                   "the shot lost and the next ball made ready", box=strip(),
                                   parts_only=True, timeout=15)


def case_one_game_on(options, kind):
    """On this desktop a second start of the game from its folder ends at once with status 0
    and one line on stderr, leaving the running game's windows as they were and its launcher
    taking presses."""
    desktops.ensure_probe(options)
    parts = load_parts(options.assets)
    with desktops.Desktops(Path(options.work), kind) as box:
        first = box.start_game(options.picoran)
        if kind == "weston":
            box.wake()
        strip = (0, box.work_bottom - 40, box.width, box.work_bottom)
        box.wait_for_picture(box.expect_board(parts), "the first game", box=strip,
                             parts_only=True)
        windows = sorted(w["id"] for w in box.game_windows())
        second = box.start([box.folder / "game" / "picoran"], "second", cwd=box.folder / "game")
        try:
            second.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise CaseFailure("the second start still runs 10 s later") from None
        lines = second.log.read_text().splitlines()
        log(f"the second start ended with status {second.returncode}: {lines}")
        check_second_start(box, first, second.returncode, lines, windows)
        box.click(*handle(box))
        box.wait_for_moved_picture(at_cap(box, parts), "the pull at the cap after the second "
                                   "start", box=strip, parts_only=True)


for _kind, _desktop in desktops.KINDS.items():
    if _desktop.resize:
        case(f"screen-change-{_kind}", limit=90, disabled=_desktop.disabled,
             kind=_kind)(case_screen_change_on)
    case(f"one-game-{_kind}", limit=60, disabled=_desktop.disabled, kind=_kind)(case_one_game_on)


# ---------------------------------------------------------------------------------------------
# The panel resized or moved while the game runs
# ---------------------------------------------------------------------------------------------

class PanelDesktop(Desktop):
    """The desktop of Desktop, whose tint2 panel is resized or moved while the game runs: the
    work area changes, the screen does not."""

    def __init__(self, folder):
        super().__init__(folder)
        self.panel_height, self.panel_on_top = PANEL_HEIGHT, False
        self.rc = self.folder / "tint2rc"
        self.tint2 = None

    @property
    def work_bottom(self):
        return self.height - (0 if self.panel_on_top else self.panel_height)

    def _start_panel(self):
        self.rc.write_text(TINT2RC)
        self.tint2 = self.start(["tint2", "-c", str(self.rc)], "tint2")
        wait_until(lambda: self.work_area() == (0, 0, self.width, self.height - PANEL_HEIGHT),
                   f"the panel to reserve the bottom {PANEL_HEIGHT} pixels")

    def change_panel(self, height, on_top):
        """Gives the panel a new height or edge, as its settings do, and waits for the window
        manager's new work area."""
        text = TINT2RC.replace(f"panel_size = 100% {PANEL_HEIGHT}", f"panel_size = 100% {height}")
        if on_top:
            text = text.replace("panel_position = bottom", "panel_position = top")
        self.rc.write_text(text)
        self.tint2.send_signal(signal.SIGUSR1)  # tint2 reads its settings again
        wanted = (0, height, self.width, self.height - height) if on_top else \
            (0, 0, self.width, self.height - height)
        wait_until(lambda: self.work_area() == wanted, f"the work area to become {wanted}")
        self.panel_height, self.panel_on_top = height, on_top


@case("panel-change")
def case_panel_change(options):
    """The panel grown, moved to the top of the screen and put back while a pull is held at
    the cap, the screen staying as it was: the game moves with the work area's bottom each time,
    the pull, the ball on the launcher and the spare balls as they were."""
    parts = load_parts(options.assets)
    with PanelDesktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        pull_to_cap(desktop, parts, keep="cap-panel-30")
        for height, on_top in ((60, False), (PANEL_HEIGHT, True), (PANEL_HEIGHT, False)):
            desktop.change_panel(height, on_top)
            edge = "top" if on_top else "bottom"
            # The panel itself is no part of the game's picture.
            box = (0, height if on_top else 0, desktop.width, desktop.work_bottom)
            desktop.wait_for_picture(at_cap(desktop, parts),
                                     f"the pull at the cap with a panel of {height} pixels at the {edge}",
                                     keep=f"cap-panel-{height}-{edge}", box=box)


# ---------------------------------------------------------------------------------------------
# Two monitors
# ---------------------------------------------------------------------------------------------

class TwoMonitors(Desktop):
    """One X screen of two monitors of different heights: B, 1024x768, on the left and the
    primary A, 800x600, to its right, with the panel along A's bottom. The window manager gives
    one work area for both."""

    def __init__(self, folder):
        super().__init__(folder, 1824, 768)
        self.game_left = 1024

    @property
    def work_bottom(self):
        return 600 - PANEL_HEIGHT

    def _start_window_manager(self):
        self.run(["xrandr", "--setmonitor", "B", "1024/270x768/203+0+0", "screen"])
        self.run(["xrandr", "--setmonitor", "*A", "800/211x600/158+1024+0", "none"])
        super()._start_window_manager()

    def _start_panel(self):
        rc = self.folder / "tint2rc"
        # tint2 counts monitors from the left.
        rc.write_text(TINT2RC.replace("panel_items = T", "panel_items = T\npanel_monitor = 2"))
        self.start(["tint2", "-c", str(rc)], "tint2")
        wait_until(lambda: (self.work_area() or (0, 0, 0, 0))[3] == self.work_bottom,
                   "the panel to reserve the bottom of monitor A")


@case("two-monitors")
def case_two_monitors(options):
    """With two monitors of different heights the game lies on the primary monitor's own work
    area, though the window manager's one work area is that of both; a press on its launcher
    there starts the pull, and the shot is lost at that monitor's right edge."""
    parts = load_parts(options.assets)
    with TwoMonitors(Path(options.work)) as desktop:
        log(f"the window manager's work area: {desktop.work_area()}")
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest on monitor A",
                                 keep="board")
        pull_to_cap(desktop, parts, keep="cap")
        farthest = shoot_and_watch(desktop)
        check(800 <= farthest < 951, f"the ball went {farthest} pixels into monitor A: not lost "
                                     "at its right edge, 800")


# ---------------------------------------------------------------------------------------------
# One game at a time
# ---------------------------------------------------------------------------------------------

def check_second_start(desktop, first, status, lines, windows):
    """A second start ended with status 0 and one line saying the game runs, the first game
    running on with the windows it had."""
    check(status == 0, f"the second start ended with status {status}")
    check(len(lines) == 1 and "already running" in lines[0],
          f"the second start did not say in one line that the game runs: {lines}")
    check(first.poll() is None, "the first game ended")
    check(sorted(w["id"] for w in desktop.game_windows()) == windows,
          "the game's windows changed with the second start")


@case("one-game")
def case_one_game(options):
    """A second start from the game's folder ends at once with status 0 and one line on stderr,
    showing no window and leaving the running game as it is; a copy in another folder, with a
    settings file of its own, runs beside it."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        first = desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the first game")
        windows = sorted(w["id"] for w in desktop.game_windows())
        started = time.monotonic()
        second = subprocess.Popen([str(desktop.folder / "game" / "picoran")], env=desktop.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            # Ending at once is what is checked here: a second game would run for good.
            _, errors = second.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            second.kill()
            second.wait()
            raise CaseFailure("the second start still runs 10 s later")
        took = time.monotonic() - started
        lines = errors.splitlines()
        log(f"the second start ended after {took:.2f} s with status {second.returncode}: {lines}")
        check_second_start(desktop, first, second.returncode, lines, windows)
        desktop.wait_for_picture(desktop.expect_board(parts), "the first game as it was")
        pull_to_cap(desktop, parts)

        other = desktop.folder / "other"
        other.mkdir()
        shutil.copy2(options.picoran, other / "picoran")
        beside = desktop.start([str(other / "picoran")], "beside", cwd=other)
        own = lambda: [w for w in desktop.top_level_windows() if '"picoran"' in w["class"]
                       and desktop.window_facts(w["id"])["pid"] == beside.pid
                       and desktop.viewable(w["id"])]
        wait_until(own, "the copy in another folder to show its windows")
        check(beside.poll() is None, f"the copy in another folder ended: {beside.returncode}")
        check(first.poll() is None, "the first game ended when the other copy started")


# ---------------------------------------------------------------------------------------------
# The boxes on each desktop
# ---------------------------------------------------------------------------------------------

VERSION_TITLE = "バージョン情報"
VERSION_CLIENT = (263, 75)                # the box's client area at 15 twips per pixel
NOTICE = (52, 62, 185)                    # the maker's notice: left, top, width in the client
OK_BUTTON = (231, 19)                     # the middle of the OK button in the client


def version_box(desktop):
    """The game's own version box on the screen, or None. It is found by the game's process:
    mutter 48 draws the frames of X windows in a program of its own, whose frame window, a
    client itself, carries the box's title too."""
    try:
        found = desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                             str(desktop.game.pid), "--name", f"^{VERSION_TITLE}$"])
    except OutOfTime:
        raise
    except CaseFailure:
        return None               # xdotool fails when it finds nothing
    ids = found.split()
    return int(ids[0]) if ids else None


def open_version_box(desktop):
    open_menu(desktop, {w["id"] for w in desktop.top_level_windows()})
    if isinstance(desktop, desktops.Desktops):
        # A pointer a nested compositor has not moved away yet would open the best score's
        # submenu under it, and the keys would go there.
        desktop.move_pointer(desktop.width - 1, 0)
    # Down twice: past the best score's submenu to the version box.
    desktop.run(["xdotool", "key", "--delay", "60", "Down", "Down", "Return"])
    return wait_until(lambda: version_box(desktop), "the version box")


def close_version_box(desktop, window):
    facts = desktop.window_facts(window)
    desktop.click(facts["x"] + OK_BUTTON[0], facts["y"] + OK_BUTTON[1])
    wait_until(lambda: version_box(desktop) is None, "OK to close the box")


def notice_rows(shot, left, top):
    """The rows of the box's client area where the maker's notice has ink."""
    x0, y0, width = NOTICE
    background = shot.pixel(left + x0 - 6, top + VERSION_CLIENT[1] - 3)
    def ink(pixel):
        return sum(pixel) < sum(background) - 150
    return [y for y in range(y0, VERSION_CLIENT[1])
            if any(ink(shot.pixel(left + x, top + y)) for x in range(x0, x0 + width))]


def offers_minimising(desktop, window):
    """Whether a window's Motif hints leave a window manager free to give it a minimise button
    or to minimise it: hints that name no functions or decorations restrict nothing, and
    the lowest bit of either field turns the bits named after it into the ones left out."""
    text = desktop.run(["xprop", "-id", hex(window), "_MOTIF_WM_HINTS"])
    fields = [int(n, 16) for n in re.findall(r"0x[0-9a-f]+", text.split("=")[-1])]
    if len(fields) < 3:
        return True
    flags, functions, decorations = fields[:3]
    def left(field, named, minimise):
        return not flags & field or bool(named & 1) != bool(named & minimise)
    return left(1, functions, 0x8) or left(2, decorations, 0x20)


def case_boxes(options, kind):
    """On this desktop the version box opens centred on the screen by its frame (on the work
    area on sway, which centres every floating window there itself; weston and i3, which name
    no frame extents and put the frame where the box asked for its client area, aside), with the maker's notice whole above the box's bottom edge; a
    press on the launcher while it is open leaves the game alone; it asks for no minimise
    button, and a request to minimise it leaves it in sight (a window manager that minimises
    it anyway sees it come back at once; weston 14, which tells X nothing, shows it again at
    its own switcher); once it is closed the spring lies above the plunger's rod again and the
    next pull shows as it should."""
    desktops.ensure_probe(options)
    parts = load_parts(options.assets)
    problems = desktops.Problems()
    expect = problems.expect

    with desktops.Desktops(Path(options.work), kind) as box:
        box.start_game(options.picoran)
        if kind == "weston":
            box.wake()
        strip = (0, box.work_bottom - 40, box.width, box.work_bottom)
        box.wait_for_picture(box.expect_board(parts), "the board at rest", box=strip,
                             parts_only=True)
        window = open_version_box(box)
        if kind == "weston":
            box.nudge()               # the keys went to XWayland alone: weston saw no input
        screen = (box.width / 2, box.height / 2)
        if box.kind.centres_boxes == "work area":
            area = box.work_area()
            screen = (area[0] + area[2] / 2, area[1] + area[3] / 2)
            log(f"{kind} centres floating windows on the work area: the box belongs at {screen}")
        centre = []
        def centred():
            centre[:] = frame_centre(box, window)
            return abs(centre[0] - screen[0]) <= 1 and abs(centre[1] - screen[1]) <= 1
        if box.kind.centres_boxes == "itself":
            # weston tells no program the frame it draws, and puts that frame, shadow aside,
            # where the window asked to be; i3 names no frame extents either, and puts its frame
            # at the place the box asked for its client area: nothing can centre a box by its
            # frame there.
            log(f"{kind} places the box's frame itself; its centre is {frame_centre(box, window)}")
        else:
            try:
                wait_until(centred, "the version box centred by its frame", timeout=3)
            except CaseFailure:
                expect(False, f"the version box's frame is centred at {tuple(centre)}, not at {screen}")
        facts = box.window_facts(window)
        rows = []
        def notice_drawn():
            # A compositor may show a box just mapped a few frames later.
            rows[:] = notice_rows(box.screenshot(), facts["x"], facts["y"])
            return len(rows) >= 7
        try:
            wait_until(notice_drawn, "the maker's notice drawn", timeout=5)
        except CaseFailure:
            expect(False, f"the maker's notice shows on rows {rows} of the box only")
        box.screenshot(keep="version")
        expect(rows and rows[-1] < VERSION_CLIENT[1] - 1,
               f"the maker's notice reaches the box's bottom edge (rows {rows}): it is cut off")

        # A press on the launcher belongs to the box while it is open: nothing may move, which
        # a moment's look can only confirm.
        box.click(*handle(box))
        time.sleep(0.5)
        box.wait_for_picture(box.expect_board(parts), "the board still at rest", box=strip,
                             parts_only=True, timeout=1)

        # Minimising it, which some window managers let a player do whatever the box asks for,
        # leaves it in sight or brings it back at once; how long it stays is what is looked at.
        expect(not offers_minimising(box, window), "the version box asks for a minimise button")
        box.run(["xdotool", "windowminimize", str(window)])
        if kind == "weston":
            weston_minimised(box, facts)
        else:
            seen = []
            deadline = time.monotonic() + 1.5
            while time.monotonic() < deadline:
                seen.append(box.window_facts(window)["mapped"])
            log(f"after the minimise request the box was "
                f"{'away for a moment and ' if not all(seen) else ''}"
                f"{'shown' if seen[-1] else 'out of sight'}")
            expect(seen[-1] and all(seen[-5:]),
                   "the version box stays minimised, out of sight with the game waiting on it")

        close_version_box(box, window)
        try:
            box.wait_for_picture(box.expect_board(parts), "the board at rest, spring on top",
                                 box=strip, parts_only=True)
            box.click(*handle(box))
            box.wait_for_moved_picture(at_cap(box, parts), "the pull at the cap after the box",
                                       box=strip, parts_only=True, keep="cap")
        except CaseFailure as failure:
            expect(False, str(failure))
        problems.keep_screen(box)
    problems.check()


def weston_minimised(box, facts):
    """The box after a request to minimise it on weston, looked at on the screen. weston gives
    a player no way to minimise it: the frame it draws holds a close button alone, with no
    menu, and none of its keys minimises. weston 10 leaves the box where it is; weston 14 obeys
    the request of any other program, and takes the box off the screen with nothing told to X
    (WM_STATE stays Normal, the window viewable), so that no program can see it go and the
    game cannot bring it back. weston's switcher, Super+Tab, shows it again."""
    def shown():
        return len(notice_rows(box.screenshot(), facts["x"], facts["y"])) >= 7
    try:
        wait_until(lambda: not shown(), "the box to leave the screen", timeout=1.5)
    except OutOfTime:
        raise
    except CaseFailure:
        log("after the minimise request weston left the box on the screen")
        return
    log(f"after the minimise request weston took the box off the screen; X has it "
        f"{'viewable' if box.viewable(facts['id']) else 'unmapped'}")
    box.pointer("keydown", "super", "key", "Tab", "keyup", "super")
    # Out of sight, it cannot be closed: nothing after this could be looked at.
    wait_until(shown, "the version box, out of sight with the game waiting on it, to show "
                      "again at weston's switcher", timeout=5)


for _kind, _desktop in desktops.KINDS.items():
    case(f"boxes-{_kind}", limit=60, disabled=_desktop.disabled, kind=_kind)(case_boxes)


# ---------------------------------------------------------------------------------------------
# No window manager at all
# ---------------------------------------------------------------------------------------------

class BareScreen(Desktop):
    """Xvfb alone: no window manager and no panel, so the work area is the whole screen."""

    def __init__(self, folder):
        super().__init__(folder, panel=False)

    def _start_window_manager(self):
        pass

    def start(self, argv, name, env=None, cwd=None, stdin=None):
        """Desktop.start, with a standard input for the probe, which takes commands there."""
        return self.processes.start(argv, name, env=env or self.env, cwd=cwd, stdin=stdin)


@case("no-window-manager")
def case_no_window_manager(options):
    """With no window manager at all an ordinary window mapped over the game, or raised over it
    later, is put beneath the game's pieces at once; the version box opens there too, and once
    it is closed the board and the spring show as they should."""
    parts = load_parts(options.assets)
    with BareScreen(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        bottom = desktop.work_bottom
        strip = (0, bottom - 40, desktop.width, bottom)
        desktop.start(["xev", "-geometry", f"560x100+40+{bottom - 90}", "-name", "ordinary",
                       "-event", "button"], "ordinary")
        ordinary = wait_until(lambda: desktop.find_window("ordinary"), "the ordinary window")
        # How soon the game is back on top is part of what is checked.
        desktop.wait_for_picture(desktop.expect_board(parts),
                                 "the game above the window mapped over it", box=strip,
                                 parts_only=True, keep="mapped-over", timeout=3)
        desktop.xdotool("windowraise", ordinary)
        desktop.wait_for_picture(desktop.expect_board(parts),
                                 "the game above the window raised over it", box=strip,
                                 parts_only=True, timeout=3)
        window = open_version_box(desktop)
        check(desktop.window_facts(window)["mapped"], "the version box does not show")
        close_version_box(desktop, window)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board after the box",
                                 box=strip, parts_only=True)
        desktop.click(*handle(desktop))
        desktop.wait_for_picture(at_cap(desktop, parts), "the pull at the cap", box=strip,
                                 parts_only=True, keep="cap")


# ---------------------------------------------------------------------------------------------
# A window raised over the game again and again
# ---------------------------------------------------------------------------------------------

def raised_three_times(box, parts):
    """Raises an ordinary window over the game three times, each time with a click on a part of
    it away from the pieces (which raises it where a window manager raises a clicked window) and
    a raise request of its own; after each raise the pieces must show above it, and a press on
    the launcher must reach the game: the pull, the shot and the next pull. What each raise did
    is logged, as a row of the table of desktops; the problems found are returned."""
    problems = []
    bottom = box.work_bottom
    strip = (0, bottom - 40, box.width, bottom)
    width = min(box.width - 80, 700)
    ordinary = desktops.ShapedWindows(box, ["--plain", "--type", "normal", "--position-hints",
                                            "--name", "ordinary",
                                            f"40,{bottom - 90},{width},100:ffff00"], "ordinary")
    free = (40 + width - 30, bottom - 80)     # on the window, well above every piece
    wait = box.wait_for_moved_picture if isinstance(box, desktops.Desktops) else box.wait_for_picture
    steps = [
        (box.expect_board(parts), at_cap(box, parts), "the pull held at the cap", 5),
        (at_cap(box, parts), box.expect_board(parts, spares=range(1, 12)),
         "the shot lost and the next ball made ready", 15),
        (box.expect_board(parts, spares=range(1, 12)),
         box.expect_board(parts, pull=AT_CAP, spring_part=6, spares=range(1, 11),
                          ball=BALL_LAUNCH_X - AT_CAP), "the next pull held at the cap", 5),
    ]
    for number, (before, after, answer, timeout) in enumerate(steps, 1):
        presses = len(ordinary.presses())
        box.click(*free)
        box.xdotool("windowraise", ordinary.ids[0])
        covered = 0
        try:
            wait(before, f"the game above the window raised {number} times", box=strip,
                 parts_only=True, timeout=3)
        except CaseFailure:
            shot = box.screenshot(keep=f"raised-{number}")
            covered = len([d for d in before.differences(shot, strip, parts_only=True)
                           if d[2] == desktops.ORDINARY_COLOUR])
            problems.append(f"raise {number}: the ordinary window covers {covered} of the "
                            f"game's pixels")
        box.click(*handle(box))
        reached = True
        try:
            wait(after, f"{answer} after raise {number}", box=strip, parts_only=True,
                 timeout=timeout)
        except CaseFailure as failure:
            reached = False
            taken = len(ordinary.presses()) - presses > 1
            problems.append(f"raise {number}: the press on the launcher"
                            f"{' went to the ordinary window' if taken else ''}: {failure}")
        log(f"raise {number}: {covered} of the game's pixels covered, the press on the launcher "
            f"{'reached the game' if reached else 'did not reach the game'}")
        if not reached:
            return problems
    # The pull held at the cap moves nothing: a piece reported moved or restacked now is the
    # game answering the desktop, which must not go on.
    pieces = {w["id"] for w in box.top_level_windows() if '"picoran"' in w["class"]}
    watch = box.start(["xev", "-root", "-event", "substructure"], "root-events")
    time.sleep(0.5)               # for xev to select the events
    watched = watch.log.stat().st_size
    time.sleep(2)
    reports = re.findall(r"ConfigureNotify event.*?window (0x[0-9a-f]+)",
                         watch.log.read_text()[watched:], re.S)
    restacks = len([w for w in reports if int(w, 16) in pieces])
    log(f"after the raises, {restacks} reports of the game's pieces in 2 s with nothing moving")
    if restacks:
        problems.append(f"the game restacks itself {restacks} times in 2 s after the raises: it "
                        f"answers the desktop, which answers it")
    ordinary.close()
    return problems


@case("raised-again-no-window-manager")
def case_raised_again_no_window_manager(options):
    """With no window manager at all, an ordinary window raised over the game three times is put
    beneath its pieces after each raise, and a press on the launcher after each raise reaches
    the game."""
    desktops.ensure_probe(options)
    parts = load_parts(options.assets)
    with BareScreen(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        problems = raised_three_times(desktop, parts)
        check(not problems, "\n".join(problems))


def case_raised_again(options, kind):
    """On this desktop an ordinary window raised over the game three times, by a click on it and
    a raise request, is put beneath its pieces after each raise, and a press on the launcher
    after each raise reaches the game."""
    desktops.ensure_probe(options)
    parts = load_parts(options.assets)
    with desktops.Desktops(Path(options.work), kind) as box:
        box.start_game(options.picoran)
        if kind == "weston":
            box.wake()
        box.wait_for_picture(box.expect_board(parts), "the board at rest",
                             box=(0, box.work_bottom - 40, box.width, box.work_bottom),
                             parts_only=True)
        problems = raised_three_times(box, parts)
        if problems:
            box.report_failure()
        check(not problems, "\n".join(problems))


for _kind, _desktop in desktops.KINDS.items():
    case(f"raised-again-{_kind}", limit=90, disabled=_desktop.disabled,
         kind=_kind)(case_raised_again)


@case("kept-on-top-no-window-manager")
def case_kept_on_top(options):
    """With no window manager, a program that puts its ordinary window back over the game
    whenever the game restacks, as the game does, is left above it after a few rounds instead
    of the two taking turns for good; an ordinary window raised later is still put beneath the
    game."""
    desktops.ensure_probe(options)
    parts = load_parts(options.assets)
    with BareScreen(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        bottom = desktop.work_bottom
        keeper = desktops.ShapedWindows(desktop, ["--plain", "--type", "normal", "--restack",
                                                  "map", "--name", "keeper",
                                                  f"300,{bottom - 60},300,60:ff8000"], "keeper")
        def rounds():
            return len(re.findall(r"^restack \d+$", keeper.log.read_text(), re.M))
        # Taking turns, the two restack twenty times a second.
        time.sleep(2)
        first = rounds()
        time.sleep(2)
        later = rounds() - first
        log(f"the program that keeps itself on top restacked {first} times in its first 2 s, "
            f"{later} in the next 2 s")
        check(later == 0, f"the game and a program that keeps itself on top still take turns: "
                          f"{later} restacks of that program in 2 s, {first} in the 2 s before")
        strip = (0, bottom - 40, 300, bottom)   # the pieces left of the program's window
        ordinary = desktops.ShapedWindows(desktop, ["--plain", "--type", "normal", "--name",
                                                    "ordinary", f"40,{bottom - 90},200,100:ffff00"],
                                          "ordinary")
        before = rounds()
        desktop.xdotool("windowraise", ordinary.ids[0])
        desktop.wait_for_picture(desktop.expect_board(parts), "the game above the window raised "
                                 "over it", box=strip, parts_only=True, timeout=3)
        # The program answers that raise and the game's, and the game it no more.
        time.sleep(1)
        again = rounds() - before
        log(f"the program restacked {again} times after the ordinary window was raised")
        check(again <= 3, f"the game takes turns with the program it left on top again: {again} "
                          f"restacks of the program after another window was raised")
