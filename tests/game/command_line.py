#!/usr/bin/env python3
"""The real program answers its command line before the toolkit starts, without a display.

    command_line.py PATH_TO_PICORAN VERSION

Each case runs a copy of the program with no display and a platform plugin that does not
exist, so a toolkit started by mistake would abort; the help must name the settings file
this copy uses: beside it when its folder can be written, else in the user's configuration
folder.
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

USAGE = "Usage: picoran [--x11] [--help | --version]\n"


def run_bare(argv, cwd, env=None):
    """Runs the program with no display and no toolkit to fall back on."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
    environment["QT_QPA_PLATFORM"] = "no-such-platform"
    environment.update(env or {})
    return subprocess.run(argv, cwd=cwd, env=environment, capture_output=True, text=True, timeout=20)


def check_shared_and_deep(program, scratch):
    """A copy in a folder others can write keeps its best score in the configuration folder;
    one deeper than the system can name says so and does not start, rather than keep its
    best score in the folder it was started from."""
    problems = []
    shared = scratch / "shared"
    shared.mkdir()
    shutil.copy2(program, shared / "picoran")
    os.chmod(shared, 0o1777)
    config = scratch / "shared-config"
    result = run_bare([str(shared / "picoran"), "--help"], "/", {"XDG_CONFIG_HOME": str(config)})
    expected = f"Best score: {config}/picoran/picoran.ini\n"
    told = "\n  A folder others can write is not used for the best score:"
    if result.returncode != 0 or expected not in result.stdout or told not in result.stdout:
        problems.append(f"a copy in a folder others can write: status {result.returncode}, "
                        f"{result.stdout!r} lacks {expected!r} or {told!r}")
    # Each name is short, the whole path longer than the system's limit: made and entered one
    # step at a time, in a folder of its own that rm takes away whole.
    below = tempfile.mkdtemp(prefix="picoran-deep-")
    deep = os.open(below, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(25):
            os.mkdir("d" * 200, dir_fd=deep)
            inner = os.open("d" * 200, os.O_RDONLY | os.O_DIRECTORY, dir_fd=deep)
            os.close(deep)
            deep = inner
        with open(program, "rb") as source, \
                open(os.open("picoran", os.O_WRONLY | os.O_CREAT, 0o755, dir_fd=deep), "wb") as copy:
            shutil.copyfileobj(source, copy)
        where = f"/proc/self/fd/{deep}"
        helped = run_bare(["./picoran", "--help"], where)
        started = run_bare(["./picoran"], where)
        made = [name for name in os.listdir(deep) if name != "picoran"]
    finally:
        os.close(deep)
        subprocess.run(["rm", "-rf", below], check=False)
    expected = "Best score: none: the system does not say where this copy lies\n"
    if helped.returncode != 0 or expected not in helped.stdout:
        problems.append(f"--help of a copy deeper than the system can name: status "
                        f"{helped.returncode}, {helped.stdout!r} lacks {expected!r}")
    if started.returncode != 1 or "does not say where this copy lies" not in started.stderr:
        problems.append(f"a copy deeper than the system can name started: status "
                        f"{started.returncode}, {started.stderr!r}")
    made += [str(p) for p in scratch.rglob("*.ini")]
    if made:
        problems.append(f"settings files made: {made}")
    print(f"{'FAIL' if problems else 'ok'}: a copy in a folder others can write, and one "
          f"deeper than the system can name", *problems, sep="\n  ")
    return problems


def main():
    program, version = sys.argv[1], sys.argv[2]
    scratch = Path(tempfile.mkdtemp(prefix="picoran-command-line-"))
    os.chmod(scratch, 0o755)
    # The program's folder is closed to writing for whoever runs it: as root only another
    # user meets a closed folder.
    user = "nobody" if os.geteuid() == 0 else None
    try:
        writable = scratch / "own"
        closed = scratch / "installed"
        for folder in (writable, closed):
            folder.mkdir()
            shutil.copy2(program, folder / "picoran")
        os.chmod(closed, 0o555)
        # A link elsewhere to the writable copy: the settings file follows the real file.
        links = scratch / "links"
        links.mkdir()
        (links / "picoran").symlink_to(writable / "picoran")
        os.chmod(links, 0o555)
        config, home = scratch / "config", scratch / "home"
        # A folder whose name holds a line break: the help still names it in one line.
        broken = scratch / "line\nbreak"
        broken.mkdir()
        shutil.copy2(program, broken / "picoran")
        runner_home = (pwd.getpwnam(user) if user else pwd.getpwuid(os.getuid())).pw_dir

        cases = [
            # name, copy, environment, arguments, status, stdout, stderr
            ("version", writable, {}, ["--version"], 0, f"picoran {version}\n", ""),
            ("help beside the copy", writable, {}, ["--help"], 0,
             f"Best score: {writable}/picoran.ini\n", ""),
            ("help through a link", links, {}, ["--help"], 0,
             f"Best score: {writable}/picoran.ini\n", ""),
            ("help of an installed copy", closed, {"XDG_CONFIG_HOME": str(config)}, ["-h"], 0,
             f"Best score: {config}/picoran/picoran.ini\n", ""),
            ("help without XDG_CONFIG_HOME", closed, {"HOME": str(home)}, ["--help"], 0,
             f"Best score: {home}/.config/picoran/picoran.ini\n", ""),
            ("relative XDG_CONFIG_HOME is not used", closed,
             {"HOME": str(home), "XDG_CONFIG_HOME": "config"}, ["--help"], 0,
             f"Best score: {home}/.config/picoran/picoran.ini\n", ""),
            ("relative HOME gives way to the user database's", closed, {"HOME": "home"},
             ["--help"], 0, f"Best score: {runner_home}/.config/picoran/picoran.ini\n", ""),
            ("help of a copy in a folder with a line break", broken, {}, ["--help"], 0,
             f'Best score: "{scratch}/line\\nbreak/picoran.ini"\n', ""),
            ("unknown option", writable, {}, ["--fullscreen"], 2, None,
             f"picoran: unknown option '--fullscreen'\n{USAGE}"),
            ("the toolkit's own option", writable, {}, ["-display", ":0"], 2, None,
             f"picoran: unknown option '-display'\n{USAGE}"),
            ("argument", writable, {}, ["file"], 2, None,
             f"picoran: unexpected argument 'file'\n{USAGE}"),
            # --x11 only chooses the way to the display: the help still answers, and alone
            # the game starts, here to find no display.
            ("help after --x11", writable, {}, ["--help", "--x11"], 0,
             "      --x11      under Wayland, run through XWayland all the same\n", ""),
            ("--x11 starts the game", writable, {}, ["--x11"], 1, None,
             "picoran: no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"),
            ("--x11 without a Wayland session", writable, {"WAYLAND_DISPLAY": "wayland-none"},
             ["--x11"], 1, None,
             "picoran: needs an X display or XWayland, but DISPLAY is not set\n"),
            ("unknown option after --x11", writable, {}, ["--x11", "--fullscreen"], 2, None,
             f"picoran: unknown option '--fullscreen'\n{USAGE}"),
        ]
        failures = []
        for name, folder, env, arguments, status, out, err in cases:
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
            environment["QT_QPA_PLATFORM"] = "no-such-platform"
            environment.update(env)
            argv = [str(folder / "picoran"), *arguments]
            if user and folder is closed:
                account = pwd.getpwnam(user)
                argv = ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}",
                        "--clear-groups", *argv]
            result = subprocess.run(argv, env=environment, capture_output=True, text=True,
                                    timeout=20)
            problems = []
            if result.returncode != status:
                problems.append(f"status {result.returncode}, expected {status}")
            if out is None and result.stdout:
                problems.append(f"stdout {result.stdout!r}, expected nothing")
            if out is not None and (out not in result.stdout if arguments[0] in ("-h", "--help")
                                    else result.stdout != out):
                problems.append(f"stdout {result.stdout!r} lacks {out!r}")
            if result.stderr != err:
                problems.append(f"stderr {result.stderr!r}, expected {err!r}")
            print(f"{'FAIL' if problems else 'ok'}: {name}", *problems, sep="\n  ")
            failures += problems
        # Nothing was written anywhere: no settings file, no folder.
        made = [str(p) for p in scratch.rglob("*") if p.name in ("picoran.ini", "picoran")
                and p.parent not in (writable, closed, links, broken)]
        if made or (writable / "picoran.ini").exists():
            print(f"FAIL: the command line wrote {made}")
            failures.append("written")
        failures += check_shared_and_deep(program, scratch)
        with open("/dev/full", "w") as device:
            full = subprocess.run([str(writable / "picoran"), "--help"], stdout=device,
                                  stderr=subprocess.PIPE, text=True, timeout=20)
        if full.returncode != 1 or "cannot write" not in full.stderr:
            print(f"FAIL: --help to a full device: status {full.returncode}, {full.stderr!r}")
            failures.append("full")
        else:
            print("ok: --help to a full device fails with status 1")
        print("FAIL" if failures else "PASS")
        return 1 if failures else 0
    finally:
        for folder in (scratch / "installed", scratch / "links"):
            if folder.exists():
                os.chmod(folder, 0o755)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
