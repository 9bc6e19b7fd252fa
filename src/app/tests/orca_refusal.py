#!/usr/bin/python3
"""A refusal from the real daemon, heard through Orca: on the disk page, by
keys alone as orca_walk.py works the partition editor (Tab reaching the
partition's Delete, Orca saying the partitions' list and its size on the
way; the delete discarded once, Orca saying only the row the focus goes
to), a partition that
is mounted elsewhere (the wizard cannot see the mount; the daemon finds the
partition in use) is deleted and the batch applied. The daemon refuses it,
and the failure dialog takes the place of the apply question: Orca must
speak the dialog's title and the refusal's message, not only its Close
button, and each once, as the questions are read. Closed by keys, the
failure leaves the focus on a control of the page. Nowhere is the
application's id heard as the window's name.

Options as orca_walk.py's, `--disk` the walk's disk by its label and
`--partition` the node of its mounted partition, as the daemon names it.
The wizard runs outside test mode beside the daemon. Run and exit status as
walker.py says.
"""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orca_session import OrcaSession, settled  # noqa: E402
from orca_walk import SPEECH_WAIT, OrcaWalker  # noqa: E402
from scenarios import INSTALL  # noqa: E402
from walker import Failure, key, on_the_bus, parse_walk_arguments, pyatspi, run_session, wait_for, \
    window_shown  # noqa: E402


def said_within(speech, words, since):
    """Whether Orca said `words` since `since`, in one utterance or running
    on into the next ones."""
    return speech.wait_for(lambda said: words in " ".join(said), since, SPEECH_WAIT)


def refusal(wizard, w, args, empty):
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    # To the disk page by keys, as the install walk starts.
    for page, controls in INSTALL[:2]:
        w.arrive(page, 30)
        w.press(controls[0])
    w.arrive("disk.title", 30)

    def named(text_key, **values):
        text = w.text(text_key)
        for k, v in values.items():
            text = text.replace("%{" + k + "}", v)
        return text
    delete = named("disk.op_delete", num="1", disk=args.disk)
    # By Tab alone: from the disk's row into its partitions, which Orca
    # hears as a list with as many items as the disk has rows below it.
    since = w.speech.mark()
    button = w.reach(lambda n: n == delete, delete)
    item = button.parent
    rows = item.parent if item is not None else None
    count = len([c for c in rows if c is not None and c.getRole() == pyatspi.ROLE_LIST_ITEM]) if rows else 0
    entered = "list with %d items" % count
    if not count or not w.speech.wait_for(lambda said: entered in " ".join(said).lower(), since, SPEECH_WAIT):
        raise Failure("Orca did not say %r as Tab came to the partitions; it said %r" % (entered, w.speech.since(since)))
    print("orca as Tab came to %s: %s" % (delete, " | ".join(w.speech.since(since))), flush=True)
    deleting = w.text("disk.deleting")

    def stage():
        w.editor_key("Return", "delete", lambda: any(n.description == deleting for n in w.nodes()), delete)
    stage()
    discarded(w, args)
    w.reach(lambda n: n == delete, delete)
    stage()
    apply = w.text("disk.apply")
    w.reach(lambda n: n == apply, apply)
    w.editor_key("Return", "apply", lambda: w.shows_label("disk.confirm_title"), apply)
    yes = w.text("disk.confirm_yes")
    w.reach(lambda n: n == yes, yes)
    w.shot("apply-question")

    since = w.speech.mark()
    w.editor_key("Return", "refused", lambda: w.shows_label("disk.error_title"), yes)
    w.shot("refused")
    # The daemon's words, as the dialog shows them.
    message = named("refusal.in_use", node=args.partition)
    if not any(message in label for label in w.labels()):
        raise Failure("the dialog shows %r, not the refusal %r" % (w.labels(), message))
    title = w.text("disk.error_title")
    # Orca speaks a sentence's words; the message is held by its longest
    # stretch without the node's name.
    words = max(re.split(re.escape(args.partition), message), key=len).strip()
    heard = [what for what in (title, words) if not said_within(w.speech, what, since)]
    if heard:
        raise Failure("Orca did not say %r of the refusal; it said %r" % (heard, w.speech.since(since)))
    # Once, as the questions are read: the dialog with its title and
    # message, then its button, and nothing of them again once Orca is
    # done with the focus.
    close = w.text("disk.error_dismiss")
    if not said_within(w.speech, close, since):
        raise Failure("Orca never said the dialog's %r; it said %r" % (close, w.speech.since(since)))
    settled(w.speech, since)
    said = " ".join(w.speech.since(since))
    print("orca after %s: %s" % (yes, " | ".join(w.speech.since(since))), flush=True)
    twice = [what for what in (title, words) if said.count(what) != 1]
    if twice:
        raise Failure("Orca said %r of the refusal other than once: %r" % (twice, w.speech.since(since)))

    # Closed by keys, the failure leaves the focus on the page, not on
    # nothing: Return must reach a control.
    key("Return")
    if not wait_for(lambda: not w.shows_label("disk.error_title"), 20):
        raise Failure("Return on %r did not close the failure" % close)

    def on_page():
        f = w.focused()
        return f is not None and f.name != close
    if not wait_for(on_page, 20):
        raise Failure("after %r the focus is on %r, not on the disk page" % (close, w.focused()))
    print("after %s the focus is on %r" % (close, w.focused().name), flush=True)
    # The window before the first page is the product's, as its title says:
    # never the application's id, which no user knows.
    id_said = [u for u in w.speech.since((0,) * 5) if "net.tavix" in u.lower()]
    if id_said:
        raise Failure("Orca said the application's id: %r" % id_said)
    print("OK: Orca said the refusal's title and message once, its screenshots in %s" % w.shots)
    return 0


def discarded(w, args):
    """Discard by keys: its button goes with what it discards, and the
    focus goes to the row the delete was staged on. Orca says that row
    alone, nothing of a control drawn where Discard was (Continue and
    the reason it does not answer), as the focus passes on."""
    discard = w.text("disk.discard")
    w.reach(lambda n: n == discard, discard)
    # The row's name: the partition's, then what it holds and its size.
    row = w.text("disk.partition").replace("%{num}", "1")

    def is_row(name):
        return re.match(re.escape(row) + r"\b(?!\d)", name) is not None

    def on_row():
        f = w.focused()
        return f is not None and is_row(f.name)
    since = w.speech.mark()
    key("Return")
    if not wait_for(on_row, 20):
        f = w.focused()
        raise Failure("after %r the focus is on %r, not the row %r" % (discard, f.name if f else None, row))
    if not w.speech.wait_for(lambda said: row in " ".join(said), since, SPEECH_WAIT):
        raise Failure("Orca did not say the row %r after %r; it said %r" % (row, discard, w.speech.since(since)))
    settled(w.speech, since)
    said = w.speech.since(since)
    print("orca after %s: %s" % (discard, " | ".join(said)), flush=True)
    others = [t for t in (w.text("common.continue"), w.text("error.no_target"), discard) if t in " ".join(said)]
    if others:
        raise Failure("after %r Orca said %r of other controls than the row: %r" % (discard, others, said))
    elsewhere = [n for _, n in w.speech.focused_since(since) if not is_row(n)]
    if elsewhere:
        raise Failure("after %r Orca's focus passed %r on its way to the row" % (discard, elsewhere))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sway-pid", type=int, required=True, help="the sway whose Xwayland Orca runs on")
    ap.add_argument("--work", required=True, help="Orca's and speech-dispatcher's home, and Orca's debug log")
    ap.add_argument("--keyboard", required=True, help="zem-test-keyboard: keys with the standard keymap")
    ap.add_argument("--disk", required=True, help="the walk's disk, by its label")
    ap.add_argument("--partition", required=True, help="the node of the disk's first partition, mounted elsewhere")
    args, texts, command = parse_walk_arguments(ap)

    with OrcaSession(args.work, args.sway_pid) as orca:
        w = OrcaWalker(texts, args.shots, orca.speech, [], args.keyboard, args.disk)
        return run_session(command, args.shots, lambda wizard, pointer, empty: refusal(wizard, w, args, empty))


if __name__ == "__main__":
    sys.exit(main())
