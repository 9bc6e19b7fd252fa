#!/usr/bin/python3
"""Walks the real wizard's install scenario from its splash to its last page
the way a blind user with a screen reader does: nothing but AT-SPI. No key
and no pointer reaches the compositor; buttons and rows are pressed by their
"click" action, text fields are filled through EditableText.

On every page it checks what such a user needs: the page's title (or, for
the language list, its texts) is exposed, every control that takes the
focus has a name, and every control that can be pressed offers the action
that presses it. Over the install it listens to the announcements
("object:announcement"), to the progress bar's value and to the window's
names, and checks that the step arrives, politely, in order, the percentage
as the bar's value alone, that it is too late to cancel as news of the
install's progress too, and that the finish is
told once after them: the finish page's title names the window activated
for it, which a screen reader speaks, and is not said a second time as
live news.

The page order and the controls pressed are the install walk's table in
scenarios.py, walked by walker.py's walk; only how a control is pressed
differs.

Run and exit status as walker.py says.
"""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import INSTALL  # noqa: E402
from walker import Failure, Shows, Walker, extents, is_password, pyatspi, run_session, wait_for, walk, \
    parse_walk_arguments  # noqa: E402

PHASES = ["progress.phase_partition", "progress.phase_format", "progress.phase_copy",
          "progress.phase_bootloader", "progress.phase_finalize"]
PERCENT = re.compile(r"^(\d+)%$")
# AT-SPI's politeness of a live region that waits for the user to pause.
POLITE = 1

# Controls a screen reader moves to and presses.
PRESSABLE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
             pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LIST_ITEM}
NAMED = PRESSABLE | {pyatspi.ROLE_SLIDER, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT}


class ScreenReaderWalker(Walker):
    """The install walk's walker with every press and every typed text going
    through AT-SPI, and a screen reader user's checks on every page."""

    def __init__(self, texts, shots):
        super().__init__(texts, shots)
        self.announcements = []  # (text, politeness) in arrival order
        # Live announcements, renamed objects and activated windows together,
        # in arrival order: (event, its source, text, politeness).
        self.told = []
        self.pages = []
        self.bar_values = []  # the progress bar's values, in percent, as they moved
        self.described_values = []  # the percentages Cancel's description said, in order
        self.window_values = []  # the percentages a window said as it was activated

    def heard(self, event):
        self.announcements.append((event.any_data, event.detail1))
        self.told.append(("live", event.source, event.any_data, event.detail1))

    # The percentage is the progress bar's value, which a screen reader says
    # as it moves (a live text beside it was heard twice).
    def valued(self, event):
        try:
            if event.source.getRole() != pyatspi.ROLE_PROGRESS_BAR:
                return
        except Exception:  # a bar gone with its page
            return
        if str(event.type) != "object:value-changed":
            return
        # libatspi hands a client a value event's number as 0 (it keeps only
        # a text or an object), so the bar is asked: it may have moved on
        # since, never back.
        try:
            value = event.source.queryValue().currentValue
        except Exception:  # a bar gone with its page
            return
        self.bar_values.append(int(round(value * 100)))

    # Where Cancel holds the focus, its description says the step and the
    # percentage instead, and the bar's value moves in silence.
    def described(self, event):
        try:
            if event.source.name != self.text("progress.cancel"):
                return
        except Exception:  # a button gone with its page
            return
        m = re.search(r"(\d+)%$", event.any_data if isinstance(event.any_data, str) else "")
        if m:
            self.described_values.append(int(m.group(1)))

    def renamed(self, event):
        text = event.any_data if isinstance(event.any_data, str) else None
        self.told.append(("name", event.source, text, None))

    # A new page comes in a window of its own, activated with the page's name.
    def activated(self, event):
        text = event.any_data if isinstance(event.any_data, str) else event.source.name
        self.told.append(("window", event.source, text, None))
        # A reader turning to a window reads its description with it: on
        # the progress page, where the install stands, which the bar's
        # value then does not say again at once.
        try:
            m = re.search(r"(\d+)%", event.source.description or "")
        except Exception:  # a window gone with its page
            return
        if m:
            self.window_values.append(int(m.group(1)))

    def window_named(self):
        """What the window was named, in order, as (index in told, name): the
        names of the windows activated, and the current window's new names."""
        window = self.window()
        return [(i, text) for i, (kind, source, text, _) in enumerate(self.told)
                if kind == "window" or (kind == "name" and source == window)]

    # --- pressing ----------------------------------------------------------

    def press(self, wanted):
        node = self.pressable(wanted)
        if wanted[0] == "type":
            self.type_into(node, wanted)
            return
        do_action(node, "click", wanted)

    def type_into(self, node, wanted):
        text = wanted[2]
        try:
            editable = node.queryEditableText()
        except NotImplementedError:
            raise Failure("text field %r cannot be edited through AT-SPI" % (wanted[1],))
        if not editable.setTextContents(text):
            raise Failure("text field %r refused %r" % (wanted[1], text))
        if is_password(node, wanted):
            # A password field never shows its text; the account page's
            # Continue tells whether it took it.
            return

        def shown():
            node.clearCache()
            t = node.queryText()
            return t.getText(0, t.characterCount)
        if not wait_for(lambda: shown() == text, 10):
            raise Failure("field %r shows %r after setting %r" % (wanted[1], shown(), text))

    # --- what a screen reader user needs on each page ----------------------

    def arrive(self, page, timeout=30, back_to=None):
        got = super().arrive(page, timeout, back_to)
        self.check_page(got)
        if got == "finish.install_title":
            self.check_announcements()
        self.pages.append(got if isinstance(got, str) else got.name)
        return got

    def check_page(self, page):
        nodes = self.nodes()
        labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        wanted = page.texts if isinstance(page, Shows) else [self.text(page)]
        for text in wanted:
            shown = [l for l in labels if l.name == text]
            if not shown or not any(l.getState().contains(pyatspi.STATE_SHOWING) for l in shown):
                raise Failure("%r: %r is not exposed as a label that shows" % (page_title(page), text))
        for n in nodes:
            role = n.getRole()
            states = n.getState()
            # Its own name: Orca speaks nothing else when it takes the focus,
            # so a row, a field or a switch named only by a text beside it
            # would be spoken as its role alone.
            if role in NAMED and states.contains(pyatspi.STATE_FOCUSABLE) and not n.name:
                raise Failure("%r: a focusable %s at %r has no name; labels: %r"
                              % (page_title(page), n.getRoleName(), extents(n),
                                 [(l.name, extents(l)) for l in labels]))
            # A list item that takes no focus holds a row and its buttons.
            holder = role == pyatspi.ROLE_LIST_ITEM and not states.contains(pyatspi.STATE_FOCUSABLE)
            if role in PRESSABLE and states.contains(pyatspi.STATE_ENABLED) and not holder \
                    and "click" not in action_names(n):
                raise Failure("%r: the %s %r offers no click action (%r)"
                              % (page_title(page), n.getRoleName(), n.name, action_names(n)))

    # --- the announcements of the install ----------------------------------

    def progress_kind(self, text):
        if PERCENT.match(text or ""):
            return "percent"
        if text in [self.text(k) for k in PHASES]:
            return "phase"
        # Cancel gone past its last point: the page says why.
        if text == self.text("progress.too_late"):
            return "too late"
        return None

    def check_announcements(self):
        finish = self.text("finish.install_title")
        # The finish reaches a screen reader as the name of the window
        # activated for it; it is live news only where the window is not the
        # one the user is in.
        def told_finish():
            return [i for i, t in self.window_named() if t == finish] + \
                [i for i, (kind, _, t, _) in enumerate(self.told) if kind == "live" and t == finish]
        if not wait_for(told_finish, 10):
            raise Failure("the finish was never told; heard %r, the window named %r"
                          % (self.announcements, [t for _, t in self.window_named()]))
        heard = self.announcements
        for text, politeness in heard:
            if politeness != POLITE:
                raise Failure("%r announced with politeness %r, not polite" % (text, politeness))
        # Nothing but the progress and the finish is live on this walk.
        strays = [t for t, _ in heard if t != finish and self.progress_kind(t) is None]
        if strays:
            raise Failure("announcements outside the install's progress: %r" % strays)
        if not any(self.progress_kind(t) for t, _ in heard):
            raise Failure("the progress page announced nothing; heard %r" % heard)
        last_progress = max(i for i, (kind, _, t, _) in enumerate(self.told)
                            if kind == "live" and self.progress_kind(t))
        finish_at = told_finish()
        if len(finish_at) != 1 or finish_at[0] < last_progress:
            raise Failure("the finish must be told once, after the progress: heard %r, the window named %r"
                          % (heard, [t for _, t in self.window_named()]))
        if any(self.progress_kind(t) == "percent" for t, _ in heard):
            raise Failure("a percentage was announced beside the progress bar's value: %r" % heard)
        # Each route on its own goes forward only: the bar's value, and the
        # percentages Cancel's description says.
        for route, values in (("the progress bar's value", self.bar_values),
                              ("Cancel's description", self.described_values)):
            steps = [p for i, p in enumerate(values) if i == 0 or p != values[i - 1]]
            if any(b <= a for a, b in zip(steps, steps[1:])):
                raise Failure("%s went back: %r" % (route, steps))
        # The simulated install runs from 1 % to 96 % in steps of at most 5;
        # the window says where it stands as the page comes.
        percents = sorted(set(self.bar_values) | set(self.described_values) | set(self.window_values))
        if not percents or percents[0] > 10 or percents[-1] < 90 or len(percents) < 5:
            raise Failure("the progress bar's value, Cancel's description and the page's window do not follow the "
                          "install: bar %r, description %r, window %r"
                          % (self.bar_values, self.described_values, self.window_values))
        phases = [PHASES.index(k) for t, _ in heard for k in PHASES
                  if self.progress_kind(t) == "phase" and self.text(k) == t]
        # The step the page comes at is said with the window, in its
        # description, not again as news: news begins at it or the next.
        if phases != sorted(set(phases)) or phases[:1] not in ([0], [1]) or phases[-1:] != [len(PHASES) - 1]:
            raise Failure("steps announced out of order or missing: %r" % [PHASES[p] for p in phases])
        print("announced: %s; then the window named %r" % (", ".join(t for t, _ in heard), finish), flush=True)


def page_title(page):
    return page.name if isinstance(page, Shows) else page


def action_names(node):
    try:
        a = node.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def do_action(node, name, wanted):
    names = action_names(node)
    if name not in names:
        raise Failure("%r offers no %s action (it has %r)" % (wanted, name, names))
    if not node.queryAction().doAction(names.index(name)):
        raise Failure("%r refused its %s action" % (wanted, name))


def main():
    ap = argparse.ArgumentParser()
    args, texts, command = parse_walk_arguments(ap)

    w = ScreenReaderWalker(texts, args.shots)
    pyatspi.Registry.registerEventListener(w.heard, "object:announcement")
    pyatspi.Registry.registerEventListener(w.renamed, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(w.valued, "object:value-changed")
    pyatspi.Registry.registerEventListener(w.described, "object:property-change:accessible-description")
    pyatspi.Registry.registerEventListener(w.activated, "window:activate")

    def body(wizard, pointer, empty):
        walk_args = argparse.Namespace(scenario="install", shots=args.shots, until=None, disk=None, real=False,
                                       progress_limit=30)
        code = walk(wizard, w, INSTALL, walk_args, empty)
        if code == 0 and "finish.install_title" not in w.pages:
            raise Failure("the walk ended without the finish page: %r" % w.pages)
        return code
    try:
        # No key and no pointer: nothing held on the seat.
        return run_session(command, args.shots, body, keyboard=False)
    finally:
        pyatspi.Registry.deregisterEventListener(w.heard, "object:announcement")
        pyatspi.Registry.deregisterEventListener(w.renamed, "object:property-change:accessible-name")
        pyatspi.Registry.deregisterEventListener(w.activated, "window:activate")

if __name__ == "__main__":
    sys.exit(main())
