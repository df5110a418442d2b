"""A private X desktop for one test case, and the real game on it.

Each case gets its own Xvfb (on a display number the server picks itself), openbox, a tint2
panel that reserves the bottom 30 pixels, a root window of a known colour and a private copy
of the game in a folder of its own, so that cases can run side by side.

Window facts are read with xprop and xwininfo, and the game is driven with xdotool.

From the shell, `desktop.py up` starts a desktop, prints its display, the X server's pid and the
window manager's on one line, and ends it all when it gets SIGTERM or its standard input closes.

The rest of the harness lives in modules of its own, and cases import all of it from here:
checks.py (failures, checks, waits, the log), pictures.py (screenshots and expected pictures),
processes.py (a case's processes and their logs) and registry.py (@case and the case runner).
"""

import argparse
import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from checks import (SKIPPED, CaseFailure, CaseSkipped, OutOfTime, Problems,  # noqa: F401
                    Stopped, _waiting_for, check, log, wait_until)
from pictures import (MAGENTA, ROOT_COLOUR, Picture, Shot, _hex, describe,  # noqa: F401
                      load_parts, read_xpm, xpm_to_png)
from processes import (PR_SET_PDEATHSIG, FileWatch, Processes, _die_with_parent,  # noqa: F401
                       _libc, quoted, show_log)
from registry import CASES, TOOLS, Case, case, run_case  # noqa: F401

PANEL_HEIGHT = 30

# The game's geometry in pixels at 15 twips per pixel, counted from the work area's bottom.
BOARD_X = 100
BOARD_ABOVE_BOTTOM = 7
SPRING_X = 134
SPRING_REST_WIDTH = 60
BALL_LAUNCH_X = 196
HOLE_X = 400
HOLE_STEP = 50
SPARE_STEP = 8

PANEL_COLOUR = (0x30, 0x30, 0x30)
TINT2RC = """\
# Background 1: the panel, one plain colour; tasks and the taskbar have none.
rounded = 0
border_width = 0
background_color = #303030 100
border_color = #000000 0

panel_items = T
panel_position = bottom center horizontal
panel_size = 100% 30
panel_margin = 0 0
panel_padding = 0 0 0
panel_layer = top
panel_background_id = 1
strut_policy = follow_size
autohide = 0
wm_menu = 0
panel_dock = 0

taskbar_mode = single_desktop
taskbar_background_id = 0
task_text = 1
task_icon = 1
task_background_id = 0
task_active_background_id = 0
font_shadow = 0
task_font_color = #FFFFFF 100
task_active_font_color = #FFFFFF 100
"""


def start_x_server(processes, width, height, reset=False, dpi=None):
    """Starts Xvfb on a display it picks itself and returns the display and the process.

    Without reset the server keeps its state when its last client leaves, as a desktop whose
    window manager holds a connection does; with it, the server resets then, as every X server
    does by default.
    """
    read_end, write_end = os.pipe()
    argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
            "-nolisten", "tcp"]
    if not reset:
        argv.append("-noreset")
    if dpi:
        argv += ["-dpi", str(dpi)]
    try:
        server = processes.start(argv, "Xvfb", pass_fds=[write_end])
    finally:
        os.close(write_end)
    # The server writes its number once it takes connections, and nothing if it fails.
    text = b""
    waiting = select.poll()
    waiting.register(read_end, select.POLLIN)
    try:
        while not text.endswith(b"\n"):
            if waiting.poll(500):
                chunk = os.read(read_end, 16)
                check(chunk, f"Xvfb did not start: {server.log.read_text(errors='replace')}")
                text += chunk
            check(server.poll() is None, f"Xvfb ended: {server.log.read_text(errors='replace')}")
    finally:
        os.close(read_end)
    return ":" + text.decode().strip(), server


def desktop_env(display, folder):
    """The environment of a client on display: no scaling or platform from the caller's."""
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=str(Path(folder) / "config"),
               XDG_CACHE_HOME=str(Path(folder) / "cache"))
    for name in ("QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                 "QT_ENABLE_HIGHDPI_SCALING", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def game_copy(picoran, folder):
    """A private copy of the game in folder, so that its settings file lands there."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    # A copy, not a link: the game finds its folder from its real path.
    shutil.copy2(picoran, folder / "picoran")
    return folder / "picoran"


class Desktop:
    """Xvfb, openbox and a tint2 panel at the bottom, in a case folder of their own.

    panel=False leaves the panel out, so that the work area is the whole screen.
    """

    def __init__(self, folder, width=1024, height=768, scale=1, panel=True, dpi=None,
                 root_colour=ROOT_COLOUR):
        self.folder = Path(folder)
        self.width, self.height, self.scale = width, height, scale
        self.panel, self.dpi, self.root_colour = panel, dpi, root_colour
        self.processes = Processes(self.folder)
        self.display = None
        self.server = None
        self.window_manager = None
        self.env = None
        self.game = None
        self.shots = 0
        self.game_left = 0            # where the game's monitor starts on the screen

    # Game geometry in the game's own pixels.
    @property
    def work_bottom(self):
        return (self.height - (PANEL_HEIGHT if self.panel else 0)) // self.scale

    @property
    def board_y(self):
        return self.work_bottom - BOARD_ABOVE_BOTTOM

    def __enter__(self):
        if self.folder.exists():
            shutil.rmtree(self.folder)
        self.folder.mkdir(parents=True)
        try:
            self.display, self.server = start_x_server(self.processes, self.width, self.height,
                                                       dpi=self.dpi)
            self.env = desktop_env(self.display, self.folder)
            log(f"Xvfb on {self.display}, {self.width}x{self.height}")
            self._start_window_manager()
            if self.panel:
                self._start_panel()
            self._paint_root()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and not issubclass(kind, Stopped):
            self.report_failure()
        self.close()
        return False

    def screen_readable(self):
        """Whether a screenshot can still be taken: the X server is up."""
        return self.server is not None and self.server.poll() is None

    def report_failure(self):
        """Keeps the screen as failure.png and shows what the game wrote."""
        if self.screen_readable():
            try:
                path = self.folder / "failure.png"
                self.screenshot().save(path)
                log(f"screen at the failure saved as {path}")
            except Exception:
                pass
        if self.game is not None:
            show_log(self.game, "the game")

    # Whether a quick game waits for each ball to be ready before it presses (see
    # board_cases.wait_for_next_ball), as it must where the game may lag behind its picture.
    waits_for_next_ball = False

    def game_processes(self):
        """The processes whose work the game's next picture may wait for: the game and the X
        server."""
        return [self.game.pid, self.server.pid]

    def game_is_idle(self):
        """Whether the game waits for the player: none of its processes' threads has work to
        do (running or ready to run), twice in a row."""
        def sleeping():
            for pid in self.game_processes():
                for task in Path(f"/proc/{pid}/task").glob("*"):
                    try:
                        stat = (task / "stat").read_text()
                    except OSError:
                        continue  # a thread gone meanwhile
                    if stat.rsplit(")", 1)[1].split()[0] not in ("S", "I"):
                        return False
            return True
        if not sleeping():
            return False
        time.sleep(0.02)
        return sleeping()

    def start(self, argv, name, env=None, cwd=None):
        """Starts a process of this case; its output goes to a log in the case folder."""
        return self.processes.start(argv, name, env=env or self.env, cwd=cwd)

    def close(self):
        """Ends every process of the case by its id, the X server last."""
        self.processes.close()

    def _start_window_manager(self):
        self.window_manager = self.start(["openbox"], "openbox")
        # openbox sets the work area last; a window mapped before that may never be managed.
        wait_until(lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK")
                   and self.work_area() is not None, "openbox to take the screen")

    def _start_panel(self):
        rc = self.folder / "tint2rc"
        rc.write_text(TINT2RC)
        self.start(["tint2", "-c", str(rc)], "tint2")
        wanted = self.height - PANEL_HEIGHT
        wait_until(lambda: self.work_area() == (0, 0, self.width, wanted),
                   f"the panel to reserve the bottom {PANEL_HEIGHT} pixels")

    def _paint_root(self):
        colour = "#" + _hex(self.root_colour)
        # The window manager may paint the root once more while it settles; paint until it holds.
        def painted():
            self.run(["xsetroot", "-solid", colour])
            return self.screenshot().pixel(self.width // 2, self.height // 3) == self.root_colour
        wait_until(painted, "the root window to take its colour", interval=0.2)

    # -- tools ------------------------------------------------------------------------------

    def run(self, argv, timeout=10):
        result = subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout)
        if result.returncode != 0:
            raise CaseFailure(f"{' '.join(argv)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def xprop_root(self, prop):
        return self.run(["xprop", "-root", prop])

    def work_area(self):
        numbers = [int(n) for n in re.findall(r"\d+", self.xprop_root("_NET_WORKAREA").split("=")[-1])]
        return tuple(numbers[:4]) if len(numbers) >= 4 else None

    def screenshot(self, keep=None):
        shot = Shot.of_display(self.display)
        if keep:
            self.shots += 1
            shot.save(self.folder / f"{self.shots:02d}-{keep}.png")
        return shot

    def xdotool(self, *args):
        return self.run(["xdotool", *[str(a) for a in args]])

    def click(self, x, y, button=1):
        """A press and release of button at the screen pixel (x, y)."""
        self.xdotool("mousemove", x, y, "click", button)

    def quick_mouse(self):
        """An xdotool that stays running and takes commands one line at a time: no start-up
        delay between deciding to press and the press."""
        process = self.processes.adopt(subprocess.Popen(
            ["xdotool", "-"], stdin=subprocess.PIPE, env=self.env, preexec_fn=_die_with_parent))
        def send(command):
            process.stdin.write(command.encode() + b"\n")
            process.stdin.flush()
        return send

    def watch_moves(self, window, managed=False):
        """Every place a window is moved to, in order, as told by xev (x, y) one by one; a
        window the window manager leaves alone is a child of the root, whose own reports give
        places on the screen."""
        process = self.processes.adopt(subprocess.Popen(
            ["xev", "-id", hex(window), "-event", "structure"], stdout=subprocess.PIPE,
            env=self.env, preexec_fn=_die_with_parent))
        return WindowMoves(process, managed)

    def key(self, *names):
        self.xdotool("key", "--delay", 60, *names)

    def find_window(self, name):
        """The id of a visible window with exactly this name, or None."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                                env=self.env, capture_output=True, timeout=10)
        ids = result.stdout.split()
        return int(ids[0]) if ids else None

    def stacking(self):
        """The managed windows, bottom first."""
        text = self.xprop_root("_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", text)]

    def window_facts(self, window):
        """A managed window's name, state atoms, pid and place on the screen."""
        props = self.run(["xprop", "-id", hex(window), "WM_NAME", "_NET_WM_STATE", "_NET_WM_PID"])
        name = re.search(r'^WM_NAME\([^)]*\) = "?(.*?)"?$', props, re.M)
        pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", props)
        state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props)
        # xwininfo walks up to the root; while the manager takes its frame away from a window
        # being hidden, that walk can meet the frame already gone. Asking again is enough.
        for attempt in range(5):
            try:
                info = self.run(["xwininfo", "-id", hex(window)])
                break
            except CaseFailure:
                if attempt == 4:
                    raise
                time.sleep(0.02)
        number = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1))
        return {
            "id": window,
            "name": name.group(1) if name else None,
            "pid": int(pid.group(1)) if pid else None,
            "state": set(s.strip() for s in state.group(1).split(",")) if state else set(),
            "x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
            "width": number("Width"), "height": number("Height"),
            "mapped": "IsViewable" in info,
        }

    def viewable(self, window):
        """Whether a window is mapped and all its ancestors are: on the screen."""
        result = subprocess.run(["xwininfo", "-id", hex(window)], env=self.env,
                                capture_output=True, timeout=10)
        return result.returncode == 0 and b"IsViewable" in result.stdout

    def frame_extents(self, window):
        """The left, right, top and bottom widths of the frame the manager put round window."""
        text = self.run(["xprop", "-id", hex(window), "_NET_FRAME_EXTENTS"])
        numbers = [int(n) for n in re.findall(r"\d+", text.split("=")[-1])]
        return tuple(numbers) if len(numbers) == 4 else (0, 0, 0, 0)

    def top_level_windows(self):
        """Every child of the root window, top first, with its name, class and place."""
        text = self.run(["xwininfo", "-root", "-children"])
        found = []
        for match in re.finditer(r"^\s+(0x[0-9a-f]+) (.*?): \((.*?)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                                 text, re.M):
            found.append({"id": int(match.group(1), 16), "name": match.group(2),
                          "class": match.group(3),
                          "width": int(match.group(4)), "height": int(match.group(5)),
                          "x": int(match.group(6)), "y": int(match.group(7))})
        return found

    # -- the game ---------------------------------------------------------------------------

    def start_game(self, picoran, env=None, folder=None, argv=None, user=None):
        """Starts a private copy of the game; its settings file then lands beside the copy."""
        if argv is None:
            folder = Path(folder or self.folder / "game")
            argv = [str(game_copy(picoran, folder))]
        game_env = dict(self.env, **(env or {}))
        if self.scale != 1:
            game_env["QT_SCALE_FACTOR"] = str(self.scale)
        if user:
            account = pwd.getpwnam(user)
            argv = ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}",
                    "--clear-groups", *argv]
        self.game = self.start(argv, "picoran", env=game_env, cwd=folder or self.folder)
        log(f"game started as pid {self.game.pid}: {' '.join(argv)}")
        return self.game

    def game_windows(self):
        """The windows of the game, found by their process id: the ones the window manager
        manages (its boxes, "managed" true) and the pieces it leaves alone, shown or not."""
        pid = self.game.pid
        managed = self.stacking()
        unmanaged = [w["id"] for w in self.top_level_windows()
                     if w["id"] not in managed and '"picoran"' in w["class"]]
        windows = []
        for window in managed + unmanaged:
            try:
                facts = self.window_facts(window)
            except CaseFailure:
                continue  # gone meanwhile
            if facts["pid"] == pid:
                facts["managed"] = window in managed
                windows.append(facts)
        return windows

    def game_window(self, name, small=None):
        """One game window by name; small selects the ball window among the Form1s."""
        for facts in self.game_windows():
            if facts["name"] != name:
                continue
            if small is None or (facts["width"] <= 9 * self.scale) == small:
                return facts
        return None

    def ball_window(self):
        return self.game_window("Form1", small=True)

    def picture(self, parts):
        return Picture(parts, self.width, self.work_bottom * self.scale, self.scale)

    def expect_board(self, parts, pull=0, spring_part=5, spares=range(12), lit=(), ball=None):
        """The work area as the game should draw it.

        pull is in whole pixels of the plunger's travel; ball is the left edge of the ball
        window in pixels, or None while it is hidden.
        """
        y, x = self.board_y, self.game_left
        picture = self.picture(parts)
        if ball is not None:
            picture.stamp(0, x + ball, y - 2)
        for i in range(10):
            picture.stamp(4 if i in lit else 3, x + HOLE_X + i * HOLE_STEP, y - 18)
        for j in spares:
            picture.stamp(0, x + BOARD_X + j * SPARE_STEP, y - 10)
        picture.stamp(1, x + BOARD_X - pull, y)
        picture.stamp(2, x + BOARD_X, y)
        picture.stamp(spring_part, x + SPRING_X, y, clip_width=SPRING_REST_WIDTH - pull)
        return picture

    def wait_for_picture(self, picture, what, keep=None, box=None, parts_only=False,
                         timeout=None):
        """Waits until the screen shows picture (in box); fails with the differences if not,
        after timeout seconds or when the case runs out of time."""
        last = []
        def shows():
            shot = self.screenshot()
            last[:] = [shot, picture.differences(shot, box, parts_only)]
            return not last[1]
        try:
            wait_until(shows, what, timeout, interval=0.1)
        except CaseFailure as failure:
            if not last:
                raise
            raise CaseFailure(f"{failure}; {len(last[1])} pixels differ:\n{describe(last[1])}")
        if keep:
            last[0].save(self.folder / f"{keep}.png")
        return last[0]


class WindowMoves:
    """The moves of one window, read as xev reports them."""

    def __init__(self, process, managed=False):
        self.process = process
        self.managed = managed
        self.buffer = b""
        self.synthetic = False

    def next(self, timeout):
        """The next place the window was moved to, or None after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                if text.startswith("ConfigureNotify"):
                    # The manager's own reports give places on the screen.
                    self.synthetic = "synthetic YES" in text or not self.managed
                    continue
                place = re.search(r"\((-?\d+),(-?\d+)\), width", text)
                if place and self.synthetic:
                    self.synthetic = False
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



# ---------------------------------------------------------------------------------------------
# From the shell
# ---------------------------------------------------------------------------------------------

def serve(argv):
    """Starts a desktop, prints "DISPLAY XSERVER_PID WM_PID" on one line and keeps it until SIGTERM
    or SIGINT, or until the process that started it ends; then ends every process it started."""
    parser = argparse.ArgumentParser(prog="desktop.py up")
    parser.add_argument("--work", required=True, help="the folder for the logs")
    parser.add_argument("--size", default="1024x768")
    parser.add_argument("--no-panel", action="store_true", help="the work area is the screen")
    parser.add_argument("--dpi", type=int)
    parser.add_argument("--root-colour", default=_hex(ROOT_COLOUR), help="as RRGGBB")
    options = parser.parse_args(argv)
    width, height = (int(n) for n in options.size.split("x"))
    colour = tuple(bytes.fromhex(options.root_colour))

    def stopped(signum, frame):
        raise Stopped()
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    _die_with_parent()
    # Standard output carries the one line the caller reads; the log goes to standard error.
    out, sys.stdout = sys.stdout, sys.stderr
    try:
        with Desktop(options.work, width, height, panel=not options.no_panel, dpi=options.dpi,
                     root_colour=colour) as desktop:
            print(desktop.display, desktop.server.pid, desktop.window_manager.pid, file=out,
                  flush=True)
            while True:
                signal.pause()
    except Stopped:
        pass
    except CaseFailure as failure:
        print(f"desktop.py: {failure}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] != ["up"]:
        print(f"usage: {sys.argv[0]} up --work DIR [--size WxH] [--no-panel] [--dpi N]"
              " [--root-colour RRGGBB]", file=sys.stderr)
        sys.exit(2)
    sys.exit(serve(sys.argv[2:]))
