"""The desktop cases: each registered with @case, and run by name under its time limit.

cases.py runs one by name and lists them for CMake.
"""

import argparse
import shutil
import signal

from checks import SKIPPED, CaseFailure, CaseSkipped, OutOfTime, _waiting_for


class Case:
    """A registered case: its function, the arguments it takes, its time limit and labels."""

    def __init__(self, name, function, limit, labels, disabled, arguments):
        self.name, self.function, self.limit = name, function, limit
        self.labels, self.disabled, self.arguments = labels, disabled, arguments

    def __call__(self, options):
        return self.function(options, **self.arguments)


CASES = {}


def case(name, limit=40, labels=("desktop",), disabled=None, **arguments):
    """Registers the decorated function as the case name, called with the options and the
    given arguments; a function may be registered under several names with other arguments.

    limit bounds the whole case in seconds; labels are its ctest labels; disabled, a reason,
    keeps ctest from running it.
    """
    def register(function):
        if name in CASES:
            raise ValueError(f"two cases are named {name}")
        CASES[name] = Case(name, function, limit, tuple(labels), disabled, arguments)
        return function
    return register


TOOLS = ("Xvfb", "openbox", "tint2", "xdotool", "xprop", "xwininfo", "xev", "import",
         "xsetroot", "setpriv")


def run_case(case, argv):
    """Runs a case (a registered one, or any function of the options) under its time limit
    and turns failures into an exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--picoran", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--limit", type=float, default=getattr(case, "limit", 60))
    parser.add_argument("--build", help="the build folder, for the installation case")
    parser.add_argument("--cmake", default="cmake")
    options = parser.parse_args(argv)

    def out_of_time(signum, frame):
        waiting = f" waiting for {_waiting_for[-1]}" if _waiting_for else ""
        raise OutOfTime(f"the case ran out of its {options.limit:g} s{waiting}")
    def stopped(signum, frame):
        raise CaseFailure(f"stopped by signal {signum}")
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"FAIL: not installed: {' '.join(missing)}", flush=True)
        return 1
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    signal.setitimer(signal.ITIMER_REAL, options.limit)
    try:
        case(options)
    except CaseFailure as failure:
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(f"FAIL: {failure}", flush=True)
        print(f"the log of every process of the case is in {options.work}", flush=True)
        return 1
    except CaseSkipped as reason:
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(f"SKIP: {reason}", flush=True)
        return SKIPPED
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    print("PASS", flush=True)
    return 0
