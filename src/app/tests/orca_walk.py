#!/usr/bin/python3
"""Walks the real wizard by keys alone while Orca, the screen reader, runs
beside it, and checks what Orca says on the way: the walk's table from
scenarios.py, pressed as the keyboard walk presses it (Tab to each control,
Return or space, fields typed into once Tab reached them), with what Orca
must say at each moment taken from orca_speech.py.

A moment where Orca does not say what the table wants is written down and
the walk goes on, so one run tells every page's faults; the walk fails at
its end when any was found. What Orca said on each page is listed in any
case.

Besides the walk's own options it takes `--sway-pid` (whose Xwayland Orca
uses) and `--work` (Orca's and speech-dispatcher's home, and Orca's debug
log, "orca-debug.log"). Run and exit status as walker.py says; a missing
Orca, speech-dispatcher, espeak-ng module or Xwayland skips (77).
"""
import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orca_session import OrcaSession, settled  # noqa: E402
from orca_speech import ANY_PAGE, ARRIVE, DURING, EDITOR, LANGUAGE_PAGE_LEFT, NEVER, OWN_LANGUAGE, WALK_DISK, \
    Shows, expectations  # noqa: E402
from scenarios import CONFIGURE, INSTALL, LANGUAGE  # noqa: E402
from walker import Failure, Walker, adapt, key, page_name, parse_walk_arguments, pyatspi, run_session, \
    wait_for, walk  # noqa: E402

# How long Orca may take to say something after the key that causes it:
# Orca logs every event it gets here, which slows it on a busy machine. A
# deadline only: the walk goes on as soon as Orca said it.
SPEECH_WAIT = 45

# A disk page's row: a radio button while it can be chosen, else a push
# button.
ROWS = (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_PUSH_BUTTON)

# The control on which Orca's own "where am I" (KP_Enter, desktop layout)
# is pressed before the control itself: Orca must say where the focus is,
# and the wizard must neither press the control nor leave the page.
WHERE_AM_I = ("button", "welcome.cta")


class OrcaWalker(Walker):
    def __init__(self, texts, shots, speech, table, keyboard, disk=None):
        super().__init__(texts, shots, by_keyboard=True)
        self.speech = speech
        self.keyboard = keyboard
        self.disk = disk  # the walk's disk by its label, where it names one
        self.last_tab = speech.mark()  # where the speech of the last Tab began
        self.table = table
        # Speech from here on belongs to the step being taken: the page
        # arrived at is spoken after the key that left the one before.
        self.mark = speech.mark()
        self.arrived = self.mark  # where the speech of the page now shown began
        self.first_arrival = {}  # page: where its speech first began
        self.left_language = None
        self.misses = []
        self.spoken = []  # (page, moment, what Orca said then)
        self.bound = False  # whether Orca bound its commands to the standard keymap

    def moment(self, moment, since, page=None):
        """Checks the table's rows for this page (or `page`) and moment
        against what Orca said since `since`, waiting for each a while."""
        page = page or self.page_key or self.page
        if isinstance(moment, tuple) and moment[1:] == ("button-text", self.text("_meta.endonym")):
            moment = (moment[0], "button-text", OWN_LANGUAGE)
        if isinstance(moment, tuple) and self.disk is not None and moment[1:] == ("row-showing", self.disk):
            moment = (moment[0], "row-showing", WALK_DISK)
        rows = [e for e in self.table if e.page == page and e.moment == moment]
        for e in rows:
            if isinstance(e, Shows):
                if not wait_for(lambda: e.heard(self.speech.braille_since(since), self.text), SPEECH_WAIT):
                    self.misses.append("%s, %s: Orca did not show %s; it showed %r"
                                       % (page, describe(moment), e.describe(self.text),
                                          self.speech.braille_since(since)))
                continue
            if not self.speech.wait_for(lambda said: e.heard(said, self.text), since, SPEECH_WAIT):
                self.misses.append("%s, %s: Orca did not say %s; it said %r"
                                   % (page, describe(moment), e.describe(self.text), self.speech.since(since)))
        self.spoken.append((page, describe(moment), self.speech.since(since)))

    def arrive(self, page, timeout=30, back_to=None):
        left, stayed = (self.page_key or self.page), self.arrived
        got = super().arrive(page, timeout, back_to)
        if not self.bound and got is not None and page_name(got) != "splash":
            self.bind_orca_keys()
        # The page before, from its arrival until this one showed.
        if left != "splash":
            self.moment(DURING, stayed, left)
        self.arrived = self.mark
        self.first_arrival.setdefault(self.page_key or self.page, self.mark)
        self.moment(ARRIVE, self.mark)
        if self.left_language is None and got is not LANGUAGE and self.page != LANGUAGE.name:
            self.left_language = self.mark
        return got

    def press(self, wanted):
        if wanted == (EDITOR,):
            self.partition_editor()
            return
        self.mark = self.speech.mark()
        super().press(wanted)
        if wanted[0] not in ("shows", "summary"):
            self.moment(("after",) + tuple(wanted[:2]), self.mark)

    def press_by_keys(self, node, wanted):
        # A control focused already (the page's first) was spoken as the
        # page arrived.
        before = self.arrived if self.is_focused(node) else self.speech.mark()
        if not self.focus_by_tab(node):
            raise self.unreachable(node, wanted)
        self.moment(("focus",) + tuple(wanted[:2]), before)
        if tuple(wanted[:2]) == WHERE_AM_I:
            self.where_am_i(node, wanted)
        # What follows the key that presses it belongs to the press (and
        # to the page it brings).
        self.mark = self.speech.mark()
        super().press_by_keys(node, wanted)
        # The disk chosen, asked about: Orca says it is the chosen one, not
        # only at the moment it was chosen.
        if wanted[0] == "row-showing" and self.disk is not None:
            if not wait_for(lambda: self.is_checked(node), 10):
                self.misses.append("%s: the row %r chosen with space is not checked" % (self.page_key, wanted))
            else:
                # What space alone brought, once Orca is quiet.
                settled(self.speech, self.mark)
                self.moment(("chosen",) + tuple(wanted[:2]), self.mark)
                self.where_am_i(node, wanted)

    def bind_orca_keys(self):
        """Orca binds each command to a key code the first time a key reaches
        it, from the keymap its X server has then, and keeps it. wtype gives
        each run a keymap of its own, made of the keys it sends, which the
        X server takes over: had a wtype key come first, Orca would find no
        code for KP_Enter and never take it as its "where am I" (and the
        wizard would rightly act on it). So the first key Orca gets comes from
        the standard keymap, a Shift that neither Orca nor the wizard acts on,
        as on a machine with one real keyboard."""
        self.standard_key("Shift_L")
        self.bound = True

    def standard_key(self, name):
        """`name` from the keyboard with the standard keymap, once Orca got
        it; where Orca's speech stood before it."""
        since = self.speech.mark()
        r = subprocess.run([self.keyboard, name], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("%s %s: %s" % (self.keyboard, name, r.stderr.strip()))
        if not self.speech.wait_for(lambda _: name in self.speech.keys_since(since), since, SPEECH_WAIT):
            raise Failure("Orca never got %s; it got %r" % (name, self.speech.keys_since(since)))
        return since

    def where_am_i(self, node, wanted):
        """KP_Enter from a keyboard with the standard keymap, as Orca binds
        its commands by the codes of that keymap (a key sent with a keymap
        made up for it has another code, and Orca never takes it as its
        own): Orca says where the focus is, and the key stays Orca's."""
        since = self.standard_key("KP_Enter")
        self.moment(("where-am-i",) + tuple(wanted[:2]), since)
        # Orca spoke after it answered the key: a press the wizard made of
        # it would have come by now.
        page = self.page_key
        if wait_for(lambda: not self.on_page(page) or not self.is_focused(node), 3):
            self.misses.append("%s: KP_Enter, Orca's where am I, pressed %r or moved the focus; labels %r"
                               % (page, wanted, self.labels()))

    # --- the disk page's partition editor, by keys ---------------------------

    def control_where(self, pred, what, roles=(pyatspi.ROLE_PUSH_BUTTON,), after=None):
        """The control of one of `roles` whose name `pred` takes (the first
        listed after the one `after` takes, where given), Tab pressed until
        one is in the tree (a row below the fold joins it once Tab scrolls
        it into view)."""
        for _ in range(40):
            nodes = self.nodes()
            if after is not None:
                start = next((i for i, n in enumerate(nodes) if after(n.name)), len(nodes))
                nodes = nodes[start:]
            found = [n for n in nodes if n.getRole() in roles and pred(n.name)]
            if found:
                return found[0]
            now = self.focused()
            self.tab(lambda: self.focused() not in (None, now), 20)
        raise Failure("no %s among %r" % (what, [(n.getRoleName(), n.name) for n in self.nodes()]))

    def reach(self, pred, what, roles=(pyatspi.ROLE_PUSH_BUTTON,), after=None):
        node = self.control_where(pred, what, roles, after)
        if not self.focus_by_tab(node):
            raise self.unreachable(node, (what,))
        return node

    def editor_key(self, name, moment, done, what):
        """`name` pressed, then until `done()` holds; what Orca said from the
        key on is held to the table's rows for `moment`."""
        since = self.speech.mark()
        key(name)
        if not wait_for(done, 15):
            raise Failure("%s: nothing came of %s; labels: %r" % (what, name, self.labels()))
        self.moment((EDITOR, moment), since)

    def shows_label(self, text_key):
        return self.text(text_key) in self.labels()

    def size_by_keys(self, title_key, moment, keys):
        """In the dialog titled `title_key`: Tab to its slider, `keys` on it
        (each step heard as a size), then Accept."""
        if not wait_for(lambda: self.shows_label(title_key) and any(
                n.getRole() == pyatspi.ROLE_SLIDER for n in self.nodes()), 30):
            raise Failure("%s never opened with a slider; labels: %r" % (self.text(title_key), self.labels()))
        slider = self.reach(lambda _: True, "slider", (pyatspi.ROLE_SLIDER,))

        def value():
            slider.clearCache()
            return slider.queryValue().currentValue
        for name in keys:
            was = value()
            self.editor_key(name, "slider", lambda: value() != was, "the size slider")
        accept = self.text("disk.dialog_accept")
        self.reach(lambda n: n == accept, accept)
        self.editor_key("Return", moment, lambda: not self.shows_label(title_key), "Accept")

    def partition_editor(self):
        """On the walk's disk, by Tab, arrows and Return alone, as Orca's
        user works it: a partition added (its size set by arrows), Tab on
        to Apply, one resized, another deleted, the batch applied; then Tab on to the disk
        too small for the system."""
        disk = self.disk + ", "

        def on_disk(name):
            return name.startswith(disk)
        add = self.text("disk.add_named").replace("%{disk}", self.disk)
        self.reach(lambda n: n == add, add, after=on_disk)
        first_change = self.speech.mark()
        self.editor_key("Return", "add", lambda: self.shows_label("disk.add_title"), add)
        self.size_by_keys("disk.add_title", "added", ["Left", "Left"])
        # Tab on to Apply, which came as the dialog closed.
        apply = self.text("disk.apply")
        self.reach(lambda n: n == apply, apply)
        self.moment((EDITOR, "tab-apply"), self.last_tab)

        def named(text_key, num):
            return self.text(text_key).replace("%{num}", num).replace("%{disk}", self.disk)
        resize = named("disk.resize_named", "1")
        self.reach(lambda n: n == resize, resize)
        self.editor_key("Return", "resize", lambda: self.shows_label("disk.resize_title"), resize)
        # A step of an arrow is a hundredth of the range: too little to
        # show on a small partition, a page's step shows.
        self.size_by_keys("disk.resize_title", "resized", ["Page_Down"])
        # A staged delete dims its row and describes it there: the row is
        # read once the focus is back on it.
        delete = named("disk.op_delete", "2")
        row = self.text("disk.partition").replace("%{num}", "2") + ", "
        deleting = self.text("disk.deleting")
        self.reach(lambda n: n == delete, delete)

        def staged():
            return any(n.name.startswith(row) and n.description == deleting for n in self.nodes()
                       if n.getRole() in ROWS)
        # The delete hands the focus to its row, and Orca reads the row as
        # the focus lands there: on a quick machine before the staged state
        # shows, so what it said since the key counts. Where the focus is
        # elsewhere, Shift+Tab takes it to the row, and what Orca says from
        # the last of them counts.
        since = self.speech.mark()
        self.editor_key("Return", "delete", staged, delete)
        for _ in range(4):
            now = self.focused()
            if now is not None and now.name.startswith(row):
                break
            since = self.speech.mark()
            back_tab()
            wait_for(lambda: self.focused() not in (None, now), 20)
        self.moment((EDITOR, "deleted"), since)
        # That changes are staged is news once, as the first comes: not
        # again with each change after it.
        staged_note = self.text("disk.staged")
        times = " ".join(self.speech.since(first_change)).count(staged_note)
        if times != 1:
            self.misses.append("disk.title, partition editor: Orca said %r %d times from the first change to the "
                               "delete" % (staged_note, times))
        self.reach(lambda n: n == apply, apply)
        self.editor_key("Return", "apply", lambda: self.shows_label("disk.confirm_title"), apply)
        yes = self.text("disk.confirm_yes")
        self.reach(lambda n: n == yes, yes)
        self.editor_key("Return", "applied", lambda: self.shows_label("disk.applied"), yes)
        # The disk no system fits on: reachable, and its reason said.
        self.reach(lambda n: n.startswith("Loop ") and not on_disk(n), "the disk too small", ROWS)
        self.moment((EDITOR, "too-small"), self.last_tab)

    def tab(self, moved, timeout):
        """A Tab, then until Orca is done with the focus where it went, as a
        user who listens before the next key: Orca is behind the wizard on
        a busy machine, and a key pressed before it reached a control makes
        it speak of a control already gone."""
        since = self.last_tab = self.speech.mark()
        if not super().tab(moved, timeout):
            return False
        landed = self.focused()
        if landed is None:
            return True
        name = landed.name
        if not self.speech.wait_for(lambda _: any(n == name for _, n in self.speech.focused_since(since)),
                                    since, SPEECH_WAIT):
            self.misses.append("%s: Orca never took the focus to %r (%s); it went to %r"
                               % (self.page_key or self.page, name, landed.getRoleName(),
                                  self.speech.focused_since(since)))
        # And says where it went: a control Orca takes for the one it held
        # (the Back just pressed, gone with its page, where this page's Back
        # stands) is passed over in silence.
        elif name and not self.speech.wait_for(lambda said: any(name in u for u in said), since, SPEECH_WAIT):
            self.misses.append("%s: Tab reached %r (%s) and Orca did not say it; it said %r"
                               % (self.page_key or self.page, name, landed.getRoleName(), self.speech.since(since)))
        return True

    def type_text(self, text):
        """A key at a time, each once Orca got it, as a user types: the
        wizard's every state between two keys then reaches Orca (the
        mismatch of a repeated password that is not whole yet), where keys
        typed at once are taken in one turn of the wizard's loop."""
        for c in text:
            since = self.speech.mark()
            super().type_text(c)
            # By its name where it is a letter or digit (a capital comes
            # after its Shift); Orca logs a password's keys as "*".
            if not self.speech.wait_for(lambda _: any(k in (c, "*") or not c.isalnum()
                                                      for k in self.speech.keys_since(since)), since, SPEECH_WAIT):
                raise Failure("Orca never got the key %r" % c)

    def check_never(self):
        """What Orca must never say, from its page's first arrival on."""
        for e in self.table:
            if e.moment == NEVER and e.page in self.first_arrival:
                since = self.first_arrival[e.page]
                if e.heard(self.speech.since(since), self.text):
                    self.misses.append("%s, from its arrival on: Orca said %s, which it must not; it said %r"
                                       % (e.page, e.describe(self.text), self.speech.since(since)))

    def check_language(self, wanted):
        """The language Orca was asked to speak the wizard's texts in, from
        the first page after the language page to now."""
        if self.left_language is None or not any(e.page == ANY_PAGE and e.moment == LANGUAGE_PAGE_LEFT
                                                 for e in self.table):
            return
        # Orca 43 asks for a language only when it reads a field's text
        # through the Text interface, and on some walks never does: no
        # request is no evidence either way. A request for any other
        # language is a text the wizard marked in the wrong one.
        asked = {lang for lang, _ in self.speech.languages_since(self.left_language)}
        print("orca languages asked after the language page: %r" % sorted(asked))
        if asked - {wanted}:
            self.misses.append("%s: Orca was asked for the languages %r, not %r alone"
                               % (describe(LANGUAGE_PAGE_LEFT), sorted(asked), wanted))


def back_tab():
    r = subprocess.run(["wtype", "-M", "shift", "-k", "Tab", "-m", "shift"], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("wtype shift+Tab: %s" % r.stderr.strip())


def describe(moment):
    if moment == ARRIVE:
        return "on arrival"
    if isinstance(moment, tuple):
        return "%s %s" % (moment[0], "/".join(str(m) for m in moment[1:]))
    return str(moment)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", choices=("install", "configure"), required=True)
    ap.add_argument("--sway-pid", type=int, required=True, help="the sway whose Xwayland Orca runs on")
    ap.add_argument("--work", required=True, help="Orca's and speech-dispatcher's home, and Orca's debug log")
    ap.add_argument("--keyboard", required=True, help="zem-test-keyboard: keys with the standard keymap")
    ap.add_argument("--disk", help="the walk's disk, by its label; the partition editor is worked on it")
    ap.add_argument("--language-code", default="en",
                    help="the language chosen on the language page by its own name (its texts are --texts)")
    args, texts, command = parse_walk_arguments(ap)
    args.by_keyboard = True
    # Encryption on, on a machine without a TPM: the account page warns.
    args.encrypt = args.scenario == "install"
    args.until = None
    args.real = False
    args.progress_limit = 30
    steps = INSTALL if args.scenario == "install" else CONFIGURE
    if args.language_code != "en":
        own_name = [("button-text", texts["_meta.endonym"])]
        steps = [(p, own_name if p is LANGUAGE else c) for p, c in steps]
    # A user name that starts wrong first (a capital), for its hint, then
    # the right one typed over it.
    steps = [(p, controls and [x for c in controls for x in ([("type", c[1], "W"), ("replace",) + c[1:]]
                                                              if c[:2] == ("type", "account.username") else [c])])
             for p, controls in steps]
    steps = adapt(steps, args)
    if args.disk is not None:
        # The partition editor, before the walk's disk is chosen.
        steps = [(p, [(EDITOR,)] + c if p == "disk.title" else c) for p, c in steps]
    table = expectations(args.scenario)

    with OrcaSession(args.work, args.sway_pid) as orca:
        w = OrcaWalker(texts, args.shots, orca.speech, table, args.keyboard, args.disk)

        def body(wizard, pointer, empty):
            try:
                code = walk(wizard, w, steps, args, empty)
            finally:
                # What Orca said, as far as the walk came.
                for page, moment, said in w.spoken:
                    print("orca %s, %s: %s" % (page, moment, " | ".join(said)), flush=True)
            w.check_never()
            w.check_language(args.language_code)
            if code == 0 and w.misses:
                raise Failure("Orca did not say what the table wants:\n  " + "\n  ".join(w.misses))
            return code
        return run_session(command, args.shots, body)


if __name__ == "__main__":
    sys.exit(main())
