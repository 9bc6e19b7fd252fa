#!/usr/bin/python3
"""A new page of the real wizard starts with nothing focused, whatever the
tap that led there left focused on the page before, under a compositor the
caller started.

The configure scenario is walked by taps (clicks of the virtual pointer,
`--pointer`) up to the storage page, where "Proton" is tapped: the tap
focuses what it lands on, and the next page draws one of its fields at the
same place in its tree. On that page no control may hold the focus, and a
key typed there must reach no field: only a field the user taps then takes
the keys.

Run and exit status as walker.py says.
"""
import argparse
import os
import subprocess
import sys

# The walk's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import ACCOUNT, LANGUAGE  # noqa: E402
from walker import Failure, Walker, end_by_sigterm, on_the_bus, run_session, wait_for, window_shown, \
    parse_walk_arguments  # noqa: E402

TO_STORAGE = [
    (LANGUAGE, [("button-text", "English")]),
    ("welcome.title", [("button", "welcome.cta")]),
    ("account.title", ACCOUNT),
    ("wireless.title", [("button", "wireless.use_cellular")]),
    ("navigation.title", [("button", "navigation.gestures_title"), ("button", "common.continue")]),
    ("storage.title", [("button", "storage.proton")]),
]


def wtype(*args):
    r = subprocess.run(["wtype"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("wtype %s: %s" % (" ".join(args), r.stderr.strip()))


def run(wizard, w, args, empty):
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)

    for page, controls in TO_STORAGE:
        w.arrive(page, 30)
        for wanted in controls:
            w.press(wanted)
        if not wait_for(lambda: not w.on_page(page), 15):
            raise Failure("pressing %r did not leave %r; labels: %r" % (controls, page, w.labels()))

    w.arrive("proton.title", 30)
    focused = w.focused()
    if focused is not None:
        raise Failure("the page after the tap on %r arrives with %s %r focused"
                      % (w.text("storage.proton"), focused.getRoleName(), focused.name))
    # A key typed now goes nowhere. Typing into the name field after tapping
    # it shows that key and no other: the keys before it were taken first.
    wtype("q")
    name = w.control(("type", 0, ""))
    w.type_into(name, ("type", 0, "Ada"))
    if not w.is_focused(name):
        raise Failure("the tapped name field did not keep the focus")
    end_by_sigterm(wizard)
    print("OK: nothing focused on arrival; %d screens" % w.count)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    args, texts, command = parse_walk_arguments(ap)
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: run(wizard, Walker(texts, args.shots, pointer, True), args,
                                                          empty),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
