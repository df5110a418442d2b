"""The processes of a desktop case, each ended by its id when the case ends, dying with the
harness if the harness is killed, and writing its output to a log in the case's folder; and the
files a process opens, watched with inotify.
"""

import ctypes
import os
import signal
import struct
import subprocess
from pathlib import Path

from checks import CaseFailure, check


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Children get SIGTERM when the harness goes, even when ctest kills it on a timeout.
    # Looked up once beforehand: between fork and exec a child may not load anything, as
    # another thread of the harness may have held the loader's lock at the fork.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)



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



def quoted(process):
    """What a process wrote to its log, each line set off, for a failure's message."""
    text = process.log.read_text(errors="replace").strip() if process.log.exists() else ""
    return "\n".join("  | " + line for line in text.splitlines()) or "  (nothing)"


def show_log(process, who):
    """Prints what a process wrote, so that a failure names its cause."""
    status = process.poll()
    ended = "still running" if status is None else f"ended with status {status}"
    print(f"{who} ({ended}) wrote to {process.log}:\n{quoted(process)}", flush=True)

