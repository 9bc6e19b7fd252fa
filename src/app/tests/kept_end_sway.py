#!/usr/bin/python3
"""A wizard started after an install ended unheard, beside the real daemon
that kept that end: it opens on the finish page, which must leave the way
to the disks open beside the restart. Pressed (by the pointer, as a tap),
that way leads to the disk page with the walk's disk listed. A wizard
started after it opens on the language page: the end was news once.

`--disk` is the walk's disk by its row's text. The wizard runs outside
test mode beside the daemon. Run and exit status as walker.py says.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import LANGUAGE  # noqa: E402
from walker import Failure, Walker, on_the_bus, parse_walk_arguments, run_session, start_again, wait_for, \
    window_shown  # noqa: E402


def run(wizard, w, args, empty, command):
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    w.arrive("finish.install_title", 60)
    for key in ("finish.install_cta", "finish.install_disks"):
        w.control(("button", key))
    w.press(("button", "finish.install_disks"))
    w.arrive("disk.title", 30)
    # The disks as they are now, listed anew.
    if not wait_for(lambda: w.control(("row", None)) and any(
            args.disk in label for label in w.labels()), 30):
        raise Failure("the disk page lists no row showing %r; labels: %r" % (args.disk, w.labels()))
    w.shot("disks")
    wizard.kill()
    wizard.wait()

    # The next wizard has no news: it opens as any wizard does.
    again = start_again(command, args.shots, empty)
    window_shown(again, args.shots, empty)
    w.last_shot = empty
    on_the_bus(w)
    w.arrive(LANGUAGE, 60)
    if w.on_page("finish.install_title") or w.on_page("progress.title"):
        raise Failure("the wizard started after the news was told opens on %r" % w.labels())
    again.kill()
    again.wait()
    print("OK: the way back to the disks; %d screens" % w.count)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--disk", required=True, help="the walk's disk by its row's text")
    args, texts, command = parse_walk_arguments(ap)
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: run(wizard, Walker(texts, args.shots, pointer, True), args,
                                                          empty, command),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
