#!/usr/bin/python3
"""A wizard that first reaches Orca with a dialog already open must be
spoken: the dialog, its button, and Orca's "where am I" on it.

A wizard started again after its install was cancelled opens on the disk
page under the note that says so; a screen reader first meets that wizard
when the note is already there. The walk brings a wizard to that note by
keys (the simulated install held in its copy by `--hold`, Cancel and
"Yes, cancel"), then turns the session's accessibility off, so that the
wizard leaves the bus, and on again: the wizard comes back to the bus
anew, as a wizard started afresh over a dialog does, its first tree there
holding the note. Orca must then say the note and its Close, and "where am
I" (KP_Enter from the keyboard with the standard keymap) must say Close,
never "Could not find current location"; nowhere may Orca count the note
as a dialog without the focus ("1 unfocused dialog").

Options as orca_progress.py's. Run and exit status as walker.py says.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gi.repository import Gio, GLib  # noqa: E402
from orca_progress import to_held_progress, walk_simulated_install  # noqa: E402
from orca_session import counted_unfocused, settled  # noqa: E402
from orca_walk import SPEECH_WAIT  # noqa: E402
from walker import APP_ID, Failure, find_app, key, on_the_bus, wait_for, window_shown  # noqa: E402

LOST = "Could not find current location"


def accessibility(enabled):
    """Tells toolkits whether an assistive technology listens."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", enabled))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def rejoin(wizard, w, args, steps, empty):
    misses = []
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    to_held_progress(w, steps)
    cancel = w.text("progress.cancel")
    w.reach(lambda n: n == cancel, cancel)
    key("Return")
    yes = w.text("progress.cancel_confirm_yes")
    if not wait_for(lambda: yes in [n.name for n in w.nodes()], 15):
        raise Failure("Cancel asked nothing: %r" % w.labels())
    w.reach(lambda n: n == yes, yes)
    key("Return")
    note, close = w.text("error.cancelled"), w.text("disk.error_dismiss")

    # The note's first line; what was left incomplete follows it.
    def on_note():
        f = w.focused()
        return any(t.split("\n")[0] == note for t in w.labels()) and f is not None and f.name == close
    if not wait_for(on_note, 30):
        raise Failure("the cancelled install's note never held the focus on %r: %r" % (close, w.labels()))
    w.shot("note")

    # Off: the wizard leaves the bus. On: it comes back with the note open.
    accessibility(False)
    if not wait_for(lambda: find_app(APP_ID) is None, 20):
        raise Failure("the wizard stayed on the bus with accessibility off")
    since = w.speech.mark()
    accessibility(True)
    on_the_bus(w)
    if not w.speech.wait_for(lambda said: any(note in u for u in said) and any(close in u for u in said), since,
                             SPEECH_WAIT):
        misses.append("coming back with the note open, Orca did not say %r and %r; it said %r"
                      % (note, close, w.speech.since(since)))
    settled(w.speech, since)
    print("orca as the wizard came back: %s" % " | ".join(w.speech.since(since)), flush=True)

    since = w.standard_key("KP_Enter")
    if not w.speech.wait_for(lambda said: any(close in u for u in said) or any(LOST in u for u in said), since,
                             SPEECH_WAIT) or any(LOST in u for u in w.speech.since(since)):
        misses.append("where am I on the note's %r: Orca said %r" % (close, w.speech.since(since)))
    settled(w.speech, since)
    print("orca where am I on %s: %s" % (close, " | ".join(w.speech.since(since))), flush=True)
    counted = counted_unfocused(w.speech, (0,) * 5)
    if counted:
        misses.append("Orca counted the note as a dialog without the focus: %r" % counted)
    if misses:
        raise Failure("\n  ".join(misses))
    print("OK: the note open as the wizard came to Orca was spoken, and where am I found it")
    return 0


def main():
    return walk_simulated_install(rejoin)


if __name__ == "__main__":
    sys.exit(main())
