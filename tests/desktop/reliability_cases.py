"""How the game ends and starts when its surroundings fail: a display that goes away, a session
that ends, no display at all, and start-ups on a machine with every core busy.
"""

import contextlib
import pwd
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from board_cases import handle, play_quick_game, wait_for_game_exit
from desktop import (CaseFailure, Desktop, FileWatch, Processes, case, check, desktop_env,
                     game_copy, load_parts, log, quoted, show_log, start_x_server,
                     wait_until)

# The syscalls a thread sleeps in; the event loop waits in poll instead, on many descriptors,
# and the game's pause on one alone (what ends the session).
SLEEP_SYSCALLS = {"35", "230"}  # nanosleep, clock_nanosleep on x86-64
POLL_SYSCALLS = {"7", "271"}    # poll, ppoll

X_TCP_PORT = 6000
SETTINGS = b"[INFORMATION]\r\nHiScore=30\r\n"


def sleeping(process):
    """Whether the main thread of process is asleep outside its event loop, as in the game's
    pause after a lost ball."""
    try:
        fields = Path(f"/proc/{process.pid}/syscall").read_text().split()
        return fields[0] in SLEEP_SYSCALLS or (fields[0] in POLL_SYSCALLS and int(fields[2], 16) == 1)
    except (OSError, IndexError, ValueError):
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


# ---------------------------------------------------------------------------------------------
# One game at a time, whatever the running game is doing
# ---------------------------------------------------------------------------------------------

ALREADY_RUNNING = "is already running"
NOBODY = "nobody"
# Only root can run a process as another user.
AS_ANOTHER_USER = None if os.geteuid() == 0 else "needs root, to run processes as the user nobody"


def cpu_seconds(process):
    """The CPU time a process has used so far, in seconds."""
    fields = Path(f"/proc/{process.pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def as_user(user, argv):
    """argv run as user, with no groups of ours."""
    account = pwd.getpwnam(user)
    return ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}",
            "--clear-groups", *argv]


def shows_windows(desktop, process):
    """Whether a process shows a window of its own on the desktop."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                            env=desktop.env, capture_output=True, timeout=30)
    return result.returncode == 0 and bool(result.stdout.split())


class LaterStarts:
    """Later starts of the game of one folder (through a launcher such as wine), all held at a
    gate until they are let go at the same instant, or started one at a time."""

    def __init__(self, desktop, game, env=None, launcher=()):
        self.desktop, self.game, self.launcher = desktop, game, list(launcher)
        self.env = dict(desktop.env, **(env or {}))
        self.started = []
        self.gate = None

    def start(self, count, gate=None):
        """Starts count copies; with a gate (a FIFO), each waits until the gate is opened."""
        argv = [*self.launcher, str(self.game)]
        if gate is not None:
            argv = ["sh", "-c", 'read _ < "$0"; exec "$@"', str(gate), *argv]
        new = [self.desktop.start(argv, "later", env=self.env, cwd=self.game.parent)
               for _ in range(count)]
        self.started += new
        return new

    def together(self, count):
        """Starts count copies and lets them go at the same instant, once all of them wait at
        the gate. The gate stays open for writing until the starts have settled, so that a
        start never waits for a writer."""
        gate = self.desktop.folder / "gate"
        with contextlib.suppress(FileNotFoundError):
            gate.unlink()
        os.mkfifo(gate)
        self.gate = os.open(gate, os.O_RDWR)
        new = self.start(count, gate)

        def waiting(process):
            # Reading its standard input, which is the gate.
            try:
                return Path(f"/proc/{process.pid}/syscall").read_text().split()[:2] == ["0", "0x0"]
            except OSError:
                return False
        wait_until(lambda: all(waiting(p) for p in new), f"{count} starts at the gate")
        os.write(self.gate, b"\n" * count)
        return new

    def outcome(self, process):
        """"ended" once the start has ended, "runs" once it shows a game of its own."""
        if process.poll() is not None:
            return "ended"
        return "runs" if shows_windows(self.desktop, process) else None

    def settle(self, processes):
        """Waits until every start has ended or shows a game; the ones that run a game are
        ended by their ids. Returns (starts that ran a game, ended starts that went wrong)."""
        wait_until(lambda: all(self.outcome(p) for p in processes),
                   f"{len(processes)} later starts to end or to show a game")
        if self.gate is not None:
            os.close(self.gate)
            self.gate = None
        running = [p for p in processes if self.outcome(p) == "runs"]
        for process in running:
            self.desktop.processes.end(process)
        wrong = []
        for process in processes:
            if process in running:
                continue
            lines = process.log.read_text(errors="replace").splitlines()
            if process.returncode != 0 or len(lines) != 1 or ALREADY_RUNNING not in lines[0]:
                wrong.append((process.returncode, lines))
        return running, wrong


def check_later_starts(starts, processes, what):
    running, wrong = starts.settle(processes)
    log(f"{what}: {len(processes) - len(running)} of {len(processes)} ended, "
        f"{len(running)} ran a second game, {len(wrong)} ended wrongly")
    check(not running, f"{what}: {len(running)} of {len(processes)} ran a second game")
    check(not wrong, f"{what}: starts ended wrongly (status, lines): {wrong[:3]}")


@case("one-game-few-descriptors", limit=60, count=10)
def case_one_game_few_descriptors(options, count):
    """Later starts allowed eight descriptors (ulimit -n 8), fewer than the toolkit takes, still
    find the running game: each ends with status 0 and its one line."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        game = desktop.folder / "game" / "picoran"
        starts = LaterStarts(desktop, game, launcher=("sh", "-c", 'ulimit -n 8 && exec "$0" "$@"'))
        check_later_starts(starts, starts.start(count), "starts under ulimit -n 8")
        check(desktop.game.poll() is None, "the running game ended")


@case("one-game-together", limit=120, count=20, rounds=10)
def case_one_game_together(options, count, rounds):
    """Of many starts of one folder's game at the same instant, exactly one runs the game and
    every other one ends with status 0 and its one line, round after round."""
    with Desktop(Path(options.work)) as desktop:
        game = game_copy(options.picoran, desktop.folder / "game")
        for number in range(1, rounds + 1):
            starts = LaterStarts(desktop, game)
            processes = starts.together(count)
            running, wrong = starts.settle(processes)
            log(f"round {number}: {len(running)} of {count} ran a game")
            check(len(running) == 1, f"round {number}: {len(running)} of {count} starts ran a game")
            check(not wrong, f"round {number}: starts ended wrongly (status, lines): {wrong[:3]}")


@case("one-game-pause", limit=60, count=12)
def case_one_game_pause(options, count):
    """Starts made while the running game sleeps in its two-second pause after a lost ball
    all end with status 0 and their one line; the game goes on."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        starts = LaterStarts(desktop, desktop.folder / "game" / "picoran")
        shortest_shot(desktop)
        wait_until(lambda: sleeping(desktop.game), "the pause after the lost ball",
                   interval=0.005)
        processes = starts.together(count)
        check_later_starts(starts, processes, "starts during the pause")
        check(desktop.game.poll() is None, "the running game ended")


@case("one-game-stopped", limit=60, count=12)
def case_one_game_stopped(options, count):
    """While the running game is stopped (SIGSTOP), starts one after another each end at once
    with status 0 and their one line; continued, the game runs on."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        starts = LaterStarts(desktop, desktop.folder / "game" / "picoran")
        desktop.game.send_signal(signal.SIGSTOP)
        try:
            processes = []
            for _ in range(count):
                processes += starts.start(1)
                wait_until(lambda: starts.outcome(processes[-1]), "the start to end or run")
            check_later_starts(starts, processes, "starts beside a stopped game")
        finally:
            desktop.game.send_signal(signal.SIGCONT)
        start_pull(desktop)


def claim_identity(settings):
    """What the game names its claim after: the settings file's folder, by its device and inode,
    and the file's name, whatever path reaches it."""
    info = os.stat(settings.parent)
    return f"{info.st_dev}:{info.st_ino}/{settings.name}"


# The name the game's sockets carry for the settings file key: FNV-1a of its identity.
KEY_HASH = r"""
h = 14695981039346656037
for c in key.encode():
    h = ((h ^ c) * 1099511628211) % (1 << 64)
"""

# Connects again and again to every socket named after the key, the abstract ones and those
# with a path alike, as a local user of another uid may; counts what it reached.
FLOODER = r"""
import socket, sys, time
key = sys.argv[2]
""" + KEY_HASH + r"""
names = set()
for line in open("/proc/net/unix").read().splitlines()[1:]:
    fields = line.split()
    if len(fields) >= 8 and "picoran" in fields[7] and "%016x" % h in fields[7]:
        names.add(fields[7])
reached = refused = 0
print("names", sorted(names), flush=True)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end and names:
    for name in names:
        address = "\0" + name[1:] if name.startswith("@") else name
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(address)
            reached += 1
        except OSError:
            refused += 1
        s.close()
print("reached", reached, "refused", refused, flush=True)
"""


@case("one-game-flood", limit=60, disabled=AS_ANOTHER_USER, flooders=8, seconds=8)
def case_one_game_flood(options, flooders, seconds):
    """Processes of another user (nobody) that connect to the game's sockets as fast as they
    can neither reach the game nor hold it up: a press on the launcher takes effect at once
    while they run."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        # The script goes on the command line: the case's folder may lie below one that
        # nobody cannot enter (a clone in root's home).
        key = claim_identity(desktop.folder / "game" / "picoran.ini")
        flood = [desktop.start(as_user(NOBODY, [sys.executable, "-c", FLOODER, str(seconds), key]),
                               "flood", cwd="/")
                 for _ in range(flooders)]
        busy = cpu_seconds(desktop.game)
        begun = time.monotonic()
        wait_until(lambda: all("names" in p.log.read_text() for p in flood), "the flood to begin")
        check("picoran" in flood[0].log.read_text(), "the flooders found no socket of the game")
        pressed = time.monotonic()
        start_pull(desktop)
        took = time.monotonic() - pressed
        flooding = sum(p.poll() is None for p in flood)
        log(f"the press took effect after {took:.2f} s with {flooding} flooders still at work")
        for process in flood:
            process.wait()
        busy = cpu_seconds(desktop.game) - busy
        lasted = time.monotonic() - begun
        reached = [int(p.log.read_text().split("reached ")[1].split()[0]) for p in flood]
        log(f"connections the flooders made to the game: {reached}; the game used {busy:.1f} s "
            f"of CPU in the {lasted:.1f} s of the flood")
        check(flooding == flooders, f"the press took effect only after {took:.2f} s, when "
              f"{flooders - flooding} of {flooders} flooders had ended")
        check(not any(reached), f"the flooders reached the game {sum(reached)} times")
        check(busy < lasted / 4, f"the game used {busy:.1f} s of CPU in the {lasted:.1f} s flood")


# Takes the names a game of this user and folder would use before the game starts: the
# abstract socket name and a per-user folder in the shared temporary folder, with a lock file
# and a socket anybody may use; then listens, and says what reached it.
SQUATTER = r"""
import os, socket, sys
uid, key, tmp = int(sys.argv[1]), sys.argv[2], sys.argv[3]
""" + KEY_HASH + r"""
held = []
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0picoran-game-%u-%016x" % (uid, h))
s.listen(64)
held.append(s)
folder = os.path.join(tmp, "picoran-%u" % uid)
os.mkdir(folder, 0o777)
os.chmod(folder, 0o777)
for name in ("lock", "sock"):
    os.close(os.open(os.path.join(folder, "picoran-%016x.%s" % (h, name)), os.O_CREAT | os.O_RDWR, 0o666))
print("squatting", flush=True)
while True:
    other, _ = s.accept()
    print("reached by", other.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12), flush=True)
    other.close()
"""


@case("one-game-squatter", limit=60, disabled=AS_ANOTHER_USER)
def case_one_game_squatter(options):
    """A user of another uid (nobody) who takes the names the game would use before it starts
    keeps neither the game from starting nor a second start from finding the running game,
    and learns nothing of either."""
    parts = load_parts(options.assets)
    # The temporary folder the game and the squatter share, where nobody can reach it also
    # when the case's folder lies below one that nobody cannot enter (a clone in root's home);
    # the script goes on the command line for the same reason.
    with Desktop(Path(options.work)) as desktop, tempfile.TemporaryDirectory() as shared:
        tmp = Path(shared)
        tmp.chmod(0o1777)
        env = {"TMPDIR": str(tmp)}
        desktop.env.pop("XDG_RUNTIME_DIR", None)
        game = game_copy(options.picoran, desktop.folder / "game")
        key = claim_identity(desktop.folder / "game" / "picoran.ini")
        squatter = desktop.start(as_user(NOBODY, [sys.executable, "-c", SQUATTER,
                                                  str(os.getuid()), key, str(tmp)]),
                                 "squatter", cwd="/")
        wait_until(lambda: "squatting" in squatter.log.read_text(), "the squatter to take the names")
        desktop.start_game(options.picoran, env=env)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        starts = LaterStarts(desktop, game, env)
        check_later_starts(starts, starts.start(1), "a start beside the squatter")
        check(desktop.game.poll() is None, "the running game ended")
        told = [line for line in squatter.log.read_text().splitlines() if "reached" in line]
        check(not told, f"the squatter was reached: {told}")


def start_below_any_score(desktop, options):
    """Starts the game beside a settings file whose best score, -1, any game beats; the
    file's path, once the board is at rest."""
    parts = load_parts(options.assets)
    folder = desktop.folder / "game"
    folder.mkdir()
    settings = folder / "picoran.ini"
    settings.write_bytes(b"[INFORMATION]\nHiScore=-1\n")
    desktop.start_game(options.picoran, folder=folder)
    desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
    return settings


# A whole game of twelve balls, each with its two-second pause.
@case("best-at-session-end-term", limit=90, signum=signal.SIGTERM)
@case("best-at-session-end-hup", limit=90, signum=signal.SIGHUP)
def case_best_at_session_end(options, signum):
    """When the session ends (SIGTERM, or SIGHUP at logout) while the score box of a new best
    score is open, the program ends with status 0 and the new best score is in the settings
    file."""
    with Desktop(Path(options.work)) as desktop:
        settings = start_below_any_score(desktop, options)
        play_quick_game(desktop, load_parts(options.assets))
        wait_until(lambda: [w for w in desktop.game_windows()
                            if w["mapped"] and w["width"] > 50 and w["name"] not in ("", "Form1")],
                   "the score message")
        desktop.game.send_signal(signum)
        status = wait_for_game_exit(desktop)
        stored = settings.read_bytes()
        log(f"ended by {signal.Signals(signum).name} with status {status}; the file holds {stored!r}")
        check(status == 0, f"exit status {status}, not 0")
        check(stored == b"[INFORMATION]\nHiScore=0\n", f"the new best score 0 was lost: {stored!r}")


# A whole game of twelve balls, killed in the pause after the last one.
@case("best-in-last-pause", limit=90)
def case_best_in_last_pause(options):
    """A game killed (SIGKILL) in the two-second pause after its last ball keeps the new best
    score: the score is settled once the last ball is lost, and stored before the pause."""
    with Desktop(Path(options.work)) as desktop:
        settings = start_below_any_score(desktop, options)
        play_quick_game(desktop, load_parts(options.assets), last_returned=False)
        wait_until(lambda: sleeping(desktop.game), "the pause after the last ball",
                   interval=0.005)
        desktop.game.kill()
        status = wait_for_game_exit(desktop)
        stored = settings.read_bytes()
        log(f"killed in the last pause, status {status}; the file holds {stored!r}")
        check(stored == b"[INFORMATION]\nHiScore=0\n", f"the new best score 0 was lost: {stored!r}")


@case("signal-in-pause", limit=40)
def case_signal_in_pause(options):
    """A SIGTERM that comes while the game sleeps in its two-second pause ends it at once, with
    status 0, not when the pause is over."""
    parts = load_parts(options.assets)
    with Desktop(Path(options.work)) as desktop:
        desktop.start_game(options.picoran)
        desktop.wait_for_picture(desktop.expect_board(parts), "the board at rest")
        shortest_shot(desktop)
        wait_until(lambda: sleeping(desktop.game), "the pause after the lost ball",
                   interval=0.005)
        sent = time.monotonic()
        desktop.game.terminate()
        status = wait_for_game_exit(desktop)
        took = time.monotonic() - sent
        log(f"ended {took * 1000:.0f} ms after SIGTERM with status {status}")
        check(status == 0, f"exit status {status}, not 0")
        check(took < 0.5, f"took {took:.2f} s to end: the pause ran out first")
