#!/usr/bin/python3
"""A wizard started after an install was cancelled with no one hearing it,
met by Orca from its start: it opens over the disk page with the note that
says so. Orca must name the window whenever it presents one, never a bare
"frame", and say the note and its Close; Return on Close must leave the
focus on the row of the install's disk, which Orca then says, not on
nothing.

Options as orca_refusal.py's, `--disk` the walk's disk by its row's text.
The wizard runs outside test mode beside the daemon that keeps the end.
Run and exit status as walker.py says.
"""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orca_session import OrcaSession, counted_unfocused, settled  # noqa: E402
from orca_walk import SPEECH_WAIT, OrcaWalker  # noqa: E402
from walker import Failure, key, on_the_bus, parse_walk_arguments, run_session, wait_for, window_shown  # noqa: E402

# What Orca says of a window with no name: its role alone.
BARE_WINDOW = re.compile(r"^\s*frame\.?\s*$", re.IGNORECASE)


def kept_cancel(wizard, w, args, empty):
    start = w.speech.mark()
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    note, close = w.text("error.cancelled"), w.text("disk.error_dismiss")

    def on_close():
        f = w.focused()
        return any(t.split("\n")[0] == note for t in w.labels()) and f is not None and f.name == close
    if not wait_for(on_close, 60):
        raise Failure("the wizard opened on no note with the focus on %r: %r" % (close, w.labels()))
    w.shot("note")
    misses = []
    if not w.speech.wait_for(lambda said: any(note in u for u in said) and any(close in u for u in said), start,
                             SPEECH_WAIT):
        misses.append("Orca did not say the note %r and its %r; it said %r" % (note, close, w.speech.since(start)))
    settled(w.speech, start)
    print("orca as the wizard came: %s" % " | ".join(w.speech.since(start)), flush=True)

    since = w.speech.mark()
    key("Return")
    if not wait_for(lambda: not any(t.split("\n")[0] == note for t in w.labels()), 20):
        raise Failure("Return on %r did not close the note" % close)

    def on_disk():
        f = w.focused()
        return f is not None and f.name.startswith(args.disk)
    if not wait_for(on_disk, 20):
        f = w.focused()
        misses.append("after %r the focus is on %r, not the row of %r" % (close, f.name if f else None, args.disk))
    elif not w.speech.wait_for(lambda said: args.disk in " ".join(said), since, SPEECH_WAIT):
        misses.append("Orca did not say the row %r after %r; it said %r" % (args.disk, close, w.speech.since(since)))
    settled(w.speech, since)
    print("orca after %s: %s" % (close, " | ".join(w.speech.since(since))), flush=True)
    w.shot("note-closed")
    bare = [u for u in w.speech.since(start) if BARE_WINDOW.match(u)]
    if bare:
        misses.append("Orca presented a window with no name: %r among %r" % (bare, w.speech.since(start)))
    counted = counted_unfocused(w.speech, start)
    if counted:
        misses.append("Orca counted the note as a dialog without the focus: %r" % counted)
    if misses:
        raise Failure("\n  ".join(misses))
    print("OK: the note of the cancel found ended, spoken in a named window, closed onto its disk")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sway-pid", type=int, required=True, help="the sway whose Xwayland Orca runs on")
    ap.add_argument("--work", required=True, help="Orca's and speech-dispatcher's home, and Orca's debug log")
    ap.add_argument("--keyboard", required=True, help="zem-test-keyboard: keys with the standard keymap")
    ap.add_argument("--disk", required=True, help="the walk's disk, by its row's text")
    args, texts, command = parse_walk_arguments(ap)

    with OrcaSession(args.work, args.sway_pid) as orca:
        w = OrcaWalker(texts, args.shots, orca.speech, [], args.keyboard, args.disk)
        return run_session(command, args.shots, lambda wizard, pointer, empty: kept_cancel(wizard, w, args, empty))


if __name__ == "__main__":
    sys.exit(main())
