"""What a desktop case says: its checks, its waits and its log.

A failed check raises CaseFailure, which the case runner turns into the case's failure; a wait
without a timeout is bounded only by the case's own time limit, and says what it waited for
when that runs out.
"""

import time


class CaseFailure(Exception):
    """A check of a desktop case did not hold."""


class OutOfTime(CaseFailure):
    """The case's own time limit ran out: a look that may fail and be tried again must let
    this one through, or the case goes on with no limit left."""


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


class Problems:
    """A case's checks that let it go on to see everything, failing it at the end with all the
    problems found; the screen and the game's output at the end are kept when there were any."""

    def __init__(self):
        self.found = []

    def expect(self, condition, message):
        if not condition:
            self.found.append(message)
            log(f"problem: {message.splitlines()[0]}")

    def keep_screen(self, box):
        """Keeps the screen as failure.png and shows what the game wrote, if a check failed."""
        if self.found:
            box.report_failure()

    def check(self):
        check(not self.found, "\n".join(self.found))

