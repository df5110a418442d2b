#!/usr/bin/env python3
"""The game on each desktop of desktops.py: one case a desktop, named after it (desktop.openbox).

    each_desktop_cases.py CASE --picoran PATH [--assets DIR] [--work DIR] [--limit SECONDS]
    each_desktop_cases.py --list

    python3 tests/desktop/each_desktop_cases.py mutter-wayland --picoran build/picoran
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import argparse  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import desktop as bed  # noqa: E402
from desktop import (BALL_LAUNCH_X, ROOT_COLOUR, CaseFailure, Problems, describe,  # noqa: E402
                     load_parts, log, wait_until)
from desktops import (KINDS, ORDINARY_COLOUR, SOURCE, Desktops, ShapedWindows,  # noqa: E402
                      ensure_probe, shaded)

# ---------------------------------------------------------------------------------------------
# The game on each desktop
# ---------------------------------------------------------------------------------------------

# Presses between the pieces at rest, as (x, rows above the work area's bottom, where).
BETWEEN = [
    (125, 7, "above the rod, between handle and post"),
    (108, 13, "between two spare balls"),
    (150, 1, "below the spring"),
    (420, 8, "between two holes"),
    (405, 12, "beside the first lamp"),
]



def classify(differences):
    """Splits wrong pixels of the desktop around the pieces into shadow (the background
    darkened) and other (a piece's box not cut to its outline, or something else shown)."""
    shadow, other = [], []
    for d in differences:
        got = d[2]
        darker = all(g <= r for g, r in zip(got, ROOT_COLOUR)) and got != (0, 0, 0)
        (shadow if darker else other).append(d)
    return shadow, other


def case_desktop(options, kind):
    """On this desktop the game shows every piece from start-up where it belongs on the work
    area's bottom, cut to its outline with no shadow, the desktop showing and taking presses
    between the pieces, above an ordinary window raised over it, with no taskbar entry; and a
    press on the launcher reaches the game, whose pull shows above that window too.

    On weston the pieces show at its first repaint after they are mapped: weston 10 draws no
    window mapped while nothing else changes on its output, from any program, until input or
    another window brings a repaint; the case moves the pointer once, as a player would.

    xfwm4 4.20's compositor shades the desktop's rows just above the panel with the panel's
    shadow before the game starts: around the pieces there, the desktop must show as it did
    before the game, shadow and all."""
    from board_cases import PULL_CAP, TWIPS, handle  # the game's own press point and pull
    parts = load_parts(options.assets)
    problems = Problems()
    expect = problems.expect

    with Desktops(Path(options.work), kind) as box:
        box.start_game(options.picoran)
        if kind == "weston":
            box.wake()
        bottom = box.work_bottom
        expected = box.expect_board(parts)
        strip = (0, bottom - 40, box.width, bottom)
        # Every piece at its place with its own pixels exact; then the desktop around them.
        last = []
        def pieces_shown():
            shot = box.screenshot()
            last[:] = [shot, expected.differences(shot, strip, parts_only=True)]
            return not last[1]
        try:
            wait_until(pieces_shown, "every piece at its place", timeout=10, interval=0.2)
        except CaseFailure:
            expect(False, f"not every piece shows at its place within 10 s of start-up: "
                          f"{len(last[1])} of the game's pixels differ:\n{describe(last[1])}")
        time.sleep(0.3)
        shot = box.screenshot(keep="start")
        around = [d for d in expected.differences(shot, strip) if not expected.stamped[
            d[1] * expected.width + d[0]]]
        if box.kind.panel_shadow:
            # The panel's own shadow, which the desktop showed before the game started, is
            # the desktop there; any pixel the game darkens further still counts.
            panels = {d for d in around if shaded(d[2]) and d[2] == box.bare.pixel(d[0], d[1])}
            if panels:
                rows = sorted({d[1] for d in panels})
                log(f"{box.name} shades {len(panels)} pixels of the desktop around the pieces with "
                    f"the panel's shadow, rows {rows[0]} to {rows[-1]}, as before the game")
            around = [d for d in around if d not in panels]
        shadow, other = classify(around)
        expect(not other, f"the desktop does not show around the pieces ({len(other)} pixels; "
                          f"a piece not cut to its outline?):\n{describe(other)}")
        expect(not shadow, f"a shadow darkens {len(shadow)} pixels around the pieces:\n"
                           f"{describe(shadow)}")
        hidden = [w for w in box.game_windows() if "_NET_WM_STATE_HIDDEN" in w["state"]]
        expect(not hidden, f"game windows the desktop keeps hidden: {hidden}")

        # Presses between the pieces land on the desktop below.
        for x, rows, _ in BETWEEN:
            box.click(x, bottom - rows)
        missed = []
        def all_landed():
            landed = {(x, y) for _, _, x, y in box.background.presses()}
            missed[:] = [f"  ({x}, {bottom - rows}) {where}" for x, rows, where in BETWEEN
                         if (x, bottom - rows) not in landed]
            return not missed
        try:
            wait_until(all_landed, "the presses between the pieces to land", timeout=3)
        except CaseFailure:
            pass
        expect(not missed, "presses between the pieces did not reach the desktop:\n" +
               "\n".join(missed))

        # No taskbar entry: neither asked for nor shown on the panel. A window the window
        # manager leaves alone has none to give up.
        windows = box.game_windows()
        expect(windows, "no window of the game was found")
        shown = [w for w in windows if w["managed"] and "_NET_WM_STATE_SKIP_TASKBAR" not in w["state"]]
        expect(not shown, f"game windows the taskbar may list: {shown}")
        time.sleep(0.3)  # the panel redraws its task list on its own time
        expect(box.panel_shows_only_background(), "the panel shows a task of the game")

        # An ordinary window activated and raised over the pieces stays beneath them.
        ordinary = ShapedWindows(box, ["--plain", "--type", "normal", "--position-hints",
                                       "--name", "ordinary",
                                       f"40,{bottom - 90},{min(box.width - 80, 700)},100:ffff00"],
                                 "ordinary")
        box.run(["xdotool", "windowactivate", str(ordinary.ids[0])])
        box.run(["xdotool", "windowraise", str(ordinary.ids[0])])
        time.sleep(0.6)
        shot = box.screenshot(keep="ordinary")
        covered = [d for d in expected.differences(shot, strip, parts_only=True)
                   if d[2] == ORDINARY_COLOUR]
        expect(not covered, f"an ordinary window raised over the game covers "
                            f"{len(covered)} of its pixels:\n{describe(covered)}")
        if box.kind.panel:
            expect(not box.panel_shows_only_background(),
                   "the panel shows no task even for an ordinary window")

        # A press on the launcher reaches the game through the ordinary window's place: the
        # pull starts and holds at the cap, the spring compressed in front of the rod and the
        # ball on the launcher, all of them above the ordinary window.
        box.click(*handle(box))
        at_cap = box.expect_board(parts, pull=PULL_CAP // TWIPS, spring_part=6,
                                  spares=range(11), ball=BALL_LAUNCH_X - PULL_CAP // TWIPS)
        try:
            box.wait_for_moved_picture(at_cap, "the pull held at the cap", keep="cap", box=strip,
                                       parts_only=True)
        except CaseFailure as failure:
            expect(False, f"a press on the launcher at {handle(box)}: {failure}")
        ordinary.close()
        problems.keep_screen(box)
    problems.check()



def case_on_desktop(options, kind):
    ensure_probe(options)
    case_desktop(options, kind)


# One case for each desktop of desktops.py, with the case's own text.
case_on_desktop.__doc__ = case_desktop.__doc__
for _kind, _desktop in KINDS.items():
    bed.case(_kind, limit=60, disabled=_desktop.disabled, kind=_kind)(case_on_desktop)


def main(argv):
    parser = argparse.ArgumentParser(description="The game on the desktops players run.")
    parser.add_argument("case", nargs="?", choices=list(KINDS))
    parser.add_argument("--list", action="store_true", help="names the cases")
    parser.add_argument("--picoran", help="the game to run, e.g. build/picoran")
    parser.add_argument("--assets", default=str(SOURCE / "assets"))
    parser.add_argument("--work", help="the case's folder (default: beside the game, "
                                       "tests/desktop/work/desktop-CASE)")
    parser.add_argument("--limit", type=float, default=90)
    options = parser.parse_args(argv)
    if options.list or not options.case:
        print("\n".join(KINDS))
        return 0 if options.list else 2
    if not options.picoran:
        parser.error("--picoran is required")
    options.picoran = str(Path(options.picoran).resolve())
    if not options.work:
        options.work = str(Path(options.picoran).parent / "tests" / "desktop" / "work" /
                           f"desktop-{options.case}")
    options.work = str(Path(options.work).resolve())
    try:
        ensure_probe(options)
    except CaseFailure as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    return bed.run_case(bed.Case(options.case, case_desktop, options.limit, ("desktops",), None,
                                 {"kind": options.case}),
                        ["--picoran", options.picoran, "--assets", options.assets,
                         "--work", options.work, "--limit", str(options.limit)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
