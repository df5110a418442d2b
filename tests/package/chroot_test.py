#!/usr/bin/env python3
"""The Debian package installed into a clean Debian root, and the game played from it.

    PICORAN_PACKAGE=PACKAGE.deb chroot_test.py --picoran PATH --assets DIR --work DIR
                                               --build DIR [--limit SECONDS]

The root holds Debian's minimal base and nothing else: no font, no Qt. apt-get installs the
package there with its dependencies alone (no recommended packages), and an unprivileged user
plays the installed game on an Xvfb of the harness's, started outside the root: the game
reaches it through the X socket folder, bound into the root. The menu's Japanese items must
show as glyphs, compared with the empty boxes the same menu shows with the Latin fonts alone;
the best score must land in the user's ~/.config/picoran/picoran.ini; removing the package
must leave nothing but that file.

The options are the desktop cases' (the game played is the package's, not --picoran's).
The package source is the machine's own apt configuration, read at run time. The bare root is
made once with debootstrap and kept in the cache folder as a tarball, beside apt's package
lists and downloaded packages, in BUILD/package-cache, so that a second run downloads
nothing new. The test needs root, and says it skipped (status 77) without.

Mounts (/proc, /dev, the X socket folder, the apt caches) are made in a mount namespace of
the test's own, held by one process: they never show outside it, go when it ends even if the
test is killed, and are unmounted by the test's cleanup before that.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import ctypes  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import shlex  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "desktop"))
from desktop import (CaseFailure, Desktop, check, load_parts, log, run_case,  # noqa: E402
                     wait_until)
from board_cases import end_game, handle, play_quick_game  # noqa: E402

SKIPPED = 77
USER = "player"
HOME = f"/home/{USER}"
SETTINGS = f"{HOME}/.config/picoran/picoran.ini"
FONT_HINT = "fonts-ipafont-gothic and fonts-ipafont-mincho"
# Paths of the root that the package, apt or the mounts touch, left out of its file lists.
NOT_LISTED = ("proc", "dev", "sys", "tmp", "run", "var/cache", "var/lib/apt", "var/log")


def run(argv, timeout=600, **options):
    """Runs a command of the test; fails the test with its output if it fails."""
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **options)
    if result.returncode != 0:
        raise CaseFailure(f"{shlex.join(argv)} failed ({result.returncode}):\n"
                          f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
    return result.stdout


# ---------------------------------------------------------------------------------------------
# The machine's package source
# ---------------------------------------------------------------------------------------------

def apt_sources():
    """The machine's enabled binary package sources: dicts of uris, suites, components and
    signed_by, from sources.list and sources.list.d/*.list and *.sources."""
    folder = Path("/etc/apt")
    sources = []
    one_line = [folder / "sources.list", *sorted((folder / "sources.list.d").glob("*.list"))]
    for path in one_line:
        if not path.is_file():
            continue
        for line in path.read_text().splitlines():
            words = line.split("#", 1)[0].split()
            if len(words) < 3 or words[0] != "deb":
                continue
            options = {}
            if words[1].startswith("["):
                end = next(i for i, w in enumerate(words) if w.endswith("]"))
                for option in " ".join(words[1:end + 1]).strip("[]").split():
                    key, _, value = option.partition("=")
                    options[key] = value
                words = [words[0], *words[end + 1:]]
            sources.append({"uris": [words[1]], "suites": [words[2]], "components": words[3:],
                            "signed_by": options.get("signed-by")})
    for path in sorted((folder / "sources.list.d").glob("*.sources")):
        for stanza in re.split(r"\n\s*\n", path.read_text()):
            fields = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line or line[0].isspace():
                    continue
                key, _, value = line.partition(":")
                fields[key.strip().lower()] = value.strip()
            if "deb" not in fields.get("types", "").split():
                continue
            if fields.get("enabled", "yes").lower() == "no":
                continue
            sources.append({"uris": fields.get("uris", "").split(),
                            "suites": fields.get("suites", "").split(),
                            "components": fields.get("components", "").split(),
                            "signed_by": fields.get("signed-by")})
    return [s for s in sources if s["uris"] and s["suites"]]


def base_source(sources):
    """The mirror and suite to make the root from: the first source of a release's own suite
    (one without -updates or -security) that has its main component."""
    for source in sources:
        for suite in source["suites"]:
            if "-" not in suite and "/" not in suite and "main" in source["components"]:
                return source["uris"][0], suite, source["signed_by"]
    raise CaseFailure(f"no release suite with main in the machine's apt sources: {sources}")


def sources_text(sources):
    """The sources in deb822 form, for the root's apt."""
    stanzas = []
    for source in sources:
        lines = ["Types: deb", f"URIs: {' '.join(source['uris'])}",
                 f"Suites: {' '.join(source['suites'])}",
                 f"Components: {' '.join(source['components'])}"]
        if source["signed_by"]:
            lines.append(f"Signed-By: {source['signed_by']}")
        stanzas.append("\n".join(lines) + "\n")
    return "\n".join(stanzas)


def acquire_settings():
    """The machine's own Acquire:: settings of apt (proxies, index checks), for the root's."""
    dump = run(["apt-config", "dump", "Acquire"])
    return "".join(line + "\n" for line in dump.splitlines() if line.startswith("Acquire::"))


def make_bare_root(suite, mirror, keyring, arch, tarball, fresh):
    """Debian's minimal base of suite, made with debootstrap in the folder fresh and kept as
    tarball."""
    log(f"making the bare root: debootstrap {suite} from {mirror}")
    started = time.monotonic()
    if fresh.exists():
        shutil.rmtree(fresh)
    argv = ["debootstrap", "--variant=minbase", f"--arch={arch}"]
    if keyring:
        argv.append(f"--keyring={keyring}")
    run([*argv, suite, str(fresh), mirror], timeout=900)
    partial = tarball.with_suffix(".partial")
    run(["tar", "--numeric-owner", "-cpf", str(partial), "-C", str(fresh), "."])
    partial.rename(tarball)
    shutil.rmtree(fresh)
    log(f"bare root made in {time.monotonic() - started:.0f} s, kept as {tarball}")


def use_machine_sources(root, sources):
    """The given package sources and the machine's ways of reaching them, and nothing else,
    for the apt of the root at the path root."""
    apt = root / "etc/apt"
    (apt / "sources.list").unlink(missing_ok=True)
    (apt / "sources.list.d/machine.sources").write_text(sources_text(sources))
    (apt / "apt.conf.d/00machine-acquire").write_text(acquire_settings())
    for source in sources:
        keyring = source["signed_by"]
        if keyring and keyring.startswith("/") and not (root / keyring[1:]).exists():
            (root / keyring[1:]).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(keyring, root / keyring[1:])
    for name in ("resolv.conf", "hosts"):
        if Path("/etc", name).exists():
            # A link in the root would lead the copy out of it: the file replaces it.
            (root / "etc" / name).unlink(missing_ok=True)
            shutil.copy2(Path("/etc", name), root / "etc" / name)


# ---------------------------------------------------------------------------------------------
# The root and its mounts
# ---------------------------------------------------------------------------------------------

def _die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: the namespace goes with the test


class Root:
    """A clean Debian root in work/root, unpacked from the cached bare root, with its mounts
    in a private mount namespace."""

    def __init__(self, cache, work):
        self.cache, self.work = Path(cache).resolve(), Path(work).resolve()
        self.path = self.work / "root"
        self.holder = None
        self.mounts = []

    def __enter__(self):
        try:
            self._unpack()
            self._enter_namespace()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _unpack(self):
        sources = apt_sources()
        mirror, suite, keyring = base_source(sources)
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.cache.mkdir(parents=True, exist_ok=True)
        tarball = self.cache / f"{suite}-{arch}-minbase.tar"
        if self.path.exists():
            shutil.rmtree(self.path)
        if not tarball.exists():
            make_bare_root(suite, mirror, keyring, arch, tarball, self.work / "fresh-root")
        started = time.monotonic()
        self.path.mkdir(parents=True)
        run(["tar", "--numeric-owner", "-xpf", str(tarball), "-C", str(self.path)])
        log(f"bare root unpacked in {time.monotonic() - started:.1f} s")
        use_machine_sources(self.path, sources)

    def _enter_namespace(self):
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sleep", "infinity"],
            preexec_fn=_die_with_parent)
        # The namespace is there once the holder runs sleep rather than unshare.
        wait_until(lambda: Path(f"/proc/{self.holder.pid}/comm").read_text().strip() == "sleep",
                   "the mount namespace", timeout=5)
        lists, archives = self.cache / "apt-lists", self.cache / "apt-archives"
        for folder in (lists / "partial", archives / "partial"):
            folder.mkdir(parents=True, exist_ok=True)
        self.mount(["-t", "proc", "proc"], "proc")
        self.mount(["--rbind", "/dev"], "dev")
        self.mount(["--bind", "/tmp/.X11-unix"], "tmp/.X11-unix")
        self.mount(["--bind", str(lists)], "var/lib/apt/lists")
        self.mount(["--bind", str(archives)], "var/cache/apt/archives")

    def enter(self):
        """The command prefix that runs a program in the root's mount namespace."""
        return ["nsenter", f"--target={self.holder.pid}", "--mount", "--"]

    def mount(self, options, target):
        folder = self.path / target
        folder.mkdir(parents=True, exist_ok=True)
        source = options.pop()
        run([*self.enter(), "mount", *options, source, str(folder)])
        self.mounts.append(folder)

    def chroot(self, argv, user=None, env=None, timeout=600, check_status=True):
        """Runs argv in the root, as root or as user, with only the given environment."""
        environment = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                       "LANG=C.UTF-8"]
        environment += [f"{k}={v}" for k, v in (env or {}).items()]
        as_user = [f"--userspec={user}:{user}"] if user else []
        command = [*self.enter(), "chroot", *as_user, str(self.path), "/usr/bin/env", "-i",
                   *environment, *argv]
        if check_status:
            return run(command, timeout=timeout)
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout)

    def close(self):
        if self.holder is not None:
            for folder in reversed(self.mounts):
                subprocess.run([*self.enter(), "umount", "--recursive", "--lazy", str(folder)],
                               capture_output=True, timeout=60)
            self.mounts.clear()
            self.holder.kill()
            self.holder.wait()
            self.holder = None
        # Outside the namespace nothing is mounted here, so nothing of the machine's can go.
        if self.path.exists():
            shutil.rmtree(self.path, ignore_errors=True)

    def files(self):
        """Every file, link and folder of the root, relative, outside the mounted and
        busy places."""
        found = set()
        for folder, dirs, names in os.walk(self.path):
            relative = os.path.relpath(folder, self.path)
            if relative == ".":
                dirs[:] = [d for d in dirs if d not in {p.split("/")[0] for p in NOT_LISTED
                                                        if "/" not in p}]
            for name in dirs + names:
                path = os.path.normpath(os.path.join(relative, name))
                if any(path == p or path.startswith(p + "/") for p in NOT_LISTED):
                    continue
                found.add(path)
        return found


# ---------------------------------------------------------------------------------------------
# The test
# ---------------------------------------------------------------------------------------------

def install(root, deb):
    """Installs the package with apt-get, from its dependencies alone."""
    installed = root.chroot(["dpkg-query", "-W", "-f", "${Package}\n"]).split()
    fonts_or_qt = [p for p in installed if p.startswith(("fonts-", "libqt6", "fontconfig"))]
    check(not fonts_or_qt, f"the bare root already has {fonts_or_qt}")
    shutil.copy2(deb, root.path / "tmp" / Path(deb).name)
    # A root thrown away after the test needs none of dpkg's syncing to disk.
    apt = ["apt-get", "-q", "-y", "-o", "APT::Install-Recommends=false",
           "-o", "DPkg::Options::=--force-unsafe-io"]
    started = time.monotonic()
    root.chroot([*apt, "update"])
    log(f"apt-get update took {time.monotonic() - started:.0f} s")
    started = time.monotonic()
    root.chroot([*apt, "install", f"/tmp/{Path(deb).name}"],
                env={"DEBIAN_FRONTEND": "noninteractive"})
    log(f"apt-get install took {time.monotonic() - started:.0f} s")


def desktop_command(root):
    """The installed menu entry's command, found on the PATH every user of the root gets."""
    entry = root.path / "usr/share/applications/io.github.picoran.Picoran.desktop"
    exec_line = next(line[5:] for line in entry.read_text().splitlines()
                     if line.startswith("Exec="))
    command = [w for w in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", w)]
    login = (root.path / "etc/login.defs").read_text()
    path = re.search(r"^ENV_PATH\s+PATH=(\S+)", login, re.M).group(1)
    found = [f"{folder}/{command[0]}" for folder in path.split(":")
             if (root.path / folder.lstrip("/") / command[0]).is_file()]
    check(found == ["/usr/games/picoran"],
          f"the menu entry's {command[0]} is found on the user PATH {path} as {found}")
    return command, path


def game_argv(root, desktop, command, path, env=None):
    """The command that starts the installed game in the root as the user, on the desktop."""
    environment = {"HOME": HOME, "USER": USER, "LOGNAME": USER, "PATH": path,
                   "LANG": "C.UTF-8", "DISPLAY": desktop.display, **(env or {})}
    return [*root.enter(), "chroot", f"--userspec={USER}:{USER}", str(root.path),
            "/usr/bin/env", "-i", *[f"{k}={v}" for k, v in environment.items()], *command]


def open_menu(desktop, before):
    """Opens the pop-up menu with a right-click on the launcher; its window's facts."""
    desktop.click(*handle(desktop), button=3)

    def menu():
        new = [w for w in desktop.top_level_windows()
               if w["id"] not in before and w["width"] > 20 and w["height"] > 20]
        return new[0] if new else None
    popup = wait_until(menu, "the pop-up menu", timeout=5)
    time.sleep(0.3)  # the menu draws its items once it is mapped
    return popup


def text_cells(shot, popup):
    """The menu's items as rows of cells, each cell the picture of a run of inked columns.

    Ink is a pixel darker than the separators' light grey; a row is a band of rows with ink
    that holds text, and a cell counts, only if some pixel of it is nearly black, as text is
    and the separators and the grey submenu arrow are not. How high a band is says nothing:
    the empty box drawn for a missing glyph is 9 pixels high on Debian 12, 4 on Debian 13.
    """
    def ink(x, y):
        return max(shot.pixel(x, y)) < 180
    def black(pixel):
        return sum(pixel) < 200
    left, right = popup["x"] + 3, popup["x"] + popup["width"] - 3
    bands, start = [], None
    for y in range(popup["y"] + 3, popup["y"] + popup["height"] - 2):
        inked = any(ink(x, y) for x in range(left, right))
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            if any(black(shot.pixel(x, row)) for row in range(start, y) for x in range(left, right)):
                bands.append((start, y))
            start = None
    rows = []
    for top, bottom in bands:
        runs, current = [], []
        for x in range(left, right):
            if any(ink(x, y) for y in range(top, bottom)):
                current.append(x)
            elif current:
                runs.append(current)
                current = []
        if current:
            runs.append(current)
        cells = [tuple(tuple(shot.pixel(x, y) for x in columns) for y in range(top, bottom))
                 for columns in runs]
        rows.append([c for c in cells if any(black(p) for line in c for p in line)])
    return rows


def show_menu(root, desktop, parts, command, path, name, env=None):
    """Starts the installed game and opens its menu; the cells of the menu's items."""
    desktop.start_game(None, argv=game_argv(root, desktop, command, path, env), folder=desktop.folder)
    desktop.wait_for_picture(desktop.expect_board(parts), f"the installed game ({name})",
                             timeout=20)
    before = {w["id"] for w in desktop.top_level_windows()}
    popup = open_menu(desktop, before)
    shot = desktop.screenshot(keep=f"menu-{name}")
    desktop.key("Escape")
    return text_cells(shot, popup)


def distinct_glyphs(cells):
    """How many different pictures the cells of each row show."""
    return [len(set(row)) for row in cells]


def case(options):
    deb = Path(os.environ.get("PICORAN_PACKAGE", ""))
    check(deb.is_file(), f"no package at PICORAN_PACKAGE={deb}")
    parts = load_parts(options.assets)
    with Root(Path(options.build) / "package-cache", Path(options.work) / "chroot") as root:
        install(root, deb)
        listed = set(root.chroot(["dpkg-query", "-L", "picoran"]).split("\n")) - {"", "/."}
        root.chroot(["useradd", "--create-home", "--shell", "/bin/sh", USER])
        check(root.chroot(["test", "-w", "/usr/games"], user=USER, check_status=False)
              .returncode != 0, "the user can write to /usr/games")
        version = root.chroot(["/usr/games/picoran", "--version"], user=USER, env={"HOME": HOME})
        packaged = run(["dpkg-deb", "--field", str(deb), "Version"]).strip()
        check(version == f"picoran {packaged}\n", f"--version printed {version!r}, not {packaged}")
        help_text = root.chroot(["/usr/games/picoran", "--help"], user=USER, env={"HOME": HOME})
        check(f"Best score: {SETTINGS}\n" in help_text, f"--help names another file:\n{help_text}")
        command, path = desktop_command(root)
        # A stored best score of -1, which the first game's 0 beats.
        root.chroot(["sh", "-c", 'mkdir -p "${0%/*}" && printf "[INFORMATION]\\nHiScore=-1\\n" > "$0"',
                     SETTINGS], user=USER, env={"HOME": HOME})
        untouched = root.files()

        # A font configuration with the Latin fonts alone: the menu's items as empty boxes.
        latin = root.path / "tmp/latin-fonts.conf"
        latin.write_text('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                         "<fontconfig><dir>/usr/share/fonts/truetype/liberation</dir>"
                         "<cachedir>/tmp/latin-fonts-cache</cachedir></fontconfig>\n")
        with Desktop(Path(options.work) / "desktop") as desktop:
            boxes = show_menu(root, desktop, parts, command, path, "latin-fonts",
                                    {"FONTCONFIG_FILE": "/tmp/latin-fonts.conf"})
            game_log = desktop.game.log
            wait_until(lambda: FONT_HINT in game_log.read_text(),
                       "the game to name the font packages on stderr", timeout=10)
            end_game(desktop)
            said = game_log.read_text().count(FONT_HINT)
            check(said == 1, f"the game named the font packages {said} times")
            log(f"latin fonts alone: {distinct_glyphs(boxes)} different cells per item")
            check(len(boxes) == 3 and all(n == 1 for n in distinct_glyphs(boxes)),
                  "the menu with the Latin fonts alone does not show rows of equal boxes: "
                  f"{distinct_glyphs(boxes)} different cells per item")

            # The installed fonts: every item shows as many different glyphs as characters
            # differ in its text (ハイスコア 5, バージョン情報 7, 終了 2), more than a row of boxes.
            glyphs = show_menu(root, desktop, parts, command, path, "installed-fonts")
            game_log = desktop.game.log
            counts = distinct_glyphs(glyphs)
            log(f"installed fonts: {counts} different cells per item")
            check(len(glyphs) == 3 and all(n >= 2 for n in counts),
                  f"the menu's Japanese items do not render as glyphs: {counts} different "
                  "cells per item")
            check(glyphs != boxes, "the menu looks the same with the Japanese fonts")

            # A whole game; its score goes to the user's configuration folder.
            play_quick_game(desktop, parts)
            message = wait_until(lambda: [w for w in desktop.game_windows()
                                          if w["mapped"] and w["width"] > 50
                                          and w["name"] not in ("", "Form1")],
                                 "the score message", timeout=8)[0]
            desktop.screenshot(keep="score")
            desktop.xdotool("windowactivate", "--sync", message["id"])
            desktop.key("Return")
            settings = root.path / SETTINGS.lstrip("/")
            wait_until(lambda: settings.read_text() == "[INFORMATION]\nHiScore=0\n",
                       f"the best score 0 in {SETTINGS}", timeout=5)
            end_game(desktop)
            check(FONT_HINT not in game_log.read_text(),
                  "the game named the font packages although the fonts are installed")
            # Besides the toolkit's caches, the game wrote nothing but its settings file.
            written = sorted(p for p in root.files() - untouched
                             if not p.startswith(f"home/{USER}/.cache/"))
            check(not written, f"the game wrote more than its settings file: {written}")

        # Removing the package takes all of its files, and only those.
        before = root.files()
        root.chroot(["apt-get", "-q", "-y", "remove", "picoran"],
                    env={"DEBIAN_FRONTEND": "noninteractive"})
        after = root.files()
        status = root.chroot(["dpkg-query", "-W", "-f", "${db:Status-Status}", "picoran"],
                             check_status=False)
        check(status.returncode != 0 or status.stdout in ("not-installed", "config-files"),
              f"dpkg still has picoran: {status.stdout}")
        owned = {p.lstrip("/") for p in listed}
        gone = before - after
        unexpected = sorted(p for p in gone if p not in owned
                            and not p.startswith("var/lib/dpkg/info/picoran."))
        check(not unexpected, f"removing the package took files not its own: {unexpected[:10]}")
        kept = sorted(p for p in owned & after
                      if not (root.path / p).is_dir() or (root.path / p).is_symlink())
        check(not kept, f"files of the package left after its removal: {kept}")
        left = sorted(p for p in after if "picoran" in p.lower())
        settings_folder = str(Path(SETTINGS).parent).lstrip("/")
        check(left == [settings_folder, SETTINGS.lstrip("/")],
              f"left after the removal: {left}")
        log(f"removal left {left}")


def cannot_make_root(purpose):
    """None where a root can be made; elsewhere the status a test then ends with, once it has
    said why."""
    if os.geteuid() != 0:
        print(f"SKIP: a chroot needs root; run the tests as root to {purpose}")
        return SKIPPED
    missing = [t for t in ("debootstrap", "unshare", "nsenter", "chroot")
               if shutil.which(t) is None]
    if missing:
        print(f"FAIL: not installed: {' '.join(missing)}", flush=True)
        return 1
    return None


def main():
    status = cannot_make_root("install the package")
    if status is not None:
        return status
    started = time.monotonic()
    try:
        return run_case(case, sys.argv[1:])
    finally:
        log(f"the package test took {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    sys.exit(main())
