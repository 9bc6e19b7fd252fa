#!/usr/bin/python3
"""A wizard the compositor does not show still follows its install and its
screen reader: the install is started on the disk page by taps, as
disk_sway.py's cancel walk starts it, then sway moves to an empty workspace,
so the wizard's window is off screen and gets no frame callbacks. While it
is covered, Cancel and "Yes, cancel" are pressed through their accessible
"click" actions, as a screen reader presses them: the question must come
into the accessibility tree, the cancel must reach the install, and the
install's end (the cancelled note) must come into the tree too, each within
a deadline. Brought back, the window shows the note.

The caller holds the simulated install in its copy (TAVIX_TEST_INSTALL_HOLD)
and gives sway's IPC socket (`--sway-socket`). Options, run and exit status
as disk_sway.py says.
"""
import argparse
import os
import subprocess
import sys

# The walk's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_walk import do_action  # noqa: E402
from disk_sway import CANCELLED_NOTE, dismissed_to_disk_page, to_disk_page, to_progress  # noqa: E402
from walker import Failure, Walker, grab, parse_walk_arguments, run_session, wait_for  # noqa: E402


def swaymsg(socket, *args):
    r = subprocess.run(["swaymsg", "-s", socket] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("swaymsg %s: %s%s" % (" ".join(args), r.stdout.strip(), r.stderr.strip()))


def screen(w):
    return grab(os.path.join(w.shots, "screen.png"))


# A control pressed as a screen reader presses it: its "click" action, which
# needs no pointer, no key and no frame.
def click(w, key_name):
    wanted = ("button", key_name)
    do_action(w.pressable(wanted), "click", wanted)


def covered(wizard, w, pointer, args, empty):
    page = to_disk_page(wizard, w, pointer, args, empty)
    to_progress(w, page)
    w.shot("progress")

    # Off screen: the workspace shown is an empty one, the screen as it was
    # before the wizard started.
    swaymsg(args.sway_socket, "workspace", "covered")
    if not wait_for(lambda: screen(w) == empty, 15):
        raise Failure("the wizard's window still shows on the empty workspace")

    question = ("progress.cancel_confirm_title", {})
    click(w, "progress.cancel")
    if not wait_for(lambda: page.shows(question), 15):
        raise Failure("Cancel pressed through its action while the window is covered asked nothing: %r"
                      % page.labels())
    click(w, "progress.cancel_confirm_yes")
    note = CANCELLED_NOTE
    if not wait_for(lambda: page.shows(note), 30):
        raise Failure("the install cancelled while the window is covered never said so: %r, not %r"
                      % (page.labels(), page.text(note)))
    if screen(w) != empty:
        raise Failure("the covered window came back on screen before the walk brought it back")

    # Back in view, the screen shows what the tree said.
    swaymsg(args.sway_socket, "workspace", "back_and_forth")
    if not wait_for(lambda: screen(w) != empty, 15):
        raise Failure("the wizard's window never came back on screen")
    w.shot("cancelled-uncovered")
    dismissed_to_disk_page(wizard, w, page)
    print("OK: the covered wizard was cancelled through its actions, its screenshots in %s" % w.shots)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--disk", required=True, help="the one disk the wizard lists")
    ap.add_argument("--sway-socket", required=True, help="sway's IPC socket, to switch workspaces")
    args, texts, command = parse_walk_arguments(ap)
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: covered(wizard, Walker(texts, args.shots, pointer), pointer,
                                                              args, empty),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
