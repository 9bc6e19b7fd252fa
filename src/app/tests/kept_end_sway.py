#!/usr/bin/python3
"""A wizard started after an install ended unheard, beside the real daemon
that kept that end: it opens on the finish page, which must leave the way
to the disks open beside the restart. Pressed (by the pointer, as a tap),
that way leads to the disk page with the walk's disk listed. A wizard
started after it opens on the language page: the end was news once.

With `--cancelled` the end kept is an install on the whole disk cancelled
while it copied: the wizard opens over the disk page with the note that
says so. Its window must carry a name from the first time a reader finds
it and in every activation a reader hears, also read once the window was
replaced; the note must be a dialog whose name says the install was
cancelled; its Close holds the focus, and Return on it must leave the
focus on the disk's row, where a keyboard user goes on.

`--disk` is the walk's disk by its row's text. The wizard runs outside
test mode beside the daemon. Run and exit status as walker.py says.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import LANGUAGE  # noqa: E402
from walker import APP_ID, Failure, Walker, key, on_the_bus, parse_walk_arguments, pyatspi, run_session, \
    start_again, wait_for, window_shown  # noqa: E402


class Windows:
    """The wizard's windows as a reader meets them: the first one found on
    the bus and each one activated. A reader lagging behind the wizard reads
    a window after the next page replaced it, so each is read again at the
    end too."""

    def __init__(self):
        self.first = None
        self.activated = []  # (the name the event said, the window)

    def heard(self, event):
        try:
            if event.host_application.name != APP_ID:
                return
        except Exception:  # noqa: BLE001 - an application gone before it was read
            return
        self.activated.append((event.any_data if isinstance(event.any_data, str) else None, event.source))

    def look(self):
        if self.first is not None:
            return True
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.name == APP_ID and app.childCount > 0:
                    self.first = app.getChildAtIndex(0)
                    return True
            except Exception:  # noqa: BLE001 - an application that went while it was read
                continue
        return False

    def unnamed(self):
        """The faults: a window a reader met, or reads now, with no name."""
        def name(window):
            try:
                window.clearCache()
                return window.name
            except Exception:  # noqa: BLE001 - an object the bus no longer answers for
                return None
        faults = []
        if self.first is None or not name(self.first):
            faults.append("the window first found on the bus reads as named %r" % (self.first and name(self.first)))
        faults += ["a window activated as %r reads as named %r" % (said, name(window))
                   for said, window in self.activated if not said or not name(window)]
        return faults

    def names(self):
        return [(said, window.name) for said, window in self.activated]


def cancelled(wizard, w, args, empty, windows):
    if not wait_for(windows.look, 60):
        raise Failure("the wizard never came on the accessibility bus")
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    note = w.text("error.cancelled")
    close = w.text("disk.error_dismiss")

    def dialog():
        for n in w.nodes():
            if n.getRole() == pyatspi.ROLE_DIALOG:
                return n
        return None

    def on_close():
        f = w.focused()
        return dialog() is not None and f is not None and f.name == close
    if not wait_for(on_close, 60):
        raise Failure("the wizard opened on no note with the focus on %r: %r" % (close, w.labels()))
    w.shot("note")
    faults = windows.unnamed()
    print("windows activated: %r" % windows.names(), flush=True)
    # The note: a dialog named by what it says (it has no heading: the user
    # asked for the cancel). Its disk is named by its path where the note
    # came before the disks were listed.
    d = dialog()
    print("note: named %r, described %r" % (d.name, d.description), flush=True)
    if not d.name.startswith(note):
        faults.append("the note is named %r, not after %r" % (d.name, note))
    key("Return")
    if not wait_for(lambda: dialog() is None, 20):
        raise Failure("Return did not close the note: %r" % w.labels())
    w.arrive("disk.title", 30)

    def on_disk():
        f = w.focused()
        return f is not None and f.name.startswith(args.disk)
    if not wait_for(on_disk, 15):
        f = w.focused()
        faults.append("after the note the focus is on %r, not the row of %r" % (f.name if f else None, args.disk))
    else:
        print("after the note the focus is on %r" % w.focused().name, flush=True)
    w.shot("note-closed")
    if faults:
        raise Failure("\n  ".join(faults))
    wizard.kill()
    wizard.wait()
    print("OK: the cancelled install's note, named, and closed onto its disk; %d screens" % w.count)
    return 0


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
    ap.add_argument("--cancelled", action="store_true", help="the end kept is a cancel while the install copied")
    args, texts, command = parse_walk_arguments(ap)
    if args.cancelled:
        windows = Windows()
        pyatspi.Registry.registerEventListener(windows.heard, "window:activate")
        try:
            return run_session(command, args.shots,
                               lambda wizard, pointer, empty: cancelled(wizard, Walker(texts, args.shots, pointer),
                                                                        args, empty, windows),
                               args.pointer)
        finally:
            pyatspi.Registry.deregisterEventListener(windows.heard, "window:activate")
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: run(wizard, Walker(texts, args.shots, pointer, True), args,
                                                          empty, command),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
