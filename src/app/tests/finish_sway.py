#!/usr/bin/python3
"""The install walked to its end by taps, under a compositor the caller
started: the finish page of the wizard that ran the install must leave the
way back to the disks open beside the restart, as it does for an install a
wizard found ended. A keyboard user reaches both: the page arrives with
nothing focused, as every page does, the first Tab reaches the restart and
the next the way back, and Return there shows the disk page with the walk's
disk listed anew and the focus on its row, where a keyboard user goes on.
`--disk` is the walk's disk by its row's text.

Run and exit status as walker.py says.
"""
import argparse
import os
import sys

# The walk's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import ACCOUNT, LANGUAGE  # noqa: E402
from walker import POINTER, Failure, Walker, end_by_sigterm, key, on_the_bus, parse_walk_arguments, run_session, \
    wait_for, window_shown  # noqa: E402

TO_PROGRESS = [
    (LANGUAGE, [("button-text", "English")]),
    ("welcome.title", [("button", "welcome.cta")]),
    # The walk's disk is the only one listed.
    ("disk.title", [("row", 0, POINTER), ("button", "common.continue"), ("button", "disk.dialog_accept")]),
    ("account.title", ACCOUNT),
]


def has(w, wanted):
    try:
        return w.control(wanted) is not None
    except Failure:
        return False


def focused_on(w, text_key):
    now = w.focused()
    return now is not None and now.name == w.text(text_key)


def run(wizard, w, args, empty):
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    for page, controls in TO_PROGRESS:
        w.arrive(page, 30)
        for wanted in controls:
            w.press(wanted)
        if not wait_for(lambda: not w.on_page(page), 30):
            raise Failure("pressing %r did not leave %r; labels: %r" % (controls, page, w.labels()))
    w.arrive("progress.title", 60)
    w.arrive("finish.install_title", 120)

    for wanted in (("button", "finish.install_cta"), ("button", "finish.install_disks")):
        if not wait_for(lambda: has(w, wanted), 10):
            raise Failure("the finish page offers no %r; labels: %r" % (w.text(wanted[1]), w.labels()))
    focused = w.focused()
    if focused is not None:
        raise Failure("the finish page arrives with %s %r focused" % (focused.getRoleName(), focused.name))
    for wanted in ("finish.install_cta", "finish.install_disks"):
        key("Tab")
        if not wait_for(lambda: focused_on(w, wanted), 10):
            now = w.focused()
            raise Failure("Tab did not reach %r; the focus is on %r" % (w.text(wanted), now and now.name))
    key("Return")
    w.arrive("disk.title", 30)
    if not wait_for(lambda: has(w, ("row", 0)), 30):
        raise Failure("the disk page lists no disk after the way back; labels: %r" % w.labels())

    def on_disk():
        now = w.focused()
        return now is not None and now.name.startswith(args.disk)
    if not wait_for(on_disk, 15):
        now = w.focused()
        raise Failure("after the way back the focus is on %r, not the row of %r" % (now and now.name, args.disk))
    w.shot("back-focused")
    end_by_sigterm(wizard)
    print("OK: the way back to the disks by keys; %d screens" % w.count)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--disk", required=True, help="the walk's disk by its row's text")
    args, texts, command = parse_walk_arguments(ap)
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: run(wizard, Walker(texts, args.shots, pointer, True), args,
                                                          empty),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
