"""How the game ends and starts when its surroundings fail: a display that goes away, a session
that ends, no display at all, and start-ups on a machine with every core busy.
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

from board_cases import handle, wait_for_game_exit
from desktop import (CaseFailure, Desktop, FileWatch, Processes, case, check, desktop_env,
                     game_copy, load_parts, log, quoted, show_log, start_x_server,
                     wait_until)

# The syscalls a thread sleeps in; the event loop waits in poll instead.
SLEEP_SYSCALLS = {"35", "230"}  # nanosleep, clock_nanosleep on x86-64

X_TCP_PORT = 6000
SETTINGS = b"[INFORMATION]\r\nHiScore=30\r\n"


def sleeping(process):
    """Whether the main thread of process is asleep outside its event loop, as in the game's
    pause after a lost ball."""
    try:
        return Path(f"/proc/{process.pid}/syscall").read_text().split()[0] in SLEEP_SYSCALLS
    except (OSError, IndexError):
        return False


def start_pull(desktop):
    """Starts a pull with a press on the handle; returns once the ball shows on the launcher."""
    desktop.click(*handle(desktop))
    ball = wait_until(desktop.ball_window, "the ball on the launcher", interval=0.01)
    wait_until(lambda: desktop.window_facts(ball["id"])["mapped"], "the pull under way",
               interval=0.01)


def shortest_shot(desktop):
    """Starts a pull and shoots at once: the ball is lost after a short roll, and the game
    pauses for two seconds."""
    start_pull(desktop)
    desktop.click(*handle(desktop))


@case("lost-display-waiting", shoot=False)
@case("lost-display-pause", shoot=True)
def case_lost_display(options, shoot):
    """When the X server goes away while the game runs, the game ends within a second with one
    line naming the lost display and status 1: while it waits for a press, and in the middle of
    the two-second pause after a lost ball."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        if shoot:
            shortest_shot(desktop)
            wait_until(lambda: sleeping(desktop.game), "the pause after the lost ball",
                       interval=0.005)
        display = desktop.display
        desktop.processes.end(desktop.server)
        gone = time.monotonic()
        status = wait_for_game_exit(desktop)
        elapsed = time.monotonic() - gone
        lines = desktop.game.log.read_text(errors="replace").splitlines()
        log(f"ended {elapsed * 1000:.0f} ms after the server with status {status}: {lines}")
        check(status == 1, f"exit status {status}, not 1")
        check(elapsed <= 1, f"took {elapsed:.2f} s to end")
        check(lines == [f"picoran: lost the X display {display}"],
              f"wrote {lines}, not the one line naming the lost display")


def game_titles(desktop):
    """The names of the top-level windows of the game still on the server."""
    tree = desktop.run(["xwininfo", "-root", "-tree"])
    return [name for name in ('"Form1"', '"ピコラン"') if name in tree]


@case("session-end")
def case_session_end(options):
    """When the desktop session ends the program in the middle of a pull (SIGTERM, as a session
    manager or kill sends), it takes the road of its own exit: status 0, no window left, the
    settings file untouched."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        folder = desktop.folder / "game"
        folder.mkdir()
        settings = folder / "picoran.ini"
        settings.write_bytes(SETTINGS)
        desktop.start_game(options.picoran, folder=folder)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        start_pull(desktop)
        desktop.game.terminate()
        status = wait_for_game_exit(desktop)
        check(status == 0, f"exit status {status}, not 0")
        check(settings.read_bytes() == SETTINGS, "the settings file changed")
        # The server takes the windows away with the connection; the manager's frames follow.
        wait_until(lambda: not game_titles(desktop), "no window of the game left")


@contextlib.contextmanager
def unreachable_display():
    """An X display that no server can answer, whatever runs on this machine: a display on a
    local TCP port that this process holds bound without listening, so every connection to it
    is refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(("127.0.0.1", 0))
        port = held.getsockname()[1]
        check(port > X_TCP_PORT, f"the system gave port {port}, below the X displays' ports")
        yield f"127.0.0.1:{port - X_TCP_PORT}"


@case("no-display", labels=("unit",))
def case_no_display(options):
    """Without a display the game says so in one line and ends with status 1, instead of the
    toolkit's abort: with no display at all, under Wayland without XWayland, and with an X
    display that no server answers."""
    work = Path(options.work)
    with contextlib.ExitStack() as stack:
        unreachable = stack.enter_context(unreachable_display())
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        processes = Processes(work)
        stack.callback(processes.close)
        game = game_copy(options.picoran, work / "game")
        table = [
            ("no display", {}, "neither DISPLAY nor WAYLAND_DISPLAY"),
            ("Wayland without XWayland", {"WAYLAND_DISPLAY": "wayland-0"}, "DISPLAY is not set"),
            ("unreachable display", {"DISPLAY": unreachable},
             f"cannot open the X display {unreachable}"),
        ]
        for name, settings, expected in table:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            env.update(settings)
            process = processes.start([str(game)], "picoran", env=env)
            try:
                wait_until(lambda: process.poll() is not None, f"the game to end ({name})")
                lines = process.log.read_text(errors="replace").splitlines()
                check(process.returncode == 1, f"{name}: status {process.returncode}, not 1")
                check(len(lines) == 1 and expected in lines[0],
                      f"{name}: wrote {lines}, not one line saying {expected!r}")
            except CaseFailure:
                show_log(process, "the game")
                raise
            log(f"ok: {name}: {lines[0]}")


class Load:
    """A busy loop on every core, ended by its ids."""

    def __init__(self, processes):
        self.processes = processes
        self.hogs = []

    def __enter__(self):
        for _ in range(os.cpu_count() or 1):
            self.hogs.append(self.processes.start(["sh", "-c", "while :; do :; done"], "load"))
        return self

    def __exit__(self, *exception):
        for hog in self.hogs:
            self.processes.end(hog, wait=1)
        return False


class StartUps:
    """Start-ups of the game, each on an X server of its own, run side by side until told to
    stop; the first that goes wrong stops them all."""

    def __init__(self, picoran, work, slots, span):
        self.work, self.span = Path(work), span
        # A copy of the game for each slot, made before any slot starts a process: a copy
        # still open for writing in one thread when another forks cannot be started.
        self.games = [game_copy(picoran, self.work / f"slot-{slot}") for slot in range(slots)]
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.count = 0
        self.done = 0
        self.failure = None

    def run(self, slot):
        try:
            while not self.stopping.is_set():
                with self.lock:
                    self.count += 1
                    number = self.count
                folder = self.work / f"start-{number:04d}"
                if self.start_once(self.games[slot], folder):
                    with self.lock:
                        self.done += 1
                    shutil.rmtree(folder, ignore_errors=True)
        except CaseFailure as failure:
            self.fail(str(failure))
        except Exception as error:  # a fault of the harness fails the case too
            self.fail(f"slot {slot}: {error!r}")

    def fail(self, message):
        with self.lock:
            if self.failure is None:
                self.failure = message
        self.stopping.set()

    def start_once(self, game, folder):
        """One start-up: a server that resets when its last client leaves (the default, and
        what a session whose only client is the game has), the game on it, and its end by
        SIGTERM once it is up. True when all went as it should."""
        folder.mkdir(parents=True)
        processes = Processes(folder)
        try:
            display, _ = start_x_server(processes, 640, 480, reset=True)
            env = desktop_env(display, folder)
            game_folder = game.parent
            (game_folder / "picoran.ini").write_bytes(SETTINGS)
            # Nothing else may talk to the server until the game has its own connection: a
            # client that leaves would reset it. The game reads its settings once its toolkit
            # is connected, so that read is the sign.
            with FileWatch(game_folder) as watch:
                process = processes.start([str(game)], "picoran", env=env, cwd=game_folder)
                started = time.monotonic()
                up = False
                while not self.stopping.is_set() and process.poll() is None:
                    if not up and "picoran.ini" in watch.opened():
                        up = True
                    if up and self.board_shown(env):
                        break
                    time.sleep(0.01)
            if process.poll() is None:
                if self.stopping.is_set() and not up:
                    # Cut short by the end of the run; only a start-up that hangs is wrong.
                    waited = time.monotonic() - started
                    check(waited < self.span / 2,
                          f"start-up {folder.name}: the game did not come up in {waited:.0f} s;"
                          f" its logs are in {folder}")
                    return False
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    raise CaseFailure(f"the game at {folder} did not end on SIGTERM")
            status = process.returncode
            if status != 0:
                what = (f"was ended by {signal.Signals(-status).name}" if status < 0 else
                        f"ended with status {status}")
                raise CaseFailure(f"start-up {folder.name}: the game {what} "
                                  f"{'after' if up else 'before'} it was up; it wrote:\n"
                                  f"{quoted(process)}\nits logs are in {folder}")
            return True
        finally:
            processes.close()

    @staticmethod
    def board_shown(env):
        """Whether a window of the game is shown on the display of env."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^picoran$"],
                                env=env, capture_output=True, timeout=30)
        return result.returncode == 0 and result.stdout.strip()


@case("startup-under-load", limit=40, span=25)
def case_startup_under_load(options, span):
    """Started again and again while every core is busy, each time on a fresh X server whose
    only client it is, the game comes up every time and ends only by the SIGTERM sent to it:
    never by an abort or another signal, never with a failed start."""
    work = Path(options.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    processes = Processes(work)
    slots = max(2, min(8, (os.cpu_count() or 2) // 2))
    startups = StartUps(options.picoran, work, slots, span)
    threads = [threading.Thread(target=startups.run, args=(slot,), daemon=True)
               for slot in range(slots)]
    try:
        with Load(processes):
            for thread in threads:
                thread.start()
            startups.stopping.wait(span)
            startups.stopping.set()
            for thread in threads:
                thread.join()
    finally:
        startups.stopping.set()
        processes.close()
    log(f"{startups.done} start-ups came up and ended cleanly, in {slots} slots beside "
        f"{os.cpu_count()} busy loops")
    check(startups.failure is None, startups.failure or "")
