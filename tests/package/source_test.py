#!/usr/bin/env python3
"""The source package built in a clean Debian root, twice, and the two packages compared.

    source_test.py --source DIR --work DIR --build DIR [--package PACKAGE.deb]

The root is the package test's bare Debian root (chroot_test.py makes and caches it). apt-get
build-dep installs what debian/control asks for there, and nothing it merely recommends; then
an unprivileged user runs ./package.sh in two copies of the source, as a clone has it, in two
folders of different depth and under the umasks 0002 and 0022. Both builds must succeed, so
the build dependencies are complete, and make the same package, byte for byte. The package
built outside the root (--package) is compared too, and the answer logged: it may have been
built with the machine's packages of another day.

The test needs root, and says it skipped (status 77) without.
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import argparse  # noqa: E402
import hashlib  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

from chroot_test import Root, cannot_make_root  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "desktop"))
from desktop import CaseFailure, check, log  # noqa: E402

USER = "builder"
# Two folders of different names and depths, built under two umasks.
BUILDS = ((f"/home/{USER}/one/picoran", "0002"), ("/srv/elsewhere/two/src", "0022"))


def source_files(source):
    """The files of the source as a clone has them: those git tracks, as they are now, or
    every file outside the build folders where the source is no git checkout."""
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0:
        names = [n for n in listed.stdout.decode().split("\0") if n]
        return [n for n in names if os.path.lexists(source / n)]
    found = []
    for folder, dirs, names in os.walk(source):
        dirs[:] = [d for d in dirs if d != ".git" and not (folder == str(source) and
                                                              d.startswith("build"))]
        found += [os.path.relpath(os.path.join(folder, n), source) for n in names]
    return found


def copy_source(source, files, target, umask):
    """Copies the files as a clone made under the umask has them: its modes, not ours."""
    mask = int(umask, 8)
    target.mkdir(parents=True, exist_ok=True)
    os.chmod(target, 0o777 & ~mask)
    for name in files:
        path = target / name
        for folder in reversed(path.relative_to(target).parents):
            if not (target / folder).exists():
                (target / folder).mkdir()
                os.chmod(target / folder, 0o777 & ~mask)
        if os.path.islink(source / name):
            os.symlink(os.readlink(source / name), path)
            continue
        shutil.copyfile(source / name, path)
        executable = os.stat(source / name).st_mode & 0o100
        os.chmod(path, (0o777 if executable else 0o666) & ~mask)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def case(options):
    source = Path(options.source).resolve()
    files = source_files(source)
    check("debian/control" in files, f"{source} has no debian/control among its files")
    with Root(Path(options.build) / "package-cache", Path(options.work) / "chroot") as root:
        apt = ["apt-get", "-q", "-y", "--no-install-recommends",
               "-o", "DPkg::Options::=--force-unsafe-io"]
        quiet = {"DEBIAN_FRONTEND": "noninteractive"}
        root.chroot([*apt, "update"], env=quiet)
        root.chroot(["useradd", "--create-home", "--shell", "/bin/sh", USER])
        for folder, umask in BUILDS:
            copy_source(source, files, root.path / folder.lstrip("/"), umask)
            root.chroot(["chown", "-R", f"{USER}:{USER}", folder])
        started = time.monotonic()
        root.chroot([*apt, "build-dep", BUILDS[0][0]], env=quiet, timeout=1200)
        log(f"apt-get build-dep took {time.monotonic() - started:.0f} s")
        # Where the release has LayerShellQt for Qt 6, build-dep takes that alternative, and the
        # package has the native Wayland host.
        layer_shell = root.chroot(["dpkg-query", "-W", "-f=${Version}",
                                   "liblayershellqtinterface-dev"], check_status=False).stdout
        native = bool(re.match(r"([6-9]|\d\d)", layer_shell))
        log(f"liblayershellqtinterface-dev in the root: {layer_shell or 'none'}")
        packages = []
        for folder, umask in BUILDS:
            inside = root.path / folder.lstrip("/")
            started = time.monotonic()
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
            result = root.chroot(["sh", "-c", f'umask {umask} && cd "$0" && ./package.sh', folder],
                                 user=USER, env={"HOME": f"/home/{USER}",
                                                 "CMAKE_BUILD_PARALLEL_LEVEL": jobs},
                                 timeout=1200, check_status=False)
            if result.returncode != 0:
                raise CaseFailure(f"./package.sh in {folder} (umask {umask}) failed "
                                  f"({result.returncode}):\n{result.stdout[-4000:]}"
                                  f"{result.stderr[-4000:]}")
            built = sorted((inside / "build-package").glob("picoran_*.deb"))
            check(len(built) == 1, f"{folder}: the build made {[p.name for p in built]}")
            log(f"built in {folder}, umask {umask}, in {time.monotonic() - started:.0f} s: "
                f"{built[0].name} sha256 {digest(built[0])}")
            fields = {name: subprocess.run(["dpkg-deb", "-f", str(built[0]), name],
                                           capture_output=True, text=True).stdout.strip()
                      for name in ("Depends", "Recommends")}
            check(("liblayershellqtinterface6" in fields["Depends"]) == native
                  and (fields["Recommends"] == "qt6-wayland") == native,
                  f"{folder}: the package's Depends and Recommends do not follow the native "
                  f"Wayland host's being built ({native}): {fields}")
            kept = Path(options.work) / f"build-{len(packages) + 1}-{built[0].name}"
            shutil.copy2(built[0], kept)
            packages.append(kept)
    check(packages[0].read_bytes() == packages[1].read_bytes(),
          f"the two builds differ: {packages[0]} and {packages[1]} "
          f"(diffoscope shows where)")
    if options.package:
        same = Path(options.package).read_bytes() == packages[0].read_bytes()
        log(f"the package built outside the root, {options.package}, is "
            f"{'the same' if same else 'another'}: sha256 {digest(Path(options.package))}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--package")
    options = parser.parse_args()
    status = cannot_make_root("build the source package")
    if status is not None:
        return status
    work = Path(options.work)
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    started = time.monotonic()
    try:
        case(options)
    except CaseFailure as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    finally:
        log(f"the source package test took {time.monotonic() - started:.0f} s")
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
