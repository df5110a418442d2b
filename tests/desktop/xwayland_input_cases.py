"""The game through XWayland while the compositor's pointer comes and goes.

A headless sway (no input device of its own) whose seat gains a pointer only while a virtual
pointer client runs: wlrctl makes one for each command and removes it as it ends, and each time
XWayland tells its X clients of the device that appeared. The game must take that as any
other X client does, whatever the device, and go on running. The box is the private mount and
network namespaces of desktops.py, with sway itself in them instead of an outer Xvfb: its
headless back end needs no X server, and the game's display is XWayland's.
"""

import shutil
import subprocess
from pathlib import Path

import desktop as bed
import desktops
from desktop import CaseFailure, CaseSkipped, case, check, game_copy, log, wait_until

SWAY_CONFIG = """output HEADLESS-1 resolution {width}x{height} position 0 0
xwayland enable
focus_follows_mouse no
exec {reporter}
"""

# What the player did: the cursor put by sway's own seat command, then one wlrctl
# command after another, each with a pointer device of its own.
POINTER_STEPS = (["move", "1", "0"], ["click", "left"], ["click", "right"])


class HeadlessSway(desktops.Desktops):
    """sway on its headless back end in a box of its own; the game's display is XWayland's."""

    def __init__(self, folder, width=1024, height=768):
        bed.Desktop.__init__(self, folder, width, height, panel=False)
        self.name = "sway (headless)"
        self.holder, self.namespaces, self.namespace = None, [], None
        self.outer = None
        self.timings = {}
        self.outer_env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": "/tmp/home",
                          "XDG_RUNTIME_DIR": "/tmp/runtime",
                          "XDG_CONFIG_HOME": "/tmp/home/.config", "LANG": "C.UTF-8",
                          "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                          "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.env = dict(self.outer_env)

    def __enter__(self):
        for program in ("sway", "swaymsg", "wlrctl", "Xwayland"):
            if shutil.which(program) is None:
                raise CaseSkipped(f"{program} is not installed")
        if self.folder.exists():
            shutil.rmtree(self.folder)
        (self.folder / "tmp" / "home").mkdir(parents=True)
        try:
            self._start_holder()
            config = self.folder / "tmp" / "sway.conf"
            config.write_text(SWAY_CONFIG.format(width=self.width, height=self.height,
                                                 reporter=self.write_reporter()))
            self.start(["sway", "-c", "/tmp/sway.conf"], "sway", env=self.outer_env)
            self.wait_for_reporter()
            given = (self.folder / "tmp" / "desktop.env").read_text().splitlines()
            self.env.update(line.split("=", 1) for line in given if line.startswith("SWAYSOCK="))
            check("SWAYSOCK" in self.env, "sway gave its programs no SWAYSOCK")
            log(f"{self.name} ready; XWayland is {self.display}")
        except BaseException:
            self.close()
            raise
        return self

    def game_pieces(self):
        """The game's X windows shown on XWayland's root."""
        try:
            text = self.run(["xwininfo", "-root", "-tree"])
        except CaseFailure:
            return []                 # XWayland may not take clients yet
        return [line for line in text.splitlines() if '("picoran" "picoran")' in line]


def second_start(box, game):
    """A second start's status and lines: a running game answers it at once, with status 0
    and one line; with no game running it would be the game, and is ended."""
    try:
        second = subprocess.run(box.inside([game, "--x11"]), env=box.env, capture_output=True,
                                text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None, ["still running 10 s later"]
    return second.returncode, second.stderr.splitlines()


@case("xwayland-virtual-pointer", limit=60)
def case_virtual_pointer(options):
    """The game through XWayland (--x11) on sway's headless back end: sway's cursor put over
    the game, then a motion, a left and a right click from wlrctl, each command with a pointer
    device of its own. The game runs on after each of them, and a second start afterwards is
    answered by it."""
    with HeadlessSway(Path(options.work)) as box:
        game = str(game_copy(options.picoran, box.folder / "game").resolve())
        process = box.start_game(options.picoran, argv=[game, "--x11"],
                                 folder=box.folder / "game")
        wait_until(lambda: process.poll() is not None or box.game_pieces(), "the game's pieces",
                   timeout=20)
        check(process.poll() is None, f"the game ended at start-up: status {process.returncode}")
        box.run(["swaymsg", "seat", "seat0", "cursor", "set", "150", str(box.height - 35)])
        for step in POINTER_STEPS:
            box.run(["wlrctl", "pointer", *step])
        # The game has read what XWayland told of the devices long before a second start,
        # which must make its own connection, is through.
        status, lines = second_start(box, game)
        check(process.poll() is None, f"the game ended with status {process.returncode} after "
              f"the virtual pointers")
        check(status == 0 and len(lines) == 1 and "already running" in lines[0],
              f"the second start was not answered by the running game: status {status}, {lines}")
        check(box.game_pieces(), "the game's pieces are gone")
