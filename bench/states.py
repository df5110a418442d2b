#!/usr/bin/env python3
"""The states players meet that bench/run drives through the desktop tests' harness.

    states.py whole-game --display D --pid PID --size WxH --work DIR
        plays a whole game of twelve of the shortest shots with the game of PID on the display
        (openbox without a panel, as bench/run starts it) and closes its score message.
    states.py sequence --display D --pid PID --size WxH --work DIR [--settle S] [--games N]
        takes the game of PID through what a player does in a day: the pop-up menu alone, the
        version box twice, a whole game, the menu again, more games (N in all, 5 by default);
        after each, once the game has settled, prints its memory
        ("mem.STEP rss KiB" and "mem.STEP dirty KiB", Private_Dirty). Each opening of the menu
        and of the version box is timed from the press that opens it to its window mapped, as
        the X server reports it: "open.menu.first ms", "open.menu.later ms" (the median of the
        later ones), "open.menu.slowest ms" (the slowest later one), and the same for the box.
    states.py compositor KIND --game PATH --baseline PATH --work DIR [--span S] [--rolls N]
                        [--roll-span S] [--settle S]
        starts the desktop KIND of desktops.py (mutter-x11, kwin-x11: a compositing window
        manager, which needs root for its private namespaces) and measures on it, in % of one
        core, the game waiting and rolling and the baseline moving its window every 20 ms: the
        program's share, the X server's and the compositor's, and the program's wake-ups a
        second. Prints one "name value" line a figure.
    states.py sway --game PATH --work DIR [--rolls N] [--roll-span S] [--settle S]
        starts a headless sway 1.10 with swaybar (native_wayland_cases.py's box; root only) and
        measures the game rolling there, natively and through XWayland (--x11), in % of one
        core: the game's share, sway's, XWayland's (where it runs) and the sum, the game's
        wake-ups a second ("sway-native.roll.game.program" ...), and how many of the shots
        rolled ("sway-native.rolled N"). Where the box cannot be had (no sway, no Wayland host
        in the build) it prints one line "sway.skipped REASON".
"""

import argparse
import sys
import time

import Xlib.error
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "desktop"))

import desktops  # noqa: E402
from board_cases import (PULL_CAP, TWIPS, close_score_message, handle,  # noqa: E402
                         play_quick_game)
from checks import wait_until  # noqa: E402
from desktop import (BALL_LAUNCH_X, BOARD_X, SPRING_REST_WIDTH, SPRING_X,  # noqa: E402
                     CaseSkipped, Desktop, desktop_env, game_copy, load_parts)
from native_wayland_cases import NativeSway  # noqa: E402

COMPOSITORS = {"mutter-x11": "mutter", "kwin-x11": "kwin_x11"}
MOVE_MS = 20                  # the baseline's moving window, as a rolling ball's 20 ms tick


class Program:
    def __init__(self, pid):
        self.pid = pid


def schedstat(pid):
    """Nanoseconds of CPU the process's threads have used, and the times they were woken."""
    run = wakes = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = (task / "schedstat").read_text().split()
        except OSError:
            continue
        run += int(fields[0])
        wakes += int(fields[2])
    return run, wakes


class Span:
    """CPU of several processes over the spans of one phase."""

    def __init__(self, pids):
        self.pids, self.used, self.wakes, self.seconds = pids, {}, 0, 0.0

    def measure(self, seconds):
        before = {name: schedstat(pid) for name, pid in self.pids.items()}
        time.sleep(seconds)
        for name, pid in self.pids.items():
            run, wakes = schedstat(pid)
            self.used[name] = self.used.get(name, 0) + run - before[name][0]
            if name == "program":
                self.wakes += wakes - before[name][1]
        self.seconds += seconds

    def report(self, prefix):
        for name, ns in self.used.items():
            print(f"{prefix}.{name} {ns / (self.seconds * 1e7):.4f}")
        print(f"{prefix}.desktop {sum(self.used.values()) / (self.seconds * 1e7):.4f}")
        print(f"{prefix}.wakeups {self.wakes / self.seconds:.2f}")


def running_game(options):
    """The harness's view of the game of PID on the display bench/run started."""
    width, height = (int(n) for n in options.size.split("x"))
    desktop = Desktop(Path(options.work), width, height, panel=False)
    desktop.display = options.display
    desktop.env = desktop_env(options.display, options.work)
    desktop.game = Program(options.pid)
    return desktop


def whole_game(options):
    desktop = running_game(options)
    play_quick_game(desktop)
    close_score_message(desktop)


def memory(pid):
    """VmRSS and Private_Dirty of the process, KiB."""
    def field(path, name):
        for line in Path(path).read_text().splitlines():
            if line.startswith(name + ":"):
                return int(line.split()[1])
        raise SystemExit(f"states.py: no {name} in {path}")
    return field(f"/proc/{pid}/status", "VmRSS"), field(f"/proc/{pid}/smaps_rollup", "Private_Dirty")


class Openings:
    """Presses made through the X server's test extension and the time from each to the next
    window of more than a few pixels mapped on the root (the menu, or the frame the window
    manager puts round a box)."""

    def __init__(self, name):
        self.x = xdisplay.Display(name)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()

    def _drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def _mapped_after(self, started, what, timeout=10):
        while time.monotonic() - started < timeout:
            while self.x.pending_events():
                event = self.x.next_event()
                if event.type == X.MapNotify:
                    try:
                        geometry = event.window.get_geometry()
                    except Xlib.error.XError:
                        continue      # gone again already
                    if geometry.width > 20 and geometry.height > 20:
                        return (time.monotonic() - started) * 1000
            time.sleep(0.0005)
        raise SystemExit(f"states.py: no window mapped after the press that opens {what}")

    def right_click(self, x, y):
        self._drain()

        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()
        started = time.monotonic()
        xtest.fake_input(self.x, X.ButtonPress, 3)
        xtest.fake_input(self.x, X.ButtonRelease, 3)
        self.x.flush()
        return self._mapped_after(started, "the menu")

    def key(self, name, wait_for_window=False):
        self._drain()
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        started = time.monotonic()
        xtest.fake_input(self.x, X.KeyPress, code)
        xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.flush()
        if wait_for_window:
            return self._mapped_after(started, "the version box")
        self.x.sync()
        return None


def sequence(options):
    desktop = running_game(options)
    x, y = handle(desktop)
    openings = Openings(options.display)
    times = {"menu": [], "box": []}

    def settled(step):
        time.sleep(options.settle)
        rss, dirty = memory(options.pid)
        print(f"mem.{step}.rss {rss}")
        print(f"mem.{step}.dirty {dirty}")

    def menu_alone():
        times["menu"].append(openings.right_click(x, y))
        time.sleep(0.3)
        openings.key("Escape")

    def version_box():
        times["menu"].append(openings.right_click(x, y))
        time.sleep(0.3)
        # Down twice: past the best score's submenu to the version box.
        for name in ("Down", "Down"):
            openings.key(name)
            time.sleep(0.06)
        times["box"].append(openings.key("Return", wait_for_window=True))
        time.sleep(0.3)
        openings.key("Return")

    def score_message():
        return next((facts for facts in desktop.game_windows()
                     if facts["mapped"] and "_NET_WM_STATE_MODAL" in facts["state"]), None)

    def games(count):
        for _ in range(count):
            play_quick_game(desktop)
            # The box the game waits on, whatever other windows of the game a menu left.
            message = wait_until(score_message, "the score message")
            desktop.xdotool("windowactivate", "--sync", message["id"])
            desktop.key("Return")
            wait_until(lambda: score_message() is None, "Enter to close the score message")
            time.sleep(0.5)

    settled("start")
    menu_alone()
    settled("menu")
    version_box()
    time.sleep(1)
    version_box()
    settled("box")
    games(1)
    settled("game")
    menu_alone()
    settled("game-menu")
    games(options.games - 1)
    settled("games")
    for kind, taken in times.items():
        later = sorted(taken[1:])
        print(f"open.{kind}.first {taken[0]:.1f}")
        print(f"open.{kind}.later {later[len(later) // 2]:.1f}")
        print(f"open.{kind}.slowest {later[-1]:.1f}")


def in_namespace(box, comm):
    """The pid of the process named comm that the desktop started in its namespaces."""
    namespace = desktops._mount_namespace(box.holder.pid)
    for pid in desktops._pids_in(namespace):
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == comm:
                return pid
        except OSError:
            continue
    raise SystemExit(f"states.py: no {comm} on the desktop")


def compositor(options):
    desktops.ensure_probe(options)   # what paints the desktop's background window
    with desktops.Desktops(Path(options.work), options.kind) as box:
        pids = {"x": box.server.pid, "compositor": in_namespace(box, COMPOSITORS[options.kind])}
        kind = options.kind

        game = box.start_game(options.game)
        time.sleep(options.settle)
        span = Span(dict(pids, program=game.pid))
        span.measure(options.span)
        span.report(f"{kind}.wait.game")
        x, y = handle(box)
        rolls = Span(dict(pids, program=game.pid))
        for shot in range(options.rolls):
            box.click(x, y)          # the pull, which reaches its cap within a second
            time.sleep(1.5)
            box.click(x, y)          # the shot at the cap
            time.sleep(0.05)
            rolls.measure(options.roll_span)
            time.sleep(2.6)          # the ball is lost, and the next waits after a pause
        rolls.report(f"{kind}.roll.game")
        box.processes.end(game)

        moving = box.start([options.baseline, "--move", str(MOVE_MS)], "baseline")
        time.sleep(options.settle)
        span = Span(dict(pids, program=moving.pid))
        span.measure(options.span)
        span.report(f"{kind}.move.base")
        box.processes.end(moving)


def sway(options):
    parts = load_parts(Path(__file__).resolve().parents[1] / "assets")
    try:
        with NativeSway(argparse.Namespace(work=options.work, picoran=options.game)) as box:
            sway_rolls(options, box, parts)
    except CaseSkipped as skipped:
        print(f"sway.skipped {skipped}")


def sway_rolls(options, box, parts):
    """The game rolling on the sway box, natively and then through XWayland."""
    x, y = handle(box)
    at_rest = box.expect_board(parts, spares=range(11))
    at_cap = box.expect_board(parts, pull=PULL_CAP // TWIPS, spring_part=6, spares=range(11),
                              ball=BALL_LAUNCH_X - PULL_CAP // TWIPS)
    launcher = (BOARD_X - 40, box.board_y, SPRING_X + SPRING_REST_WIDTH, box.work_bottom)
    for path, extra in (("native", []), ("xwayland", ["--x11"])):
        program = str(game_copy(options.game, box.folder / f"game-{path}").resolve())
        game = box.start_game(options.game, argv=[program, *extra],
                              folder=box.folder / f"game-{path}")
        time.sleep(options.settle)
        pids = {"program": game.pid, "compositor": in_namespace(box, "sway")}
        try:
            pids["xwayland"] = in_namespace(box, "Xwayland")
        except SystemExit:
            pass                 # not started: nothing asked for it
        rolls, rolled = Span(pids), 0
        for shot in range(options.rolls):
            box.click(x, y)          # the pull, which reaches its cap within a second
            time.sleep(1.5)
            held = not at_cap.differences(box.screenshot(), launcher, parts_only=True)
            box.click(x, y)          # the shot at the cap
            time.sleep(0.05)
            rolls.measure(options.roll_span)
            # The pull was held at the cap, and now the plunger is back at rest and the ball
            # gone from the launcher: the shot came.
            rolled += held and not at_rest.differences(box.screenshot(), launcher,
                                                       parts_only=True)
            time.sleep(2.6)          # the ball is lost, and the next waits after a pause
        rolls.report(f"sway-{path}.roll.game")
        print(f"sway-{path}.rolled {rolled}")
        box.processes.end(game)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    game = commands.add_parser("whole-game")
    game.add_argument("--display", required=True)
    game.add_argument("--pid", type=int, required=True)
    game.add_argument("--size", required=True)
    game.add_argument("--work", required=True)
    steps = commands.add_parser("sequence")
    steps.add_argument("--display", required=True)
    steps.add_argument("--pid", type=int, required=True)
    steps.add_argument("--size", required=True)
    steps.add_argument("--work", required=True)
    steps.add_argument("--settle", type=float, default=3)
    steps.add_argument("--games", type=int, default=5)
    comp = commands.add_parser("compositor")
    comp.add_argument("kind", choices=sorted(COMPOSITORS))
    comp.add_argument("--game", required=True)
    comp.add_argument("--baseline", required=True)
    comp.add_argument("--work", required=True)
    comp.add_argument("--span", type=float, default=10)
    comp.add_argument("--rolls", type=int, default=3)
    comp.add_argument("--roll-span", type=float, default=2.8)
    comp.add_argument("--settle", type=float, default=3)
    on_sway = commands.add_parser("sway")
    on_sway.add_argument("--game", required=True)
    on_sway.add_argument("--work", required=True)
    on_sway.add_argument("--rolls", type=int, default=3)
    on_sway.add_argument("--roll-span", type=float, default=2.8)
    on_sway.add_argument("--settle", type=float, default=3)
    options = parser.parse_args()
    for name in ("game", "baseline", "work"):
        if getattr(options, name, None):
            setattr(options, name, str(Path(getattr(options, name)).resolve()))
    if options.command == "whole-game":
        whole_game(options)
    elif options.command == "sequence":
        sequence(options)
    elif options.command == "sway":
        sway(options)
    else:
        compositor(options)


if __name__ == "__main__":
    main()
