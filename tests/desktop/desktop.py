"""A private X desktop for one test case, and the real game on it.

Each case gets its own Xvfb (on a display number the server picks itself), openbox, a tint2
panel that reserves the bottom 30 pixels, a root window of a known colour and a private copy
of the game in a folder of its own, so that cases can run side by side. Every process started
here is ended by its id when the case ends, and dies with the harness if the harness is killed.
Each process writes its output to a log in the case's folder, which stays after the case.

The screen is read with `import` (as a PPM, parsed here), window facts with xprop and
xwininfo, and the game is driven with xdotool. Expected pictures are built from the game's own
part pictures in assets/: every non-magenta pixel of a part is a visible pixel of its window.

Cases register themselves with @case; cases.py runs one by name and lists them for CMake.
From the shell, `desktop.py up` starts a desktop, prints its display, the X server's pid and the
window manager's on one line, and ends it all when it gets SIGTERM or its standard input closes.
"""

import argparse
import ctypes
import os
import pwd
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "dist"))
import xpm_to_png  # noqa: E402

ROOT_COLOUR = (0x20, 0x40, 0x80)
PANEL_HEIGHT = 30
MAGENTA = (0xFF, 0x00, 0xFF)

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


class CaseFailure(Exception):
    """A check of a desktop case did not hold."""


class CaseSkipped(Exception):
    """What a case needs is not there on this machine: the case says what and skips."""


SKIPPED = 77  # the exit status ctest counts as a skip


class Stopped(Exception):
    """A desktop started from the shell was told to end: no failure."""


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


# What the case waits for right now, so that running out of time can say so.
_waiting_for = []


def wait_until(predicate, what, timeout=None, interval=0.03):
    """Polls predicate until it returns something true.

    Without a timeout only the case's own time limit bounds the wait: on a loaded machine a
    case may take longer, but it must not fail for it. A timeout is for waits whose length is
    itself what the case checks.
    """
    deadline = None if timeout is None else time.monotonic() + timeout
    _waiting_for.append(what)
    try:
        while True:
            result = predicate()
            if result:
                return result
            if deadline is not None and time.monotonic() > deadline:
                raise CaseFailure(f"timed out after {timeout} s waiting for {what}")
            time.sleep(interval)
    finally:
        _waiting_for.pop()


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Children get SIGTERM when the harness goes, even when ctest kills it on a timeout.
    # Looked up once beforehand: between fork and exec a child may not load anything, as
    # another thread of the harness may have held the loader's lock at the fork.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


# ---------------------------------------------------------------------------------------------
# Pictures
# ---------------------------------------------------------------------------------------------

def read_xpm(path):
    """The pixels of an XPM file with one character per pixel, as rows of (r, g, b), None
    where the picture is transparent; read by the same code that makes the installed icons."""
    return [[None if pixel[3] == 0 else pixel[:3] for pixel in row]
            for row in xpm_to_png.read_xpm(path)]


class Shot:
    """A screenshot of the root window."""

    def __init__(self, data):
        magic, width, height, depth, pixels = _parse_ppm(data)
        if magic != b"P6" or depth != 255:
            raise ValueError("unexpected screenshot format")
        self.width, self.height, self.data = width, height, pixels

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def save(self, path):
        """Writes the whole screenshot as a PNG."""
        self.save_png(path, (0, 0, self.width, self.height))

    def save_png(self, path, box, zoom=1):
        """Writes the pixels of box (left, top, right, bottom) as a PNG, each zoom times as big."""
        left, top, right, bottom = box
        rows = []
        for y in range(top, bottom):
            line = self.data[(y * self.width + left) * 3:(y * self.width + right) * 3]
            if zoom > 1:
                line = b"".join(line[i:i + 3] * zoom for i in range(0, len(line), 3))
            rows.extend([b"\0" + line] * zoom)
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body)))
        header = struct.pack(">IIBBBBB", (right - left) * zoom, (bottom - top) * zoom, 8, 2, 0, 0, 0)
        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                               chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
                               chunk(b"IEND", b""))


def _parse_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), data[pos:]


class Picture:
    """What a rectangle of the screen should show: root colour with the game's parts on it.

    Coordinates given to stamp() are the game's own pixels; with a scale of 2 every one of
    them covers two by two pixels of the screen, as Qt draws at a device pixel ratio of 2.
    """

    def __init__(self, parts, width, height, scale=1, colour=ROOT_COLOUR):
        self.parts, self.scale = parts, scale
        self.width, self.height = width, height
        self.data = bytearray(bytes(colour) * (width * height))
        self.stamped = bytearray(width * height)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def stamp(self, part, left, top, clip_width=None):
        """Paints a part's visible pixels with its top-left at (left, top), cut to clip_width."""
        for row, line in enumerate(self.parts[part]):
            for column, colour in enumerate(line):
                if colour is None or colour == MAGENTA:
                    continue
                if clip_width is not None and column >= clip_width:
                    continue
                for dy in range(self.scale):
                    for dx in range(self.scale):
                        x = (left + column) * self.scale + dx
                        y = (top + row) * self.scale + dy
                        if 0 <= x < self.width and 0 <= y < self.height:
                            i = y * self.width + x
                            self.data[i * 3:i * 3 + 3] = bytes(colour)
                            self.stamped[i] = 1

    def differences(self, shot, box=None, parts_only=False):
        """Every pixel of box (left, top, right, bottom; default all) that the shot shows otherwise.

        parts_only leaves out the pixels where no part was stamped.
        """
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        found = []
        for y in range(top, bottom):
            start, end = (y * self.width + left) * 3, (y * self.width + right) * 3
            if self.data[start:end] == shot.data[start:end]:
                continue
            for x in range(left, right):
                if parts_only and not self.stamped[y * self.width + x]:
                    continue
                want, got = self.pixel(x, y), shot.pixel(x, y)
                if got != want:
                    found.append((x, y, got, want))
        return found


def describe(differences, limit=8):
    lines = [f"  ({x}, {y}) shows #{_hex(got)}, expected #{_hex(want)}"
             for x, y, got, want in differences[:limit]]
    more = len(differences) - limit
    if more > 0:
        lines.append(f"  ... and {more} more")
    return "\n".join(lines)


def _hex(colour):
    return "".join(f"{c:02X}" for c in colour)


# ---------------------------------------------------------------------------------------------
# The desktop and the game
# ---------------------------------------------------------------------------------------------

class Processes:
    """The processes of one case, each with its output in a log of the case's folder."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.started = []

    def log_path(self, name):
        """A log file for name not used yet in this folder: name.log, name-2.log, ..."""
        path, number = self.folder / f"{name}.log", 1
        while path.exists():
            number += 1
            path = self.folder / f"{name}-{number}.log"
        return path

    def start(self, argv, name, env=None, cwd=None, **popen):
        """Starts a process; its standard output and error go to a log named after it."""
        path = self.log_path(name)
        with open(path, "wb") as out:
            process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=cwd,
                                       env=env, preexec_fn=_die_with_parent, **popen)
        process.log = path
        self.started.append(process)
        return process

    def end(self, process, wait=3):
        """Ends one process by its id: SIGTERM, and SIGKILL if it is still there after wait s."""
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.started:
            self.started.remove(process)

    def adopt(self, process):
        """Takes on a process started elsewhere (one whose pipes the case reads)."""
        self.started.append(process)
        return process

    def close(self):
        """Ends every process still running, the last started first."""
        for process in reversed(list(self.started)):
            self.end(process)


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

    def report_failure(self):
        """Keeps the screen as failure.png and shows what the game wrote."""
        if self.server is not None and self.server.poll() is None:
            try:
                path = self.folder / "failure.png"
                self.screenshot().save(path)
                log(f"screen at the failure saved as {path}")
            except Exception:
                pass
        if self.game is not None:
            show_log(self.game, "the game")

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
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              capture_output=True, timeout=20, check=True).stdout
        shot = Shot(data)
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


class FileWatch:
    """The names of the files opened in a folder since the watch began (Linux inotify)."""

    IN_OPEN = 0x20

    def __init__(self, folder):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, "inotify is not available")
        if _libc.inotify_add_watch(self.fd, str(folder).encode(), self.IN_OPEN) < 0:
            self.close()
            raise CaseFailure(f"cannot watch {folder}")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def opened(self):
        """The names of the files opened since the last call."""
        names = set()
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            data = b""
        offset = 0
        while offset + 16 <= len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].split(b"\0")[0].decode()
            if mask & self.IN_OPEN and name:
                names.add(name)
            offset += 16 + length
        return names


def load_parts(assets):
    return {n: read_xpm(Path(assets) / f"part{n}.xpm") for n in range(7)}


def quoted(process):
    """What a process wrote to its log, each line set off, for a failure's message."""
    text = process.log.read_text(errors="replace").strip() if process.log.exists() else ""
    return "\n".join("  | " + line for line in text.splitlines()) or "  (nothing)"


def show_log(process, who):
    """Prints what a process wrote, so that a failure names its cause."""
    status = process.poll()
    ended = "still running" if status is None else f"ended with status {status}"
    print(f"{who} ({ended}) wrote to {process.log}:\n{quoted(process)}", flush=True)


# ---------------------------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------------------------

class Case:
    """A registered case: its function, the arguments it takes, its time limit and labels."""

    def __init__(self, name, function, limit, labels, disabled, arguments):
        self.name, self.function, self.limit = name, function, limit
        self.labels, self.disabled, self.arguments = labels, disabled, arguments

    def __call__(self, options):
        return self.function(options, **self.arguments)


CASES = {}


def case(name, limit=40, labels=("desktop",), disabled=None, **arguments):
    """Registers the decorated function as the case name, called with the options and the
    given arguments; a function may be registered under several names with other arguments.

    limit bounds the whole case in seconds; labels are its ctest labels; disabled, a reason,
    keeps ctest from running it.
    """
    def register(function):
        if name in CASES:
            raise ValueError(f"two cases are named {name}")
        CASES[name] = Case(name, function, limit, tuple(labels), disabled, arguments)
        return function
    return register


TOOLS = ("Xvfb", "openbox", "tint2", "xdotool", "xprop", "xwininfo", "xev", "import",
         "xsetroot", "setpriv")


def run_case(case, argv):
    """Runs a case (a registered one, or any function of the options) under its time limit
    and turns failures into an exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--picoran", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--limit", type=float, default=getattr(case, "limit", 60))
    parser.add_argument("--build", help="the build folder, for the installation case")
    parser.add_argument("--cmake", default="cmake")
    options = parser.parse_args(argv)

    def out_of_time(signum, frame):
        waiting = f" waiting for {_waiting_for[-1]}" if _waiting_for else ""
        raise CaseFailure(f"the case ran out of its {options.limit:g} s{waiting}")
    def stopped(signum, frame):
        raise CaseFailure(f"stopped by signal {signum}")
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"FAIL: not installed: {' '.join(missing)}", flush=True)
        return 1
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    signal.setitimer(signal.ITIMER_REAL, options.limit)
    try:
        case(options)
    except CaseFailure as failure:
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(f"FAIL: {failure}", flush=True)
        print(f"the log of every process of the case is in {options.work}", flush=True)
        return 1
    except CaseSkipped as reason:
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(f"SKIP: {reason}", flush=True)
        return SKIPPED
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    print("PASS", flush=True)
    return 0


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
