"""The desktops players run, each in a private box, with the real game on it.

A box is a desktop: a window manager on an X server (openbox, xfwm4, fluxbox, icewm,
mutter --x11, kwin_x11, i3) or a Wayland compositor nested in one (mutter, kwin_wayland, weston
and sway, the game reaching them through XWayland). Each Wayland desktop the game may one day
reach natively comes twice: with the game's own choice of path, and with the XWayland path
asked for on its command line (-xwayland), once the game knows that option. Each desktop runs in private mount and network
namespaces with its own /tmp, inside an outer Xvfb of its own: compositors pick their XWayland
display numbers from :0 up, and would otherwise meet other X servers on this machine. The
harness stays outside and runs every tool inside with nsenter; the display the game must use
is read from the environment the desktop itself gives a program it starts.

A screenshot is always of the outer Xvfb, which holds what the compositor shows. Input is
xdotool on the outer display for the nested compositors (so it goes through the compositor)
and on the one display for the window managers. Every process is ended by its id when the
case ends, those the desktop started itself found by their mount namespace.

The work area: a tint2 panel (an X11 dock with a strut) reserves the bottom 30 pixels on every
desktop but weston, whose own panel is turned off and which sets no work area for X clients,
so that there the work area is the whole screen, and i3 and sway, whose own bars (i3bar, an X
dock with a strut, and swaybar, no X window at all) take the bottom edge and which keep no
_NET_WORKAREA: there the work area is what they say their focused workspace leaves. A desktop window of the root colour lies
under everything (weston paints that colour itself, with an X strip of it along the bottom
for presses between the pieces to land on).

The case on each desktop is in each_desktop_cases.py, which also runs one by hand.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import copy
import json
import os
import re
import select
import shutil
import signal
import subprocess
import time
from pathlib import Path

import desktop as bed
from desktop import (PANEL_COLOUR, PANEL_HEIGHT, ROOT_COLOUR, TINT2RC, CaseFailure,  # noqa: F401
                     Problems, check, describe, log, wait_until)

SOURCE = Path(__file__).resolve().parents[2]

# The namespace holder: /tmp becomes the case's own tmp folder (the first argument). The
# folders of the system's /tmp named by the other arguments are mounted back at their own
# paths, reached through a descriptor opened before: a clone built under /tmp keeps its
# program, its sources and the case folder itself in sight.
# The X servers' keymap folder is made private too: their file names there carry only the
# display number, the same :0 and :1 in every box.
HOLDER = r"""
set -e
exec 3</tmp
mount --bind "$1/tmp" /tmp
shift
for kept in "$@"; do
    mkdir -p "/tmp/$kept"
    mount --no-canonicalize --rbind "/proc/self/fd/3/$kept" "/tmp/$kept"
done
exec 3<&-
chmod 1777 /tmp
mkdir -m 1777 /tmp/.X11-unix /tmp/.ICE-unix
mkdir -m 0700 /tmp/runtime
# X servers write their compiled keymaps there by display number, which every box shares.
if [ -d /var/lib/xkb ]; then mkdir /tmp/.xkb; mount --bind /tmp/.xkb /var/lib/xkb; fi
echo ready
exec sleep 2147483647
"""

# Started by the desktop once it takes clients: it writes the environment the desktop gives
# its programs (DISPLAY and XAUTHORITY of XWayland among them), then waits to be ended.
REPORTER = """#!/bin/sh
env > /tmp/desktop.env.part && mv /tmp/desktop.env.part /tmp/desktop.env
exec sleep 2147483647
"""


class Desktops(bed.Desktop):
    """One desktop in private namespaces inside an outer Xvfb; see the module's text."""

    def __init__(self, folder, kind, width=1024, height=768):
        super().__init__(folder, width, height)
        self.kind = KINDS[kind]
        self.name = kind
        self.holder = None
        self.namespaces = []          # nsenter's options for them
        self.namespace = None         # the holder's mount namespace, once it has made it
        self.outer = None             # the outer Xvfb's display, inside the namespaces
        self.outer_env = None
        self.bare = None              # the screen once the desktop is up, before the game
        self.timings = {}

    # -- the box ----------------------------------------------------------------------------

    def __enter__(self):
        started = time.monotonic()
        if self.folder.exists():
            shutil.rmtree(self.folder)
        (self.folder / "tmp").mkdir(parents=True)
        (self.folder / "home").mkdir()
        try:
            self._start_holder()
            self._start_outer()
            self.timings["outer X server"] = time.monotonic() - started
            self.kind.start(self)
            self.timings["desktop"] = time.monotonic() - started
            if self.kind.panel:
                self._start_panel()
            # weston's X11 back end moves its pointer by the differences between motions, from
            # its own start at (0, 0): two opposite corners bring both pointers to one place.
            self.pointer("mousemove", 0, 0)
            self.pointer("mousemove", self.width - 1, self.height - 1)
            # Out of the way, so that no cursor a compositor draws lands in a screenshot.
            self.pointer("mousemove", self.width - 1, 0)
            self._paint_background()
            if self.kind.nested:
                # mutter tells XWayland of no motion before its first press: one on the
                # desktop, away from where the game will be, gets it going.
                desk = (self.width // 2, self.work_bottom - 45)
                if not self.move_pointer(*desk, timeout=1):
                    self.pointer("click", 1)
                    check(self.move_pointer(*desk, timeout=10),
                          "the pointer does not reach the game's display")
                self.pointer("mousemove", self.width - 1, 0)
            self.timings["ready"] = time.monotonic() - started
            log(f"{self.name} ready after {self.timings['ready']:.1f} s; the game's display is "
                f"{self.display}, the work area {self.work_area()}")
        except BaseException:
            if self.outer:
                try:
                    self.screenshot().save(self.folder / "failure.png")
                except Exception:
                    pass
            self.close()
            raise
        return self

    def inside(self, argv, cwd=None):
        """argv run in the box's namespaces."""
        return ["nsenter", "-t", str(self.holder.pid), *self.namespaces, "-F",
                f"--wd={cwd or self.folder}", "--", *[str(a) for a in argv]]

    def _start_holder(self):
        made, self.namespaces = private_namespaces()
        self.holder = subprocess.Popen(
            ["unshare", *made, "--propagation", "private", "sh", "-c", HOLDER,
             "holder", str(self.folder.resolve()), *_kept_in_tmp(self.folder, SOURCE, Path.cwd())],
            stdout=subprocess.PIPE, stderr=open(self.folder / "holder.log", "wb"),
            preexec_fn=bed._die_with_parent)
        ready, _, _ = select.select([self.holder.stdout], [], [], 10)
        check(ready and self.holder.stdout.readline() == b"ready\n",
              "the private namespaces could not be made: "
              + (self.folder / "holder.log").read_text(errors="replace").strip())
        self.namespace = _mount_namespace(self.holder.pid)

    def _start_outer(self):
        read_end, write_end = os.pipe()
        argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"]
        out = open(self.folder / "Xvfb.log", "wb")
        server = subprocess.Popen(self.inside(argv), stdout=out, stderr=subprocess.STDOUT,
                                  pass_fds=[write_end], preexec_fn=bed._die_with_parent)
        out.close()
        os.close(write_end)
        server.log = self.folder / "Xvfb.log"
        self.processes.adopt(server)
        self.server = server
        text = b""
        deadline = time.monotonic() + 15
        while not text.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            check(remaining > 0 and server.poll() is None, "Xvfb did not start")
            ready, _, _ = select.select([read_end], [], [], remaining)
            if ready:
                chunk = os.read(read_end, 16)
                check(chunk, "Xvfb closed its display pipe")
                text += chunk
        os.close(read_end)
        self.outer = ":" + text.decode().strip()
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/tmp/home",
                "XDG_RUNTIME_DIR": "/tmp/runtime", "XDG_CONFIG_HOME": "/tmp/home/.config",
                "XDG_CACHE_HOME": "/tmp/home/.cache", "XDG_DATA_HOME": "/tmp/home/.local/share",
                "LANG": os.environ.get("LANG", "C.UTF-8"), "GSETTINGS_BACKEND": "memory",
                "NO_AT_BRIDGE": "1"}
        (self.folder / "tmp" / "home").mkdir()
        self.outer_env = dict(base, DISPLAY=self.outer)
        # Until the desktop says otherwise, the game's display is the outer one.
        self.display, self.env = self.outer, dict(self.outer_env)

    def start(self, argv, name, env=None, cwd=None, stdin=None):
        """Starts a process in the box; its output goes to a log in the case folder."""
        out = open(self.folder / f"{name}.log", "wb")
        process = subprocess.Popen(self.inside(argv, cwd), stdout=out, stdin=stdin,
                                   stderr=subprocess.STDOUT, env=env or self.env,
                                   preexec_fn=bed._die_with_parent)
        out.close()
        process.log = self.folder / f"{name}.log"
        return self.processes.adopt(process)

    def run(self, argv, timeout=10, env=None, raw=False):
        result = subprocess.run(self.inside(argv), env=env or self.env, capture_output=True,
                                timeout=timeout)
        if result.returncode != 0:
            raise CaseFailure(f"{' '.join(argv)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout if raw else result.stdout.decode(errors="replace")

    def close(self):
        """Ends every process of the box by its id: those started here, then any the desktop
        started that are still in its namespaces, the namespace holder last."""
        super().close()
        if self.holder is None:
            return
        for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 2)):
            # A holder that never made its namespaces leaves nothing in them to end.
            left = [pid for pid in _pids_in(self.namespace) if pid != self.holder.pid]
            for pid in left:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while left and time.monotonic() < deadline:
                left = [pid for pid in left if _alive(pid)]
                time.sleep(0.05)
        self.holder.terminate()
        self.holder.wait()
        self.holder = None

    # -- the desktop's own parts ------------------------------------------------------------

    def wait_for_reporter(self, timeout=30):
        """The environment the desktop gave the program it started: DISPLAY and XAUTHORITY."""
        path = self.folder / "tmp" / "desktop.env"
        wait_until(path.exists, f"{self.name} to start its first program", timeout=timeout,
                   interval=0.05)
        given = dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)
        check(given.get("DISPLAY"), f"{self.name} gave its programs no DISPLAY")
        self.display = given["DISPLAY"]
        self.env = dict(self.outer_env, DISPLAY=self.display)
        for name in ("XAUTHORITY", "WAYLAND_DISPLAY", "SWAYSOCK", "I3SOCK"):
            if name in given:
                self.env[name] = given[name]

    def write_reporter(self):
        path = self.folder / "tmp" / "reporter"
        path.write_text(REPORTER)
        path.chmod(0o755)
        return "/tmp/reporter"

    def wait_for_manager(self, timeout=30):
        wait_until(lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"),
                   f"{self.name} to manage the screen", timeout=timeout, interval=0.1)

    def xprop_root(self, prop):
        try:
            return self.run(["xprop", "-root", prop])
        except CaseFailure:
            return ""  # the server may not take clients yet

    def work_area(self):
        """The work area as the desktop itself has it: _NET_WORKAREA, or for a window manager
        that keeps none there, the rectangle its bars leave to the focused workspace."""
        if self.kind.workspaces:
            try:
                text = self.run([self.kind.workspaces, "-t", "get_workspaces"])
            except CaseFailure:
                text = "[]"
            for workspace in json.loads(text):
                if workspace.get("focused"):
                    rect = workspace["rect"]
                    return rect["x"], rect["y"], rect["width"], rect["height"]
            return (0, 0, self.width, self.height)
        numbers = [int(n) for n in re.findall(r"\d+", self.xprop_root("_NET_WORKAREA").split("=")[-1])]
        return tuple(numbers[:4]) if len(numbers) >= 4 else (0, 0, self.width, self.height)

    def frame_extents(self, window):
        """Desktop.frame_extents; a window manager that names no frame extents (i3) has them
        read off the frame it put the window in."""
        if not self.kind.frame_from_parent:
            return super().frame_extents(window)
        tree = self.run(["xwininfo", "-children", "-id", hex(window)])
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
        inner, outer = self.window_facts(window), self.window_facts(parent)
        return (inner["x"] - outer["x"], outer["x"] + outer["width"] - inner["x"] - inner["width"],
                inner["y"] - outer["y"], outer["y"] + outer["height"] - inner["y"] - inner["height"])

    def start_game(self, picoran, env=None, folder=None, argv=None, user=None):
        """Desktop.start_game, with the option that asks for the XWayland path where the kind
        wants it and the game knows it."""
        # A box made apart from KINDS may have no kind, or one of its own with neither.
        kind = getattr(self, "kind", None)
        layer_shell, x11_option = getattr(kind, "layer_shell", False), getattr(kind, "x11_option", False)
        if layer_shell and not x11_option and takes_layer_shell(picoran):
            # These cases read the game's X windows and the screen through X: on this path
            # they would read nothing of it.
            raise bed.CaseSkipped("the game takes its native Wayland path on this compositor; "
                                  "its -xwayland twin runs these cases through XWayland, and "
                                  "the native path has cases of its own")
        if argv is None and x11_option and knows_x11_option(picoran):
            folder = Path(folder or self.folder / "game")
            argv = [str(bed.game_copy(picoran, folder)), "--x11"]
        return super().start_game(picoran, env=env, folder=folder, argv=argv, user=user)

    @property
    def work_bottom(self):
        area = self.work_area()
        return area[1] + area[3]

    def _start_panel(self):
        rc = self.folder / "tmp" / "tint2rc"
        rc.write_text(TINT2RC)
        self.start(["tint2", "-c", "/tmp/tint2rc"], "tint2")
        wanted = (0, 0, self.width, self.height - PANEL_HEIGHT)
        wait_until(lambda: self.work_area() == wanted,
                   f"the panel to reserve the bottom {PANEL_HEIGHT} pixels")

    def _paint_background(self):
        # A desktop window of the root colour: compositors draw a background of their own
        # over the root window.
        if self.kind.background_window:
            self.background = ShapedWindows(self, ["--plain", "--type", "desktop", "--name",
                                                   "background",
                                                   f"0,0,{self.width},{self.height}:204080"],
                                            "background")
        else:
            # The compositor paints the background itself; a strip of it along the bottom is
            # an X window too, so that a press between the game's pieces has an X window to
            # land on, as the desktop window is elsewhere.
            top = self.work_bottom - BELOW_STRIP
            self.background = ShapedWindows(self, ["--plain", "--override-redirect", "--name",
                                                   "background",
                                                   f"0,{top},{self.width},{BELOW_STRIP}:204080"],
                                            "background")
        def painted():
            shot = self.screenshot()
            corner = shot.pixel(self.width - 5, self.work_bottom - 5)
            return all(shot.pixel(x, y) == ROOT_COLOUR
                       for x, y in ((self.width // 2, self.height // 3), (5, self.height // 2))) \
                and (corner == ROOT_COLOUR or self.kind.panel_shadow and shaded(corner))
        wait_until(painted, "the background to take the root colour", timeout=15, interval=0.2)
        if self.kind.panel_shadow:
            # The shadow is the compositor's to draw in its own time: the desktop as it is once
            # two looks in a row agree.
            shots = [self.screenshot()]
            def settled():
                shots.append(self.screenshot())
                return shots[-1].data == shots[-2].data
            wait_until(settled, "the desktop to hold still", timeout=5, interval=0.2)
            self.bare = shots[-1]

    # -- looking and pressing ---------------------------------------------------------------

    def screenshot(self, keep=None):
        data = subprocess.run(self.inside(["import", "-window", "root", "-depth", "8", "ppm:-"]),
                              env=self.outer_env, capture_output=True, timeout=20,
                              check=True).stdout
        shot = bed.Shot(data)
        if keep:
            self.shots += 1
            shot.save(self.folder / f"{self.shots:02d}-{keep}.png")
        return shot

    def pointer(self, *args):
        """xdotool where input reaches the game through the desktop: the outer display for
        a nested compositor, where the compositor reads its input; the compositor's own
        commands where it has them."""
        if self.kind.pointer_commands:
            return self.kind.pointer_commands(self, list(args))
        env = self.outer_env if self.kind.nested else self.env
        return self.run(["xdotool", *args], env=env)

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.pointer("click", button)
        # Out of the way, so that no cursor a compositor draws lands in a screenshot.
        self.pointer("mousemove", self.width - 1, 0)

    def move_pointer(self, x, y, timeout=2):
        """Moves the pointer there and, through a nested compositor, waits until XWayland has
        it there too: a press sent before would land where the pointer was. A compositor that
        keeps a motion to itself (mutter, the first one over an X window) is given another."""
        self.pointer("mousemove", x, y)
        if not self.kind.nested:
            return True
        if self.kind.jumps_twice:
            self.pointer("mousemove", x + 1, y, "mousemove", x, y)
        deadline = time.monotonic() + timeout
        while self.inner_pointer() != (x, y):
            if time.monotonic() > deadline:
                return False      # over no X window: XWayland is not told where the pointer is
            time.sleep(0.05)
            self.pointer("mousemove", x + 1, y)
            self.pointer("mousemove", x, y)
        return True

    def inner_pointer(self):
        """Where the game's display has the pointer."""
        text = self.run(["xdotool", "getmouselocation", "--shell"])
        place = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        return int(place.get("X", -1)), int(place.get("Y", -1))

    def find_window(self, name):
        result = subprocess.run(self.inside(["xdotool", "search", "--onlyvisible", "--name",
                                             f"^{name}$"]),
                                env=self.env, capture_output=True, timeout=10)
        ids = result.stdout.split()
        return int(ids[0]) if ids else None

    def viewable(self, window):
        result = subprocess.run(self.inside(["xwininfo", "-id", hex(window)]), env=self.env,
                                capture_output=True, timeout=10)
        return result.returncode == 0 and b"IsViewable" in result.stdout

    def window_state(self, window):
        text = self.run(["xprop", "-id", hex(window), "_NET_WM_STATE"])
        return set(re.findall(r"_NET_WM_STATE_\w+", text))

    def client_list(self):
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", self.xprop_root("_NET_CLIENT_LIST"))]

    def wake(self, windows=4):
        """Once the game has mapped its windows, a pointer motion on the desktop away from the
        game: weston draws a window mapped while nothing else changes on its output only at its
        next repaint, and input is what brings one on a desktop where nothing moves."""
        def mapped():
            shown = [w for w in self.top_level_windows() if '"picoran"' in w["class"]]
            return len([w for w in shown if self.window_facts(w["id"])["mapped"]]) >= windows
        wait_until(mapped, f"the game to map {windows} windows")
        self.nudge()

    def wait_for_moved_picture(self, picture, what, **options):
        """wait_for_picture for what the game draws as it moves a window. mutter now and then
        goes on showing such a window as it was before, however often the game paints it again,
        until something else makes it repaint that part of its screen; nothing is done here to
        bring that about. Once the screen has shown the old picture for a while on mutter, the
        game's windows are read one by one instead: the case then checks that the game drew and
        placed them right, and says what mutter showed."""
        timeout = options.pop("timeout", None)
        if not self.name.startswith("mutter"):
            return self.wait_for_picture(picture, what, timeout=timeout, **options)
        try:
            return self.wait_for_picture(picture, what, timeout=5, **options)
        except CaseFailure as failure:
            shown = str(failure)
        shot = self.screenshot(keep="shown-by-mutter")
        last = []
        def drawn_right():
            drawn, unread = self.drawn_by_game(shot)
            wrong = unread or picture.differences(drawn, options.get("box"),
                                                  options.get("parts_only", False))
            last[:] = [drawn, wrong]
            return not wrong
        try:
            wait_until(drawn_right, f"{what} in the game's own windows", timeout=5, interval=0.1)
        except CaseFailure as failure:
            wrong = last[1] if last else "nothing read"
            found = wrong if isinstance(wrong, str) else \
                f"{len(wrong)} pixels differ:\n{describe(wrong)}"
            raise CaseFailure(f"{failure}; {found}\non the screen: {shown}") from None
        log(f"{self.name} shows an old picture of the game for {what}, though the game's windows "
            f"hold the right one: {shown.splitlines()[0]}")
        return last[0]

    def drawn_by_game(self, shot):
        """A screen of the desktop's colour, of the shot's size, with every shown window of the
        game laid over it, bottom first, as the window itself holds its pixels: what the game
        drew, whatever a compositor shows; and why it is not, when a window could not be read
        whole."""
        data = bytearray(bytes(ROOT_COLOUR) * (shot.width * shot.height))
        for window in reversed(self.top_level_windows()):
            if '"picoran"' not in window["class"] or not self.viewable(window["id"]):
                continue
            try:
                read = window_pixels(self.run([PROBE, "--dump", hex(window["id"])], raw=True))
            except CaseFailure as failure:
                return None, f"window {window}: {failure}"
            if read is None:
                return None, f"window {window} has no alpha"
            width, height, pixels = read
            for row in range(height):
                y = window["y"] + row
                for column in range(width):
                    x = window["x"] + column
                    at = (row * width + column) * 4
                    blue, green, red, alpha = pixels[at:at + 4]
                    if alpha >= 128 and 0 <= x < shot.width and 0 <= y < shot.height:
                        to = (y * shot.width + x) * 3
                        data[to:to + 3] = bytes((red, green, blue))
        drawn = copy.copy(shot)
        drawn.data = bytes(data)
        return drawn, None

    def nudge(self):
        """A pointer motion away from the game and back to the corner: input for the desktop."""
        self.pointer("mousemove", self.width // 2, self.height // 3)
        self.pointer("mousemove", self.width - 1, 0)

    def panel_shows_only_background(self):
        if not self.kind.panel:
            return True
        shot = self.screenshot()
        # A task shows as its name and icon, far from the panel's colour; a shadow cast from
        # above only darkens it a little, and is checked on its own.
        return all(max(abs(a - b) for a, b in zip(shot.pixel(x, y), PANEL_COLOUR)) <= 24
                   for y in range(self.height - PANEL_HEIGHT, self.height)
                   for x in range(0, self.width, 3))


def window_pixels(dump):
    """Width, height and the pixels, 4 bytes each as blue, green, red, alpha, of one window in
    the probe's dump of it; None for a window without alpha."""
    header, pixels = dump.split(b"\n", 1)
    width, height, depth = (int(field) for field in header.split())
    return (width, height, pixels) if depth == 32 else None


def _kept_in_tmp(*paths):
    """The folders right under /tmp that hold any of the paths, which a box keeps in sight."""
    tmp = Path("/tmp").resolve()
    kept = set()
    for path in paths:
        resolved = Path(path).resolve()
        if resolved != tmp and resolved.is_relative_to(tmp):
            kept.add(resolved.relative_to(tmp).parts[0])
    return sorted(kept)


def private_namespaces():
    """unshare's and nsenter's options for private mount and network namespaces: plain ones as
    root, inside a user namespace of the caller's own otherwise; a case skips where neither
    can be had."""
    if os.geteuid() == 0:
        return ["-m", "-n"], ["-m", "-n"]
    tried = subprocess.run(["unshare", "--user", "--map-root-user", "-m", "-n", "true"],
                           capture_output=True, text=True)
    if tried.returncode != 0:
        raise bed.CaseSkipped("needs root, or user namespaces for an unprivileged user, for "
                              "its private mount and network namespaces (unshare "
                              f"--map-root-user said: {tried.stderr.strip()})")
    # The caller is root of the user namespace already: nsenter may not change its groups there.
    return (["--user", "--map-root-user", "-m", "-n"],
            ["--user", "--preserve-credentials", "-m", "-n"])


def _mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


def _pids_in(namespace):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/ns/mnt") == namespace:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class ShapedWindows:
    """The probe: windows with chosen properties in the box, and what they report."""

    def __init__(self, box, args, name, mapped=True, program=None):
        self.box = box
        self.log = box.folder / f"{name}.log"
        self.count = sum(1 for a in args if re.fullmatch(r"-?\d+,-?\d+,\d+,\d+(:\w+)?", a))
        self.process = box.start([program or PROBE, *args], name, stdin=subprocess.PIPE)
        # A desktop may keep a window unmapped: then only its having been made is waited for.
        self.ids = wait_until(lambda: self._made(mapped), f"the {name} windows", timeout=15)

    def _made(self, mapped):
        text = self.log.read_text() if self.log.exists() else ""
        if self.process.poll() is not None:
            raise CaseFailure(f"the probe ended: {text}")
        ids = [int(i, 16) for i in re.findall(r"^window \d+ (0x[0-9a-f]+)$", text, re.M)]
        if len(ids) < self.count or (mapped and "ready" not in text.split("\n")):
            return None
        return ids

    def command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)

    def presses(self):
        """(window index, button, x, y) of every press the windows were given."""
        return [tuple(int(n) for n in m) for m in
                re.findall(r"^press (-?\d+) (\d+) (\d+) (\d+)$", self.log.read_text(), re.M)]


PROBE = None  # the probe built by build_probe()
BELOW_STRIP = 60
ORDINARY_COLOUR = (0xFF, 0xFF, 0x00)


def build_probe(folder):
    """The probe, compiled into folder when its source is newer than the program there."""
    source = Path(__file__).resolve().parent / "probe.c"
    program = Path(folder) / "probe"
    if not program.exists() or program.stat().st_mtime < source.stat().st_mtime:
        program.parent.mkdir(parents=True, exist_ok=True)
        # Built under a name of its own and renamed: cases side by side may build it at once.
        building = program.with_name(f"probe.{os.getpid()}")
        result = subprocess.run(["cc", "-O2", "-Wall", "-o", str(building), str(source), "-lxcb",
                                 "-lxcb-shape"], capture_output=True, text=True)
        check(result.returncode == 0, f"the probe did not build:\n{result.stderr}")
        os.replace(building, program)
    return str(program.resolve())


def ensure_probe(options):
    """The probe, built once beside the cases' folders."""
    global PROBE
    if PROBE is None:
        PROBE = build_probe(Path(options.work).resolve().parent / ".probe")
    return PROBE


# ---------------------------------------------------------------------------------------------
# The desktops
# ---------------------------------------------------------------------------------------------

class Kind:
    """How one desktop starts; panel says whether tint2 reserves the bottom strip there, and
    panel_shadow whether the desktop may cast a shadow of the panel over the rows above it.
    frame_from_parent: the window manager names no frame extents; centres_boxes: "screen"
    where the game's boxes are centred on the screen, "work area" where the window manager
    centres every floating window there itself (sway), "itself" where it places them as it
    likes (weston). workspaces: the tool that asks the window
    manager for its workspaces, where it keeps no _NET_WORKAREA; x11_option: the game is asked
    for the XWayland path, once it knows the option; layer_shell: the compositor offers
    layer-shell, so that a game built with its native Wayland host takes that path there
    unless asked for XWayland."""
    nested = False
    panel = True
    panel_shadow = False
    background_window = True
    jumps_twice = False
    pointer_commands = None
    disabled = None               # why its cases do not run by themselves, where they do not
    workspaces = None
    frame_from_parent = False
    centres_boxes = "screen"
    x11_option = False
    layer_shell = False

    def start(self, box):
        raise NotImplementedError

    # How the screen is resized under the game, where the cases do it: None where they do not.
    resize = None


def resize_x_screen(box, width, height):
    """Resizes the X screen as a new resolution does (i3: xrandr on the game's display)."""
    mode = f"{width}x{height}"
    if mode not in box.run(["xrandr"]):
        box.run(["xrandr", "--newmode", mode, "0", str(width), "0", "0", "0", str(height),
                 "0", "0", "0"])
        box.run(["xrandr", "--addmode", "screen", mode])
    box.run(["xrandr", "--output", "screen", "--mode", mode])


class WindowManager(Kind):
    def __init__(self, argv, config=None, dbus=False, panel_shadow=False):
        self.argv, self.config, self.dbus = argv, config, dbus
        self.panel_shadow = panel_shadow

    def start(self, box):
        if self.config:
            for path, text in self.config.items():
                target = box.folder / "tmp" / "home" / path
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_text(text)
        argv = ["dbus-run-session", "--", *self.argv] if self.dbus else self.argv
        box.start(argv, self.argv[0])
        box.wait_for_manager()


class Nested(Kind):
    nested = True

    def __init__(self, argv, dbus=True, x11_option=False, layer_shell=False):
        self.argv, self.dbus, self.x11_option = argv, dbus, x11_option
        self.layer_shell = layer_shell

    def start(self, box):
        reporter = box.write_reporter()
        argv = [a.format(reporter=reporter, width=box.width, height=box.height,
                         outer=box.outer) for a in self.argv]
        if argv[0] == "kwin_wayland":
            argv[0] = _kwin_wayland_copy(box)
        env = dict(box.outer_env, MUTTER_DEBUG_DUMMY_MODE_SPECS=f"{box.width}x{box.height}")
        box.start(["dbus-run-session", "--", *argv] if self.dbus else argv,
                  Path(self.argv[0]).name, env=env)
        box.wait_for_reporter()
        box.wait_for_manager()


def _kwin_wayland_copy(box):
    """kwin_wayland without its file capability, which cannot be raised here."""
    copy = box.folder.parent / ".kwin_wayland"
    real = Path(shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland")
    if not copy.exists() or copy.stat().st_mtime < real.stat().st_mtime:
        shutil.copyfile(real, copy)  # a plain copy carries no capability
        copy.chmod(0o755)
    return str(copy.resolve())


class Weston(Kind):
    nested = True
    panel = False
    centres_boxes = "itself"
    background_window = False
    # weston 14 (not 10) hands a press that follows a lone jump of the pointer to its X clients
    # somewhere else, mostly where the jump would end if made twice (2 * end - start, clamped to
    # the screen; 5 of 6 presses measured), also on a window of a tiny C program: a press on the
    # launcher after the pointer came from the far corner lands on the desktop. Its clients are
    # told the right place until the press, so no program can tell; a hand comes to rest with
    # small motions, and after one such the press lands where the pointer is.
    jumps_twice = True

    def start(self, box):
        reporter = box.write_reporter()
        (box.folder / "tmp" / "weston.ini").write_text(
            "[core]\nxwayland=true\nidle-time=0\n\n"
            "[shell]\nbackground-color=0xff204080\npanel-position=none\nlocking=false\n"
            "animation=none\nstartup-animation=none\n\n"
            f"[autolaunch]\npath={reporter}\n")
        box.start(["weston", "--backend=x11-backend.so", "--config=/tmp/weston.ini",
                   f"--width={box.width}", f"--height={box.height}", "--xwayland"],
                  "weston", env=box.outer_env)
        box.wait_for_reporter()
        box.wait_for_manager()


def _installed(program):
    if not shutil.which(program):
        raise bed.CaseSkipped(f"{program} is not installed")


class I3(WindowManager):
    """i3 with i3bar at the bottom: a bar with a strut, and no _NET_WORKAREA."""
    panel = False
    background_window = False
    workspaces = "i3-msg"
    frame_from_parent = True
    centres_boxes = "itself"
    resize = staticmethod(resize_x_screen)

    def __init__(self):
        super().__init__(["i3", "-c", "/tmp/home/.config/i3/config"],
                         config={".config/i3/config": I3_CONFIG})

    def start(self, box):
        _installed("i3")
        super().start(box)
        wait_until(lambda: box.work_area()[3] < box.height, "i3bar to take the bottom edge")
        # No compositor: the root window shows where no window lies.
        box.run(["xsetroot", "-solid", "#" + bed._hex(ROOT_COLOUR)])


class Wlroots(Kind):
    """A wlroots compositor nested in the outer X server (its X11 back end, drawn with pixman:
    no /dev/dri here), its programs reaching it through XWayland or, once the game has a
    Wayland host, natively. wlroots refuses to run as root: it runs as an ordinary user of a
    user namespace of its own. Its headless back end would need a virtual pointer for input,
    and sway 1.7 crashes as soon as one is made while XWayland runs."""
    nested = True
    panel = False
    background_window = False

    def __init__(self, program, x11_option=False):
        self.program, self.x11_option = program, x11_option

    def start(self, box):
        _installed(self.program)
        reporter = box.write_reporter()
        argv = self.prepare(box, reporter)
        env = dict(box.outer_env, WLR_BACKENDS="x11", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_X11_OUTPUTS="1")
        started = box.start(["unshare", "--user", "--map-user=1000", "--map-group=1000", *argv],
                            self.program, env=env)
        box.wait_for_reporter()
        try:
            box.wait_for_manager()
        except CaseFailure:
            # sway 1.10 under its user namespace: Xwayland 24 refuses sway's own connection to
            # it ("Authorization required"), so that no window manager takes its screen.
            if "XCB connect failed" in started.log.read_text(errors="replace"):
                raise bed.CaseSkipped(f"{self.program}'s XWayland refuses {self.program}'s own X "
                                      "connection in this box, as a user of a user namespace: "
                                      "no window manager takes the X screen") from None
            raise

    def prepare(self, box, reporter):
        raise NotImplementedError


class Sway(Wlroots):
    """sway with swaybar at the bottom, 30 pixels high: XWayland's root has no _NET_WORKAREA
    and the bar is no X window. It centres every floating window on the workspace's usable
    area, whatever place the window asks for."""
    workspaces = "swaymsg"
    centres_boxes = "work area"

    def __init__(self, x11_option=False):
        super().__init__("sway", x11_option)

    def pointer_commands(self, box, args):
        """xdotool's mousemove, click, mousedown and mouseup as sway's seat commands. Through
        the X11 back end, xdotool's own presses on the outer display reach sway's X clients
        somewhere else than where the pointer is (a press at 300 landed at 99)."""
        while args:
            command = args.pop(0)
            if command == "mousemove":
                steps = [["cursor", "set", args.pop(0), args.pop(0)]]
            elif command in ("click", "mousedown", "mouseup"):
                button = f"button{args.pop(0)}"
                steps = [["cursor", state, button] for state in
                         {"click": ("press", "release"), "mousedown": ("press",),
                          "mouseup": ("release",)}[command]]
            else:
                raise CaseFailure(f"no sway command for xdotool's {command}")
            for step in steps:
                box.run(["swaymsg", "-q", "seat", "seat0", *(str(a) for a in step)])
        return ""

    @staticmethod
    def resize(box, width, height):
        """A new mode of sway's output: its window on the outer display takes the size."""
        box.run(["swaymsg", "output", "X11-1", "mode", f"{width}x{height}"])

    def prepare(self, box, reporter):
        (box.folder / "tmp" / "sway.conf").write_text(SWAY_CONFIG.format(
            width=box.width, height=box.height, colour=bed._hex(ROOT_COLOUR),
            panel=bed._hex(PANEL_COLOUR), reporter=reporter))
        return ["sway", "-c", "/tmp/sway.conf"]


I3_CONFIG = """# i3 config file (v4)
font pango:DejaVu Sans Mono 15
focus_follows_mouse no
bar {
    position bottom
    status_command sh -c 'echo; exec sleep 2147483647'
    tray_output none
    colors {
        background #303030
    }
}
"""

SWAY_CONFIG = """output * bg #{colour} solid_color
output X11-1 mode {width}x{height}
default_border none
focus_follows_mouse no
xwayland enable
bar {{
    position bottom
    height 30
    status_command sh -c 'echo; exec sleep 2147483647'
    tray_output none
    colors {{
        background #{panel}
    }}
}}
exec {reporter}
"""

FLUXBOX_INIT = """session.screen0.toolbar.visible: false
session.screen0.slit.autoHide: true
session.styleFile: /usr/share/fluxbox/styles/Emerge
"""
ICEWM_PREFERENCES = "ShowTaskBar=0\nDesktopBackgroundColor=\"\"\n"

KINDS = {
    "openbox": WindowManager(["openbox"]),
    # xfwm4 4.20's compositor, on by default, gives a dock the shadow of a window: tint2 shades
    # the desktop's rows above it, where the game lies, before the game starts (4.18 does not).
    "xfwm4": WindowManager(["xfwm4"], dbus=True, panel_shadow=True),
    "fluxbox": WindowManager(["fluxbox", "-rc", "/tmp/home/.fluxbox/init"],
                             config={".fluxbox/init": FLUXBOX_INIT}),
    "icewm": WindowManager(["icewm"], config={".icewm/preferences": ICEWM_PREFERENCES}),
    "mutter-x11": WindowManager(["mutter", "--x11", "--sm-disable"], dbus=True),
    "kwin-x11": WindowManager(["kwin_x11"], dbus=True),
    "mutter-wayland": Nested(["mutter", "--nested", "--wayland", "--", "{reporter}"]),
    "kwin-wayland": Nested(["kwin_wayland", "--x11-display", "{outer}", "--xwayland",
                            "--socket", "wayland-0", "--width", "{width}", "--height",
                            "{height}", "{reporter}"], layer_shell=True),
    "weston": Weston(),
    "i3": I3(),
    # Each Wayland desktop with the game's own choice of path, and with the XWayland one
    # asked for.
    "kwin-wayland-xwayland": Nested(["kwin_wayland", "--x11-display", "{outer}", "--xwayland",
                                     "--socket", "wayland-0", "--width", "{width}", "--height",
                                     "{height}", "{reporter}"], x11_option=True,
                                    layer_shell=True),
    "sway": Sway(),
    "sway-xwayland": Sway(x11_option=True),
}


_X11_OPTION = {}
_HELP = {}


def takes_layer_shell(picoran):
    """Whether the game was built with its native Wayland host, as its help says."""
    return knows_x11_option(picoran) and "layer-shell" in _HELP[picoran]


def knows_x11_option(picoran):
    """Whether the game names --x11 in its help: until it does, it has only the XWayland path."""
    if picoran not in _X11_OPTION:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([picoran, "--help"], capture_output=True, text=True, env=env,
                                timeout=10)
        _HELP[picoran] = result.stdout
        _X11_OPTION[picoran] = "--x11" in result.stdout
    return _X11_OPTION[picoran]



def shaded(pixel):
    """Whether pixel is the root colour as a shadow shows it: darker, but by half at most."""
    return pixel != ROOT_COLOUR and all(r // 2 <= p <= r for p, r in zip(pixel, ROOT_COLOUR))

