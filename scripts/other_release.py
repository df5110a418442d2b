#!/usr/bin/env python3
"""Runs a command of the source tree on the other Debian release: Debian 13 on Debian 12, and
Debian 12 on Debian 13, in a root of that release kept in a cache folder.

    other_release.py --which
    other_release.py --cache DIR [--owner UID:GID] -- COMMAND [ARGUMENTS...]

--which prints the other release's suite (nothing on a system with none). The root is made
once with debootstrap from the machine's own package sources, read at run time, with their
suites changed to the other release's, and holds every package scripts/setup.sh names; it
lives in DIR/SUITE-ARCH/root-KEY, where KEY follows the sources and the package lists, so that a
change of either makes a new root (from the bare root kept beside it) and the old one goes; a
root older than a week is made again from the mirror, bare root and all.

The command runs as root with the root as the root of a mount namespace of its own
(pivot_root, so that the namespaces the desktop cases make and enter with nsenter stay inside
it), the machine's /dev, /proc, /sys and /tmp bound in, and the source tree at its own path.
The source tree's build folders (build, build-windows, build-fuzz) are those of
build-SUITE/ there, so that the two releases' builds never meet. With --owner, build-SUITE is
handed to that user afterwards. Needs root.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import argparse  # noqa: E402
import fcntl  # noqa: E402
import hashlib  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "package"))
from chroot_test import (CaseFailure, apt_sources, base_source, make_bare_root,  # noqa: E402
                         run, sources_text, use_machine_sources)

# Each release the game is tested on, and the one tested beside it.
OTHER = {"bookworm": "trixie", "trixie": "bookworm"}
BUILD_FOLDERS = ("build", "build-windows", "build-fuzz")
MAX_AGE = 7 * 86400  # seconds a root is used before it is made again from the mirror

# Runs in the new mount namespace: the root ($1) becomes /, with the machine's folders and the
# source tree ($2) bound in and the other release's build folders ($3) over the tree's.
ENTER = r"""
set -e
root=$1 tree=$2 builds=$3
shift 3
mount --rbind "$root" "$root"
for folder in dev proc sys tmp; do
    mkdir -p "$root/$folder"
    mount --rbind "/$folder" "$root/$folder"
    mount --make-rslave "$root/$folder"
done
mkdir -p "$root$tree"
mount --rbind "$tree" "$root$tree"
for folder in build build-windows build-fuzz; do
    mount --bind "$builds/$folder" "$root$tree/$folder"
done
cd "$root"
mkdir -p .old-root
pivot_root . .old-root
cd /
umount --lazy /.old-root
rmdir /.old-root
cd "$tree"
exec "$@"
"""


def codename():
    for line in Path("/etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        if key == "VERSION_CODENAME":
            return value.strip().strip('"')
    return ""


def codenames():
    """The code name of each suite apt has fetched (stable-updates: bookworm-updates, say),
    from the Release files it keeps, so that sources naming a suite by its class count too."""
    found = {}
    for path in Path("/var/lib/apt/lists").glob("*Release"):
        fields = {}
        for line in path.read_text(errors="replace").splitlines():
            key, _, value = line.partition(": ")
            if key in ("Suite", "Codename") and key not in fields:
                fields[key] = value.strip()
        if "Suite" in fields and "Codename" in fields:
            found[fields["Suite"]] = fields["Codename"]
    return found


def other_sources(release, other):
    """The machine's sources of its own release (the release itself and its -updates and
    -security suites), with the other release's suites instead; other sources are left out."""
    known = codenames()

    def moved(suite):
        suite = known.get(suite, suite)
        if suite == release or suite.startswith(release + "-"):
            return other + suite[len(release):]
        return None
    sources = []
    for source in apt_sources():
        suites = [moved(s) for s in source["suites"]]
        if suites and all(suites):
            sources.append(dict(source, suites=suites))
    return sources


def package_lists(release):
    """The packages setup.sh names for the release, as the shell prints its lists."""
    names = ("RUN", "TEST", "DESKTOPS", "PACKAGE", "WINDOWS", "WINDOWS_TEST", "LAYER_SHELL",
             "VIRTUAL_POINTER")
    script = "source scripts/setup.sh\n" + "".join(
        f'echo "{n}: ${{PICORAN_{n}_PACKAGES[*]}}"\n' for n in names)
    return subprocess.run(["bash", "-c", script], cwd=SOURCE, capture_output=True, text=True,
                          env=dict(os.environ, PICORAN_RELEASE=release), check=True).stdout


# What test.sh and build-windows.sh install, with their options, through setup.sh's own code.
INSTALL = r"""
set -e
source scripts/setup.sh
picoran_install_packages "${PICORAN_RUN_PACKAGES[@]}" "${PICORAN_TEST_PACKAGES[@]}" \
                         "${PICORAN_DESKTOPS_PACKAGES[@]}" "${PICORAN_PACKAGE_PACKAGES[@]}"
picoran_install_packages --no-install-recommends "${PICORAN_WINDOWS_PACKAGES[@]}" \
                         "${PICORAN_WINDOWS_TEST_PACKAGES[@]}" "${PICORAN_TEST_PACKAGES[@]}"
apt-get clean
"""


def inside(root, builds, argv, env=None):
    """The command line that runs argv as root in root, at the source tree."""
    environment = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                   "HOME": "/root", "LANG": "C.UTF-8", "TERM": os.environ.get("TERM", "dumb"),
                   **(env or {})}
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", ENTER, "enter",
            str(root), str(SOURCE), str(builds), "env", "-i",
            *[f"{k}={v}" for k, v in environment.items()], *argv]


def log(text):
    print(f"other_release.py: {text}", flush=True)


def in_use(root):
    """A shared lock on root, held while a command works in it, so that no other run removes
    it meanwhile; taken while the cache's own lock is held."""
    used = open(f"{root}.lock", "w")
    fcntl.flock(used, fcntl.LOCK_SH)
    return used


def prepare(cache, release, other, builds):
    """The root of the other release for today's sources and package lists, made if needed,
    and the lock that keeps it."""
    sources = other_sources(release, other)
    mirror, suite, keyring = base_source(sources)
    arch = run(["dpkg", "--print-architecture"]).strip()
    folder = cache / f"{suite}-{arch}"
    folder.mkdir(parents=True, exist_ok=True)
    key = hashlib.sha256((sources_text(sources) + package_lists(other)).encode()).hexdigest()[:12]
    root = folder / f"root-{key}"
    # Two runs at once share the cache: the second waits for the first to make the root.
    with open(folder / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = root / "etc/picoran-root-made"
        tarball = folder / "minbase.tar"
        if root.is_dir() and stamp.exists():
            age = time.time() - stamp.stat().st_mtime
            if age < MAX_AGE:
                log(f"{suite}: the root {root} is there, made {age / 86400:.1f} days ago")
                return root, in_use(root)
            # The release has moved on since: its point releases and security updates too
            # are what the tests are to meet.
            log(f"{suite}: the root {root} is older than {MAX_AGE / 86400:.0f} days")
            tarball.unlink(missing_ok=True)
        started = time.monotonic()
        if not tarball.exists():
            make_bare_root(suite, mirror, keyring, arch, tarball, folder / "fresh-root")
        partial = folder / "partial-root"
        if partial.exists():
            shutil.rmtree(partial)
        partial.mkdir()
        run(["tar", "--numeric-owner", "-xpf", str(tarball), "-C", str(partial)])
        use_machine_sources(partial, sources)
        log(f"{suite}: installing the packages of scripts/setup.sh into a new root")
        status = subprocess.run(inside(partial, builds, ["bash", "-c", INSTALL],
                                       {"DEBIAN_FRONTEND": "noninteractive"})).returncode
        if status != 0:
            raise SystemExit(f"other_release.py: installing into the {suite} root failed "
                             f"({status}); the root is left in {partial}")
        (partial / stamp.relative_to(root)).touch()
        for old in folder.glob("root-*"):
            # The roots' lock files match too; each goes with its root.
            if not old.is_dir():
                continue
            # A root another run still works in stays until a later run finds it free.
            with open(f"{old}.lock", "w") as used:
                try:
                    fcntl.flock(used, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    log(f"{suite}: {old} is in use; it stays for now")
                    continue
                shutil.rmtree(old)
                Path(f"{old}.lock").unlink()
        partial.rename(root)
        log(f"{suite}: the root {root} made in {time.monotonic() - started:.0f} s")
        return root, in_use(root)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--which", action="store_true", help="print the other release's suite")
    parser.add_argument("--cache", type=Path)
    parser.add_argument("--owner", help="UID:GID to hand the build folders to afterwards")
    parser.add_argument("command", nargs="*")
    options = parser.parse_args(argv)
    release = codename()
    other = OTHER.get(release, "")
    if options.which:
        print(other)
        return 0
    if not other:
        log(f"no other Debian release is known beside {release or 'this system'}")
        return 1
    if not options.cache or not options.command:
        parser.error("--cache and a command are needed")
    if os.geteuid() != 0:
        log("the other release's root needs root (mounts and debootstrap)")
        return 1
    missing = [t for t in ("debootstrap", "unshare", "pivot_root") if shutil.which(t) is None]
    if missing:
        log(f"not installed: {' '.join(missing)}")
        return 1
    builds = SOURCE / f"build-{other}"
    # The tree's build folders are where the root's are bound.
    made = [folder for folder in (builds, *(SOURCE / n for n in BUILD_FOLDERS))
            if not folder.exists()]
    for name in BUILD_FOLDERS:
        (builds / name).mkdir(parents=True, exist_ok=True)
        (SOURCE / name).mkdir(exist_ok=True)
    try:
        try:
            root, used = prepare(options.cache.resolve(), release, other, builds)
        except CaseFailure as failure:
            log(f"no {other} root: {failure}")
            return 1
        passed = {k: os.environ[k] for k in ("CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL")
                  if os.environ.get(k)}
        log(f"{other}: {' '.join(options.command)}")
        with used:
            return subprocess.run(inside(root, builds, options.command,
                                         {"PICORAN_OTHER_RELEASE": "0", **passed})).returncode
    finally:
        if options.owner:
            uid, gid = (int(n) for n in options.owner.split(":"))
            if (uid, gid) != (0, 0):
                for folder in made:
                    os.lchown(folder, uid, gid)
                for folder, dirs, files in os.walk(builds):
                    for name in [folder, *(os.path.join(folder, n) for n in dirs + files)]:
                        os.lchown(name, uid, gid)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
