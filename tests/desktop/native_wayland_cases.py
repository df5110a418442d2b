"""The game on sway's own protocol: its pieces as layer surfaces, not X windows.

A headless sway with swaybar at the bottom, in the private mount and network namespaces of
desktops.py (no outer X server: the headless back end needs none). The game takes the native
path there by itself. The screen is read with grim; the pointer and the keyboard are one
virtual pointer and one virtual keyboard made by virtual_input.c and kept for the whole case,
since the headless back end has no input device of its own. Where the game is built without
its Wayland host, or the compositor offers no layer surfaces, the cases skip and say which.
"""

import json
import os
import select
import shutil
import subprocess
import time
import types
from pathlib import Path

import desktop as bed
from board_cases import BALL_LAUNCH_X, PULL_CAP, TWIPS, handle
from desktop import (PANEL_COLOUR, ROOT_COLOUR, CaseFailure, CaseSkipped, case, check, describe,
                     load_parts, log, wait_until)
from desktops import ORDINARY_COLOUR, ShapedWindows, ensure_probe
from each_desktop_cases import BETWEEN
from xwayland_input_cases import HeadlessSway

BAR_HEIGHT = 30

SWAY_CONFIG = """output * bg #{colour} solid_color
output HEADLESS-1 resolution {width}x{height} position 0 0
default_border none
focus_follows_mouse no
xwayland enable
bar {{
    id bottom
    position bottom
    height {bar}
    status_command sh -c 'echo; exec sleep 2147483647'
    tray_output none
    workspace_buttons no
    binding_mode_indicator no
    colors {{
        background #{panel}
    }}
}}
exec {reporter}
"""

# Linux input key codes, as the virtual keyboard sends them.
KEY_ESC, KEY_ENTER, KEY_DOWN = 1, 28, 108

VERSION_BOX = "バージョン情報"

_NATIVE_HOST = {}


def has_native_host(picoran):
    """Whether this build of the game has its Wayland host: its help then says so."""
    if picoran not in _NATIVE_HOST:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([picoran, "--help"], capture_output=True, text=True, env=env,
                                timeout=10)
        _NATIVE_HOST[picoran] = "layer-shell" in result.stdout
    return _NATIVE_HOST[picoran]


def build_virtual_input(options):
    """virtual_input.c, compiled once beside the cases' folders when its source is newer."""
    source = Path(__file__).resolve().parent / "virtual_input.c"
    program = Path(options.work).resolve().parent / ".virtual-input" / "virtual_input"
    if not program.exists() or program.stat().st_mtime < source.stat().st_mtime:
        program.parent.mkdir(parents=True, exist_ok=True)
        # Built under a name of its own and renamed: cases side by side may build it at once.
        building = program.with_name(f"virtual_input.{os.getpid()}")
        result = subprocess.run(["cc", "-O2", "-Wall", "-o", str(building), str(source),
                                 "-lwayland-client", "-lxkbcommon"],
                                capture_output=True, text=True)
        check(result.returncode == 0, f"the virtual input client did not build:\n{result.stderr}")
        os.replace(building, program)
    return str(program)


class VirtualInput:
    """The kept virtual pointer and keyboard: one line a command, each answered once taken."""

    def __init__(self, box, program):
        self.log = box.folder / "input.log"
        self.process = subprocess.Popen(
            box.inside([program, box.width, box.height]), env=box.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=open(self.log, "wb"), preexec_fn=bed._die_with_parent)
        box.processes.adopt(self.process)
        # Its first line comes after one round trip with sway, later than that under load.
        self.layer_shell = self._line(timeout=30) == "layer-shell yes"
        if self.layer_shell:
            check(self._line() == "ready", "the virtual input client did not start: "
                  + self.log.read_text(errors="replace").strip())

    def _line(self, timeout=10):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            status = self.process.poll()
            raise CaseFailure(f"the virtual input client does not answer within {timeout} s ("
                              + ("still running" if status is None else f"ended with {status}")
                              + "): " + self.log.read_text(errors="replace").strip())
        return self.process.stdout.readline().decode().strip()

    def send(self, *commands):
        for command in commands:
            self.process.stdin.write(command.encode() + b"\n")
            self.process.stdin.flush()
            answer = self._line()
            check(answer == f"ok {command}", f"the virtual input client answered {answer!r} to "
                  f"{command!r}: " + self.log.read_text(errors="replace").strip())


class NativeSway(HeadlessSway):
    """Headless sway with a 30-pixel swaybar at the bottom and a background of the root colour;
    the game's display is sway's own, with XWayland there for X clients below it."""

    def __init__(self, options, width=1024, height=768):
        super().__init__(Path(options.work), width, height)
        self.name = "sway (headless, native)"
        self.options = options
        # The work area is the rectangle swaybar leaves to the focused workspace.
        self.kind = types.SimpleNamespace(workspaces="swaymsg", x11_option=False)
        self.input = None

    def __enter__(self):
        for program in ("sway", "swaymsg", "swaybar", "grim", "Xwayland", "cc"):
            if shutil.which(program) is None:
                raise CaseSkipped(f"{program} is not installed")
        if not has_native_host(self.options.picoran):
            raise CaseSkipped("this build of the game has no Wayland host (no LayerShellQt for "
                              "Qt 6.7 or later): it runs through XWayland only")
        program = build_virtual_input(self.options)
        if self.folder.exists():
            shutil.rmtree(self.folder)
        (self.folder / "tmp" / "home").mkdir(parents=True)
        try:
            self._start_holder()
            (self.folder / "tmp" / "sway.conf").write_text(SWAY_CONFIG.format(
                width=self.width, height=self.height, bar=BAR_HEIGHT,
                colour=bed._hex(ROOT_COLOUR), panel=bed._hex(PANEL_COLOUR),
                reporter=self.write_reporter()))
            self.start(["sway", "-c", "/tmp/sway.conf"], "sway", env=self.outer_env)
            self.wait_for_reporter()
            check("WAYLAND_DISPLAY" in self.env and "SWAYSOCK" in self.env,
                  f"sway gave its programs no WAYLAND_DISPLAY or SWAYSOCK: {self.env}")
            self.input = VirtualInput(self, program)
            if not self.input.layer_shell:
                raise CaseSkipped("this sway offers no layer surfaces (zwlr_layer_shell_v1)")
            wait_until(lambda: self.work_bottom == self.height - BAR_HEIGHT,
                       "swaybar to take the bottom of the screen", timeout=10)
            self.input.send(f"m {self.width - 1} 0")
            log(f"{self.name} ready; work area {self.work_area()}")
        except BaseException:
            self.close()
            raise
        return self

    def screen_readable(self):
        """grim reads the compositor itself: there is no X server of the box's own."""
        return True

    def screenshot(self, keep=None):
        data = subprocess.run(self.inside(["grim", "-t", "ppm", "-"]), env=self.env,
                              capture_output=True, timeout=20, check=True).stdout
        shot = bed.Shot(data)
        if keep:
            self.shots += 1
            shot.save(self.folder / f"{self.shots:02d}-{keep}.png")
        return shot

    def click(self, x, y, button=1):
        self.input.send(f"m {x} {y}", f"p {button}", f"r {button}")
        # Off the pieces, so that the press is all the game is told.
        self.input.send(f"m {self.width - 1} 0")

    def keys(self, *codes):
        self.input.send(*(f"k {code}" for code in codes))

    def game_x_windows(self):
        """The game's windows on XWayland's root: none where it took the native path."""
        text = self.run(["xwininfo", "-root", "-tree"])
        return [line for line in text.splitlines() if '"picoran"' in line]

    def tree_windows(self, name):
        """sway's containers of that name, with their rectangles."""
        found = []
        def walk(node):
            if node.get("name") == name:
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.run(["swaymsg", "-t", "get_tree"])))
        return found

    def strip(self):
        bottom = self.work_bottom
        return (0, bottom - 40, self.width, bottom)


def wait_for_board(box, parts, what, keep=None, **shown):
    """The board's pieces, each pixel of them exact, in the strip above the bar."""
    return box.wait_for_picture(box.expect_board(parts, **shown), what, keep=keep,
                                box=box.strip(), parts_only=True, timeout=10)


@case("sway-native-startup", limit=60)
def case_startup(options):
    """On sway the game takes the native path by itself: every piece lies just above swaybar
    with its pixels exact, the desktop shows round the pieces and on the bar, and the game
    has no X window."""
    parts = load_parts(options.assets)
    with NativeSway(options) as box:
        box.start_game(options.picoran)
        expected = box.expect_board(parts)
        strip = box.strip()
        shot = wait_for_board(box, parts, "every piece just above the bar", keep="start")
        time.sleep(0.3)
        shot = box.screenshot()
        around = [d for d in expected.differences(shot, strip)
                  if not expected.stamped[d[1] * expected.width + d[0]]]
        check(not around, f"the desktop does not show round the pieces ({len(around)} "
                          f"pixels):\n{describe(around)}")
        bar = [(x, y, shot.pixel(x, y)) for y in range(box.work_bottom, box.height)
               for x in range(0, 460) if shot.pixel(x, y) != PANEL_COLOUR]
        check(not bar, f"the bar shows something else below the pieces: {bar[:8]}")
        check(box.game.poll() is None, f"the game ended: status {box.game.returncode}")
        windows = box.game_x_windows()
        check(not windows, f"the game took the XWayland path: {windows}")


@case("sway-native-presses", limit=60)
def case_presses(options):
    """Above an ordinary X window that fills sway's workspace, the pieces show; presses between
    them reach that window; a press on the launcher starts a pull held at the cap, above the
    window, and the next press shoots the ball, which rolls to its rest at 951."""
    ensure_probe(options)
    parts = load_parts(options.assets)
    with NativeSway(options) as box:
        bottom = box.work_bottom
        below = ShapedWindows(box, ["--plain", "--type", "normal", "--name", "below",
                                    f"0,0,{box.width},{bottom}:ffff00"], "below")
        wait_until(lambda: box.screenshot().pixel(300, bottom - 8) == ORDINARY_COLOUR,
                   "the window below to show", timeout=10)
        box.start_game(options.picoran)
        wait_for_board(box, parts, "every piece above the window below", keep="start")
        for x, rows, _ in BETWEEN:
            box.click(x, bottom - rows)
        missed = []
        def all_landed():
            landed = {(x, y) for _, _, x, y in below.presses()}
            missed[:] = [f"  ({x}, {bottom - rows}) {where}" for x, rows, where in BETWEEN
                         if (x, bottom - rows) not in landed]
            return not missed
        try:
            wait_until(all_landed, "the presses between the pieces to land", timeout=3)
        except CaseFailure:
            raise CaseFailure("presses between the pieces did not reach the window below:\n"
                              + "\n".join(missed)) from None

        x, y = handle(box)
        box.click(x, y)
        wait_for_board(box, parts, "the pull held at the cap", keep="cap",
                       pull=PULL_CAP // TWIPS, spring_part=6, spares=range(11),
                       ball=BALL_LAUNCH_X - PULL_CAP // TWIPS)
        taken = [p for p in below.presses() if (p[2], p[3]) == (x, y)]
        check(not taken, f"the press on the launcher also reached the window below: {taken}")
        box.click(x, y)
        wait_for_board(box, parts, "the ball at rest with its left edge at 951", keep="rest",
                       spares=range(11), ball=951)
        below.close()


def menu_share(box, shot):
    """The share of the pixels above the handle, clear of the pieces, that are not the
    desktop's: the menu opens there, above the pointer."""
    x, y = handle(box)
    place = [(px, py) for py in range(y - 60, y - 30) for px in range(x + 2, x + 120)]
    return sum(1 for px, py in place if shot.pixel(px, py) != ROOT_COLOUR) / len(place)


@case("sway-native-menu", limit=60)
def case_menu(options):
    """A right press on the handle opens the pop-up menu above the pointer, Esc closes it;
    Down, Down, Enter in it opens the version box, which sway floats centred on the work area
    and which Enter closes; the game runs on."""
    parts = load_parts(options.assets)
    with NativeSway(options) as box:
        box.start_game(options.picoran)
        wait_for_board(box, parts, "the board at rest")
        x, y = handle(box)
        box.click(x, y, button=3)
        wait_until(lambda: menu_share(box, box.screenshot()) > 0.5,
                   "the menu above the pointer", timeout=5)
        box.screenshot(keep="menu")
        box.keys(KEY_ESC)
        wait_until(lambda: menu_share(box, box.screenshot()) == 0, "Esc to close the menu",
                   timeout=5)

        box.click(x, y, button=3)
        wait_until(lambda: menu_share(box, box.screenshot()) > 0.5, "the menu again",
                   timeout=5)
        box.keys(KEY_DOWN, KEY_DOWN, KEY_ENTER)
        found = wait_until(lambda: box.tree_windows(VERSION_BOX), "the version box", timeout=5)
        left, top, width, height = box.work_area()
        middle = (left + width / 2, top + height / 2)
        centre = []
        def centred():
            rect = box.tree_windows(VERSION_BOX)[0]["rect"]
            centre[:] = [rect["x"] + rect["width"] / 2, rect["y"] + rect["height"] / 2]
            return all(abs(c - m) <= 1 for c, m in zip(centre, middle))
        try:
            wait_until(centred, "the version box centred", timeout=3)
        except CaseFailure:
            raise CaseFailure(f"the version box is centred at {tuple(centre)}, not at the work "
                              f"area's middle {middle}: {found[0]['rect']}") from None
        check(found[0].get("type") == "floating_con",
              f"the version box is not floating: {found[0].get('type')}")
        check(found[0].get("focused"), "the version box does not have the keyboard")
        box.screenshot(keep="version")
        box.keys(KEY_ENTER)
        wait_until(lambda: not box.tree_windows(VERSION_BOX), "Enter to close the version box",
                   timeout=5)
        check(box.game.poll() is None, f"the game ended: status {box.game.returncode}")
        wait_for_board(box, parts, "the board at rest after the box")


@case("sway-native-screen-change", limit=60)
def case_screen_change(options):
    """A new resolution of sway's output, then swaybar hidden: each time the pieces lie just
    above the bar's new top, or on the screen's bottom once it is gone."""
    parts = load_parts(options.assets)
    with NativeSway(options) as box:
        box.start_game(options.picoran)
        wait_for_board(box, parts, "the board at rest")
        box.run(["swaymsg", "output", "HEADLESS-1", "resolution", "1280x800"])
        box.width, box.height = 1280, 800
        wait_until(lambda: box.work_bottom == 800 - BAR_HEIGHT, "the bar at the new bottom",
                   timeout=5)
        wait_for_board(box, parts, "the pieces above the bar on 1280x800", keep="1280x800")
        box.run(["swaymsg", "bar", "bottom", "mode", "invisible"])
        wait_until(lambda: box.work_bottom == 800, "the bar hidden", timeout=5)
        wait_for_board(box, parts, "the pieces on the screen's bottom", keep="no-bar")
        check(box.game.poll() is None, f"the game ended: status {box.game.returncode}")


@case("sway-native-one-game", limit=60)
def case_one_game(options):
    """A second start while the game runs natively is answered by the running game: status 0
    and one line; the first game runs on with its pieces shown."""
    parts = load_parts(options.assets)
    with NativeSway(options) as box:
        game = str(bed.game_copy(options.picoran, box.folder / "game").resolve())
        box.start_game(options.picoran, argv=[game], folder=box.folder / "game")
        wait_for_board(box, parts, "the board at rest")
        status, lines = second_start_native(box, game)
        check(status == 0 and len(lines) == 1 and "already running" in lines[0],
              f"the second start was not answered by the running game: status {status}, {lines}")
        check(box.game.poll() is None, f"the first game ended: status {box.game.returncode}")
        wait_for_board(box, parts, "the board still at rest")


def second_start_native(box, game):
    """A second start's status and lines, on the path the game picks for itself."""
    try:
        second = subprocess.run(box.inside([game]), env=box.env, capture_output=True,
                                text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None, ["still running 10 s later"]
    return second.returncode, second.stderr.splitlines()
