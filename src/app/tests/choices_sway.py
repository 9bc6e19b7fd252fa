#!/usr/bin/python3
"""The configure scenario's choices as a keyboard user and a screen reader
meet them, in the real wizard under a compositor the caller started.

- Account: the password's repeat typed a key at a time into its field. While
  it is still the start of the password no "Passwords do not match." may be
  said (neither announced nor made the field's description); a key that makes
  it wrong must be said.
- Wi-Fi: the manual network's dialog opened with an empty name: its greyed
  Connect says why, on screen and as its description.
- Navigation: the card chosen must stand out more than the other, measured
  on the screen: its edge at least 3:1 against the page and thicker than the
  unchosen card's by two pixels at least.
- Storage: space on a row chooses it and leaves the page where it is; Return
  then goes on.

Run and exit status as walker.py says.
"""
import argparse
import os
import subprocess
import sys

# The walk's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import LANGUAGE, PASSWORD, USER  # noqa: E402
from screen_contrast import ground, luminance, ratio, screen  # noqa: E402
from walker import Failure, Walker, end_by_sigterm, extents, key, on_the_bus, pyatspi, run_session, wait_for, \
    window_shown, parse_walk_arguments  # noqa: E402


def wtype(text):
    r = subprocess.run(["wtype", text], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("wtype %s: %s" % (text, r.stderr.strip()))


class Heard:
    """What a screen reader is told: live announcements and the new
    descriptions of objects, in order."""

    def __init__(self):
        self.told = []

    def announced(self, event):
        self.told.append(("announced", event.any_data))

    def described(self, event):
        self.told.append(("description", event.any_data if isinstance(event.any_data, str) else ""))

    def said(self, text):
        return [t for t in self.told if text in (t[1] or "")]


def leave(w, page, controls):
    w.arrive(page, 30)
    for wanted in controls:
        w.press(wanted)
    if not wait_for(lambda: not w.on_page(page), 15):
        raise Failure("pressing %r did not leave %r; labels: %r" % (controls, page, w.labels()))


def repeat_typed(w, heard):
    w.arrive("account.title", 30)
    w.press(("type", "account.username", USER))
    w.press(("type", "account.password", PASSWORD))
    field = w.pressable(("type", "account.password_confirm", ""))
    field.queryComponent().grabFocus()
    if not wait_for(lambda: w.is_focused(field), 10):
        raise Failure("the repeat's field did not take the focus")
    mismatch = w.text("account.password_mismatch")

    def length():
        field.clearCache()
        return field.queryText().characterCount
    # A key at a time, each seen in the field before the next: whatever the
    # wizard says about a key is said before the field shows the next one.
    for n, ch in enumerate(PASSWORD[:-1], 1):
        wtype(ch)
        if not wait_for(lambda: length() == n, 10):
            raise Failure("the repeat holds %d characters after %d keys" % (length(), n))
        # The text on screen follows every key: it is there while the repeat
        # is shorter than the password.
        if not wait_for(lambda: mismatch in w.labels(), 10):
            raise Failure("no %r on screen after %d characters of the repeat" % (mismatch, n))
    if heard.said(mismatch):
        raise Failure("%r was said while the repeat was the start of the password: %r" % (mismatch, heard.told))
    wtype("x")
    if not wait_for(lambda: heard.said(mismatch), 10):
        raise Failure("a wrong character in the repeat was not said as %r: %r" % (mismatch, heard.told))
    key("BackSpace")
    wtype(PASSWORD[-1])
    if not wait_for(lambda: mismatch not in w.labels(), 10):
        raise Failure("%r stays with the repeat right" % mismatch)
    leave(w, "account.title", [("button", "common.continue")])


def manual_connect(w):
    w.arrive("wireless.title", 30)
    w.press(("button", "wireless.add_manually"))
    why = w.text("wireless.connect_why")
    connect = w.text("wireless.connect")

    def greyed():
        for n in w.nodes():
            if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == connect:
                return n
        return None
    if not wait_for(lambda: greyed() is not None, 15):
        raise Failure("the manual network's dialog shows no %r; labels: %r" % (connect, w.labels()))
    button = greyed()
    if button.getState().contains(pyatspi.STATE_ENABLED):
        raise Failure("Connect answers with no network name")
    if button.description != why:
        raise Failure("the greyed Connect is described as %r, not %r" % (button.description, why))
    if why not in w.labels():
        raise Failure("the greyed Connect's reason %r is not on screen; labels: %r" % (why, w.labels()))
    w.shot("manual-network")
    w.press(("button", "disk.dialog_cancel"))
    leave(w, "wireless.title", [("button", "wireless.use_cellular")])


def edge(picture, box, page):
    """How many pixels thick a card's edge is, across its left side a third
    of the way down, and its contrast against the page: the first run of
    pixels at least 3:1 from the page's colour inward from the card's side
    (the focus ring drawn round the card lies outside it)."""
    x, y, w, h = (int(v) for v in box)
    row = picture[y + h // 3]
    behind = luminance(page)
    best = (0, 0.0)
    run, worst = 0, None
    for px in range(x + 4, min(x + w // 4, picture.shape[1])):
        r = float(ratio(luminance(row[px]), behind))
        if r >= 3.0:
            run += 1
            worst = r if worst is None else min(worst, r)
        elif run:
            break
    if run:
        best = (run, worst)
    return best


def cards_compared(w):
    w.arrive("navigation.title", 30)
    chosen, other = w.text("navigation.gestures_title"), w.text("navigation.buttons_title")
    w.press(("button", "navigation.gestures_title", "space"))
    # A chosen card is a checked radio: what a screen reader says of it.
    if not wait_for(lambda: w.is_checked(w.control(("button", "navigation.gestures_title"))), 10):
        raise Failure("space did not choose %r" % chosen)
    w.shot("navigation-chosen")
    picture = screen()
    boxes = {}
    for n in w.nodes():
        if n.name in (chosen, other) and n.getState().contains(pyatspi.STATE_FOCUSABLE):
            boxes[n.name] = extents(n)
    if len(boxes) != 2:
        raise Failure("the two cards are not both in the tree: %r" % boxes)
    x, y, bw, bh = (int(v) for v in boxes[chosen])
    page = ground(picture[max(y - 8, 0):y, x:x + bw].reshape(-1, 3))
    thick_chosen, ratio_chosen = edge(picture, boxes[chosen], page)
    thick_other, _ = edge(picture, boxes[other], page)
    print("chosen card's edge %d px at %.2f:1, the other's %d px" % (thick_chosen, ratio_chosen, thick_other),
          flush=True)
    if thick_chosen == 0:
        raise Failure("the chosen card has no edge of 3:1 against the page")
    if thick_chosen < thick_other + 2:
        raise Failure("the chosen card's edge (%d px at %.2f:1) does not stand out from the other's (%d px)"
                      % (thick_chosen, ratio_chosen, thick_other))
    leave(w, "navigation.title", [("button", "common.continue")])


def storage_by_space(w):
    w.arrive("storage.title", 30)
    local = ("button", "storage.local")
    node = w.control(local)
    if not w.focus_by_tab(node, arrows=True):
        raise w.unreachable(node, local)
    key("space")
    if not wait_for(lambda: w.on_page("storage.title") and w.is_checked(w.control(local)), 10):
        raise Failure("space on %r did not choose it in place (page %r)" % (w.text("storage.local"), w.labels()))
    w.shot("storage-chosen")
    key("Return")
    w.arrive("permissions.title", 30)


def run(wizard, w, args, empty, heard):
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    leave(w, LANGUAGE, [("button-text", "English")])
    leave(w, "welcome.title", [("button", "welcome.cta")])
    repeat_typed(w, heard)
    manual_connect(w)
    cards_compared(w)
    storage_by_space(w)
    end_by_sigterm(wizard)
    print("OK: %d screens" % w.count)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    args, texts, command = parse_walk_arguments(ap)
    heard = Heard()
    pyatspi.Registry.registerEventListener(heard.announced, "object:announcement")
    pyatspi.Registry.registerEventListener(heard.described, "object:property-change:accessible-description")
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: run(wizard, Walker(texts, args.shots, pointer), args,
                                                          empty, heard),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
