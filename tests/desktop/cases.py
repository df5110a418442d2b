#!/usr/bin/env python3
"""Runs one desktop case by name, or lists them all for CMake.

    cases.py CASE --picoran PATH --assets DIR --work DIR [--limit SECONDS] [--build DIR]
    cases.py --list

The list has one line a case, its fields apart by "|": the name, the time limit in seconds,
the ctest labels (apart by ","), and the reason the case is disabled, if it is.

The cases live in the modules of CASE_MODULES, each function marked with @desktop.case; a new
group of cases (say, another window manager's) is a new module named there.
"""

import importlib
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

from desktop import CASES, run_case  # noqa: E402

CASE_MODULES = ("board_cases", "reliability_cases", "each_desktop_cases", "session_cases",
                "xwayland_input_cases", "native_wayland_cases")

for module in CASE_MODULES:
    importlib.import_module(module)


def listing():
    return "".join(f"{c.name}|{c.limit:g}|{','.join(c.labels)}|{c.disabled or ''}\n"
                   for c in CASES.values())


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        sys.stdout.write(listing())
        sys.exit(0)
    if len(sys.argv) < 2 or sys.argv[1] not in CASES:
        print(f"usage: {sys.argv[0]} CASE --picoran PATH --assets DIR --work DIR\n"
              f"       {sys.argv[0]} --list\n"
              f"cases: {' '.join(CASES)}", file=sys.stderr)
        sys.exit(2)
    sys.exit(run_case(CASES[sys.argv[1]], sys.argv[2:]))
