"""The walker: how the real wizard is found on the accessibility bus, how a
page is told, how a control is pressed and a field typed into, how every
page is saved as a screenshot, and the walk of a table of pages from the
splash to the end. The tables themselves are in scenarios.py; the scripts
that run a walk (wizard_walk.py, atspi_walk.py, disk_sway.py) import both.

Each script runs inside a private session bus (dbus-run-session) with
XDG_RUNTIME_DIR and WAYLAND_DISPLAY set, the wizard's command line after
"--", and exits 0 on success, 1 on a failure ("FAIL: ..."), 77 when
something it needs is missing (the reason is printed).
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import traceback

# The screen reader's side that the toolkit's own client uses too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "zem", "tests", "a11y"))
from atspi_support import Failure, GLib, find_app, grab, pyatspi, set_enabled, wait_for  # noqa: E402,F401

APP_ID = "net.tavix.Installer"


class NothingToPick(Exception):
    pass


# --- the walk, as data ------------------------------------------------------
#
# A step is the page expected on screen and the controls to press there, in
# order, to move on. A page is the catalogue key of its title, or `Shows`
# for a page without a title: known by texts it shows. A control is
# ("button", text key) for a control named or showing that text,
# ("button-text", text) for one showing a text outside the catalogue,
# ("row", n) for the n-th choice row (a pressable area with a label that is
# not the back control), or ("type", label key, text) for text typed into
# the field of that label (its name, the label it is labelled by, or the
# label a screen reader infers: `control_name`), or ("type", n, text) into
# the n-th text field; ("switch", title key) and ("switch", n) likewise; a
# third member of a button or row names the key that presses it (Return
# unless told), or POINTER for a click at its middle. ("row-showing", text)
# is the one choice row that shows exactly that text, ("switch-on", text
# key) the switch titled that text, turned on unless it is, and ("shows",
# text) no press at all but a check that some text on screen, other than a
# row's own label, contains that text (a dialog naming the chosen disk).
# ("summary",) is no press either: the finish page's summary must list
# exactly what the walk made true (encryption only when the account page's
# switch was on when it was left; no theme, which the wizard never offers).
# A step without controls waits for the page to move on by itself.


class Shows:
    def __init__(self, name, texts):
        self.name = name
        self.texts = texts


POINTER = "pointer"

# Every language is listed under its own name: the page has no title.
# Not in test mode: the wizard ends by itself after the last tutorial, once
# the language is applied and the account staged for the next boot.
ENDS = "the wizard ends"


def page_name(page):
    return page.name if isinstance(page, Shows) else page


# A page's file name: its title key without "title" ("disk.title" is
# "disk", "tutorial_gestures.step_1_title" is "tutorial_gestures-step_1").
def page_id(name):
    section, _, item = name.partition(".")
    item = item[:-len("title")] if item.endswith("title") else item
    item = item.rstrip("_-")
    return section + ("-" + item if item else "")


class Walker:
    def __init__(self, texts, shots, pointer=None, by_pointer=False, check=None, page_shots=None, fit=False,
                 turn=None, scale=1, by_keyboard=False, contrast=None):
        self.texts = texts
        # A `ContrastCheck` (screen_contrast.py): every page arrived at is
        # measured from the screen once it has settled.
        self.contrast = contrast
        self.shots = shots
        self.pointer = pointer
        # Every control pressed with the pointer and every field focused by
        # a click, as a user at the screen would: the screen reader's side
        # only reads what is shown and where.
        self.by_pointer = by_pointer
        # Tab, Return and space alone: a control Tab cannot reach is a
        # failure, never a reason to move the focus another way.
        self.by_keyboard = by_keyboard
        self.check = check
        self.page_shots = page_shots
        # Every picture must lie inside the page's side margins (a page laid
        # out for a wider screen than the one it is on cuts them there), and
        # no text may be cut by the window's bottom, nor the page's title
        # and subtitle by the edge of a scrolled area at rest.
        self.fit = fit
        # (page title key, swaymsg socket): on that page the output is turned
        # and turned back, and the page must follow both times.
        self.turn = turn
        # The output's scale: the tree gives places in the window's buffer
        # pixels, the pointer moves in the compositor's logical ones.
        self.scale = scale
        self.page = "splash"
        # The title key of the page arrived at, when it has a title.
        self.page_key = None
        # The account page's encryption switch as it was when the page was left.
        self.encrypted = False
        self.checked = set()
        self.saved = set()
        self.app = None
        self.last_shot = None
        self.count = 0

    def text(self, key):
        return self.texts.get(key, key)

    def nodes(self):
        out = []

        def walk(node):
            node.clearCache()
            for i in range(node.childCount):
                c = node.getChildAtIndex(i)
                if c is None:
                    continue
                out.append(c)
                walk(c)
        # A new page comes in a window of its own: a walk the page changed
        # under read the old window, gone by then, and is read again.
        for _ in range(10):
            out.clear()
            walk(self.app)
            if not out or self.window() == out[0]:
                break
        return out

    def labels(self):
        return [n.name for n in self.nodes() if n.getRole() == pyatspi.ROLE_LABEL]

    def on_page(self, page):
        labels = self.labels()
        if isinstance(page, Shows):
            return all(t in labels for t in page.texts)
        return self.text(page) in labels

    def describe(self, page):
        return page.texts if isinstance(page, Shows) else self.text(page)

    def fields(self):
        return [n for n in self.nodes() if n.getRole() in FIELDS]

    def focused(self):
        for n in self.nodes():
            if n.getState().contains(pyatspi.STATE_FOCUSED):
                return n
        return None

    # The control a step names, on the page now shown: by its name and role
    # where the step gives a name, as a screen reader user finds it. A
    # pressable area's texts are the labels drawn inside its rectangle (the
    # tree may list them beside it rather than below it).
    def control(self, wanted):
        kind, what = wanted[:2]
        nodes = self.nodes()
        buttons = [n for n in nodes if n.getRole() in PRESSABLE]
        labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]

        def texts(button):
            return [l.name for l in labels if inside(extents(l), extents(button))]

        def listing():
            return [(x.getRoleName(), x.name) for x in nodes]
        if kind in ("switch", "switch-on"):
            switches = [n for n in nodes if n.getRole() in SWITCHES]
            if isinstance(what, int):
                if what >= len(switches):
                    raise Failure("no switch %d among %r" % (what, listing()))
                return switches[what]
            want = self.text(what)
            for n in switches:
                if control_name(n, labels) == want:
                    return n
            # A switch without a name of its own is the one on its title's row.
            title = [l for l in labels if l.name == want]
            if title:
                _, ty, _, th = extents(title[0])
                for n in switches:
                    _, y, _, h = extents(n)
                    if y < ty + th and ty < y + h:
                        return n
            raise Failure("no switch %r among %r" % (want, listing()))
        if kind in ("type", "replace"):
            fields = [n for n in nodes if n.getRole() in FIELDS]
            if isinstance(what, int):
                if what >= len(fields):
                    raise Failure("no text field %d among %r" % (what, listing()))
                return fields[what]
            want = self.text(what)
            for n in fields:
                if control_name(n, labels) == want:
                    return n
            raise Failure("no text field named %r among %r" % (want, [
                (x.getRoleName(), control_name(x, labels)) for x in fields]))
        if kind == "row-showing":
            rows = [n for n in buttons if what in texts(n) or (not texts(n) and n.name == what)]
            if len(rows) != 1:
                raise Failure("%d rows show %r (labels: %r)" % (len(rows), what, [l.name for l in labels]))
            return rows[0]
        if kind in ("button", "button-text"):
            want = self.text(what) if kind == "button" else what
            found = [n for n in buttons if n.name == want] or [n for n in buttons if want in texts(n)]
            if not found:
                raise Failure("no control %r among %r" % (want, listing()))
            if self.by_keyboard:
                # A card the pointer presses as a whole is reached by keys
                # through the control inside it that takes the focus (its
                # radio), where it has one.
                box = extents(found[0])
                inner = [n for n in buttons if focusable(n) and inside(extents(n), box) and extents(n) != box]
                if inner:
                    return inner[0]
            return found[0]
        # A choice row: a pressable area drawing texts of its own (named by
        # them or not), other than Back.
        back = self.text("common.back")
        rows = [n for n in buttons if texts(n) and back not in texts(n) and n.name != back]
        if what is None:
            return rows
        if not rows and self.on_page("disk.title"):
            raise NothingToPick("this machine lists no disk to install on")
        if what >= len(rows):
            raise Failure("no choice row %d among %r" % (what, [(x.getRoleName(), x.name) for x in nodes]))
        return rows[what]

    def row_count(self):
        rows = []
        wait_for(lambda: rows.append(len(self.control(("row", None)))) or rows[-1] > 0, 10)
        if not rows or rows[-1] == 0:
            raise NothingToPick("this machine lists no disk to install on")
        return rows[-1]

    # The control, once it can be pressed: a control without a message is
    # shown disabled, so this waits until the last press took effect.
    def pressable(self, wanted):
        node = None
        if self.by_keyboard:
            self.tab_until_shown(wanted)

        def ready():
            nonlocal node
            node = self.control(wanted)
            node.clearCache()
            return node.getState().contains(pyatspi.STATE_ENABLED)
        # Eight walks starting at once have kept a disk row from becoming
        # pressable for longer than 15 s; only one that never does fails.
        if not wait_for(ready, 60):
            self.control(wanted)  # says what is missing, when something is
            raise Failure("%r never became pressable" % (wanted,))
        return node

    # By keys a control below the fold is out of the tree until Tab reaches
    # it, which scrolls it into view: Tab, as its user would, until it shows.
    def tab_until_shown(self, wanted, limit=40):
        for _ in range(limit):
            try:
                self.control(wanted)
                return
            except Failure:
                now = self.focused()
                self.tab(lambda: self.focused() not in (None, now), 20)
        self.control(wanted)  # says what is missing

    # Pressing a control with the keyboard: focus it, then Return. This is
    # the one place that says how a control is pressed, so a pointer or a
    # touch can take its place.
    def press(self, wanted):
        # A control without a message is shown disabled: a press before the
        # last one has taken effect (a row chosen before Continue) would be
        # lost, so wait until it can be pressed.
        if wanted[0] == "shows":
            text = wanted[1]
            if not wait_for(lambda: any(text in l and l != text for l in self.labels()), 15):
                raise Failure("nothing on screen names %r; labels: %r" % (text, self.labels()))
            return
        if wanted[0] == "summary":
            self.check_summary()
            return
        if wanted[0] == "manual-eye":
            self.manual_eye_by_keys()
            return
        if self.page == "account" and wanted == ("button", "common.continue"):
            self.encrypted = self.switch_state("account.encrypt_title")
        if wanted[0] == "submit":
            # Return in the field that has the focus (the last one typed
            # into) sends the page on.
            now = self.focused()
            if now is None or now.getRole() not in FIELDS:
                raise Failure("Return to submit, but the focus is on %r" % (now and (now.getRoleName(), now.name),))
            key("Return")
            return
        node = self.pressable(wanted)
        self.check_texts()
        if self.by_keyboard:
            self.press_by_keys(node, wanted)
            return
        if wanted[0] in ("type", "replace"):
            self.type_into(node, wanted)
            return
        if wanted[0] == "switch":
            self.flip(node, wanted)
            return
        if wanted[0] == "switch-on":
            if self.is_checked(node):
                return
            self.click(node, wanted)
            if not wait_for(lambda: self.is_checked(self.control(wanted)), 10):
                raise Failure("%r did not turn on" % (wanted,))
            return
        if (len(wanted) > 2 and wanted[2] == POINTER and self.pointer is not None) or self.by_pointer:
            self.click(node, wanted)
            return
        if not self.focus_by_tab(node):
            # Not in the tab order: move the focus the way a screen reader does.
            node.queryComponent().grabFocus()
            if not wait_for(lambda: self.is_focused(node), 10):
                raise Failure("focus did not reach %r" % (wanted,))
        key(wanted[2] if len(wanted) > 2 else "Return")

    def check_summary(self):
        lines = ("finish.bullet_1", "finish.bullet_2", "finish.bullet_3")
        want = {"finish.bullet_1": self.encrypted, "finish.bullet_2": True, "finish.bullet_3": False}
        labels = self.labels()
        wrong = ["%s %r" % ("missing" if want[k] else "shown", self.text(k)) for k in lines
                 if (self.text(k) in labels) != want[k]]
        if wrong:
            raise Failure("the summary says what is not so (encryption %s): %s; labels: %r"
                          % ("on" if self.encrypted else "off", ", ".join(wrong), labels))

    # By keys alone: Tab until the control has the focus, then a field gets
    # its text typed, a switch is turned with space, a choice row is pressed
    # with space and every other control with Return.
    def press_by_keys(self, node, wanted):
        if not self.focus_by_tab(node):
            raise self.unreachable(node, wanted)
        if wanted[0] in ("type", "replace"):
            self.type_into(node, wanted)
            return
        if wanted[0] in ("switch", "switch-on"):
            before = self.is_checked(node)
            if wanted[0] == "switch-on" and before:
                return
            key("space")
            if not wait_for(lambda: self.is_checked(self.control(wanted)) != before, 10):
                raise Failure("space did not turn %r" % (wanted,))
            return
        named = wanted[2] if len(wanted) > 2 and wanted[2] != POINTER else None
        key(named or ("space" if wanted[0] in ("row", "row-showing") or is_choice(node) else "Return"))

    # What Tab reaches instead of a control: the failure that says so.
    def unreachable(self, node, wanted):
        now = self.focused()
        return Failure("Tab never reaches %r (the %s at %r); focus on %r; in the tab order: %r" % (
            wanted, node.getRoleName(), extents(node), now and (now.getRoleName(), now.name, extents(now)),
            [(n.getRoleName(), n.name, extents(n)) for n in self.nodes() if focusable(n)]))

    # Typing into a field: the focus moves there the screen reader's way and
    # the text comes as keys. A field that shows its text must show what was
    # typed; a password field shows nothing to check.
    def type_into(self, node, wanted):
        text = wanted[2]

        def shown():
            node.clearCache()
            t = node.queryText()
            return t.getText(0, t.characterCount)
        password = is_password(node, wanted)
        if not password and shown() == text:
            return
        if not self.is_focused(node):
            if self.by_keyboard:
                raise Failure("typing into %r without the focus" % (wanted,))
            if self.by_pointer:
                self.click(node, wanted)
            else:
                node.queryComponent().grabFocus()
            if not wait_for(lambda: self.is_focused(node), 10):
                raise Failure("focus did not reach %r" % (wanted,))
        if wanted[0] == "replace":
            # What the field holds goes first, a key per character from its end.
            old = shown()
            if old:
                key("End")
                r = subprocess.run(["wtype"] + ["-k", "BackSpace"] * len(old), capture_output=True, text=True)
                if r.returncode != 0:
                    raise Failure("wtype BackSpace: %s" % r.stderr.strip())
                if not wait_for(lambda: shown() == "", 10):
                    raise Failure("field %r still shows %r after deleting it" % (wanted[1], shown()))
        self.type_text(text)
        if not password and not wait_for(lambda: shown() == text, 10):
            raise Failure("field %r shows %r after typing %r" % (wanted[1], shown(), text))

    def type_text(self, text):
        r = subprocess.run(["wtype", text], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("wtype %s: %s" % (text, r.stderr.strip()))

    # The manual network's dialog opened from its list row by keys, a
    # password typed, Tab on to the field's eye and space on it: the
    # password shows, as a user who cannot see the tap's target needs it to.
    def manual_eye_by_keys(self):
        self.press(("button", "wireless.add_manually"))
        if not wait_for(lambda: self.on_page("wireless.manual_title"), 15):
            raise Failure("the manual network dialog never opened; labels: %r" % self.labels())
        self.check_texts()
        self.press(("type", 1, "walk-pw"))
        eye = ("button", "common.password_show")
        node = self.pressable(eye)
        if not self.focus_by_tab(node):
            raise self.unreachable(node, eye)
        key("space")
        hide = ("button", "common.password_hide")
        if not wait_for(lambda: self.is_checked(self.control(hide)), 10):
            raise Failure("space on the eye did not show the password; in the tree: %r"
                          % [(n.getRoleName(), n.name) for n in self.nodes()])
        self.shot("wireless-manual-eye")
        # Back on the field by Shift+Tab: the eye's space and the way there
        # and back selected nothing and moved no caret.
        r = subprocess.run(["wtype", "-M", "shift", "-k", "Tab", "-m", "shift"], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("wtype shift+Tab: %s" % r.stderr.strip())
        if not wait_for(lambda: self.is_focused(self.control(("type", 1))), 10):
            raise Failure("Shift+Tab from the eye did not go back to its field; focused: %r" % (self.focused(),))
        self.revealed_kept(("type", 1), "walk-pw", "space")
        self.cancel_manual_network()

    # The revealed password field `field` reads what was typed into it, and
    # the next key goes after it: `how` the eye was pressed changed neither
    # the text nor the caret.
    def revealed_kept(self, field, typed, how):
        def text():
            f = self.control(field)
            f.clearCache()
            t = f.queryText()
            return t.getText(0, t.characterCount)
        if not wait_for(lambda: text() == typed, 10):
            raise Failure("the revealed password reads %r, not the typed %r" % (text(), typed))
        self.type_text("9")
        if not wait_for(lambda: text() == typed + "9", 10):
            raise Failure("a key after the eye's %s left %r, not %r" % (how, text(), typed + "9"))
        self.shot("wireless-manual-revealed")

    def cancel_manual_network(self):
        self.press(("button", "disk.dialog_cancel"))
        if not wait_for(lambda: not self.on_page("wireless.manual_title"), 15):
            raise Failure("the manual network dialog stayed after Cancel")

    # Whether the switch titled `key` is on; off when the page has none (no
    # disk to encrypt). The switch found may be gone before it is read (a
    # frame drawn in between), so it is looked up again until one read holds.
    def switch_state(self, key):
        state = []

        def read():
            try:
                state.append(self.is_checked(self.control(("switch-on", key))))
            except Failure:
                state.append(False)
            return True
        if not wait_for(read, 15):
            raise Failure("the switch %r could not be read; labels: %r" % (self.text(key), self.labels()))
        return state[-1]

    def is_checked(self, node):
        node.clearCache()
        return node.getState().contains(pyatspi.STATE_CHECKED)

    # A click at the middle of a control, once that middle is on screen and
    # no other control lies over it (a row scrolled under the page's
    # buttons): until then the page is scrolled towards it with the wheel.
    # A click never lands on anything but the control named.
    def click(self, node, wanted):
        if self.pointer is None:
            raise Failure("pressing %r needs the pointer (--pointer)" % (wanted,))
        for _ in range(40):
            node = self.control(wanted) if wanted[0] not in ("type", "replace") else node
            x, y, w, h = extents(node)
            cx, cy = x + w // 2, y + h // 2
            _, _, ww, wh = extents(self.window())
            # The tree lists nodes in drawing order: only a control listed
            # after this one lies over it (the page's buttons over its
            # scrolled rows; nothing of the page over a dialog's buttons).
            nodes = self.nodes()
            at = next((k for k, n in enumerate(nodes) if same(n, node)), None)
            if at is None:
                raise Failure("%r left the tree" % (wanted,))
            blocked = cy < 0 or cy >= wh or cx < 0 or cx >= ww or any(
                covers(extents(n), (cx, cy)) and not inside(extents(n), (x, y, w, h))
                and not inside((x, y, w, h), extents(n))
                for n in nodes[at + 1:] if n.getRole() in CONTROLS)
            k = self.scale
            if not blocked:
                self.pointer.send("click %d %d" % (cx // k, cy // k))
                # Back to its corner, so that the screenshots show no hover.
                self.pointer.send("move 0 0")
                return
            self.pointer.send("wheel %d %d %d" % (ww // 2 // k, wh // 2 // k, 1 if cy >= wh // 2 else -1))
            self.pointer.send("move 0 0")
            before = (x, y, w, h)

            def moved():
                node.clearCache()
                return extents(self.control(wanted) if wanted[0] not in ("type", "replace") else node) != before
            wait_for(moved, 3)
        raise Failure("%r never came into view at %r; in front of it: %r" % (wanted, extents(node), [
            (n.getRoleName(), n.name, extents(n)) for n in self.nodes()
            if n.getRole() in CONTROLS and covers(extents(n), (cx, cy)) and not same(n, node)]))

    # Each page comes in a window object of its own: the one at hand is
    # asked for anew, never kept.
    def window(self):
        self.app.clearCache()
        for i in range(self.app.childCount):
            c = self.app.getChildAtIndex(i)
            if c is not None:
                return c
        raise Failure("the wizard shows no window")

    # A switch is pressed like a button and must show its new state; a press
    # that did not land is pressed again, one that did never twice. What the
    # switch brings may appear before it in the tree (the account page's
    # warning above its encryption switch), which numbers it anew: its old
    # node is then gone, so its state is read from the switch found again.
    def flip(self, node, wanted):
        before = self.is_checked(node)

        def turned():
            return self.is_checked(self.control(wanted)) != before
        for _ in range(3):
            # A Return that landed late must not be undone by another.
            if wait_for(turned, 0):
                return
            node = self.control(wanted)
            if not self.focus_by_tab(node):
                node.queryComponent().grabFocus()
                if not wait_for(lambda: self.is_focused(node), 10):
                    raise Failure("focus did not reach %r" % (wanted,))
            key("Return")
            if wait_for(turned, 5):
                return
        raise Failure("%r stayed %s" % (wanted, "on" if before else "off"))

    def is_focused(self, node):
        node.clearCache()
        return node.getState().contains(pyatspi.STATE_FOCUSED)

    def focus_by_tab(self, node, arrows=None):
        """Tab until `node` has the focus; with `arrows` (by keys, the
        default) a control in a focus group (a disk's partitions, one Tab
        stop) is then looked for with Down through each group."""
        if self.by_tab(node):
            return True
        return (self.by_keyboard if arrows is None else arrows) and self.focus_in_groups(node)

    # Each Tab stop, and from it Down while Down moves the focus: a focus
    # group's members, which Tab passes in one step. Controls that take the
    # arrows for themselves (sliders, texts) are left alone.
    def focus_in_groups(self, node):
        own_arrows = (pyatspi.ROLE_SLIDER, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY)
        start = self.focused()
        first = start and (start.getRoleName(), start.name)
        for n in range(100):
            now = self.focused()
            while now is not None and now.getRole() not in own_arrows:
                key("Down")
                if not wait_for(lambda: self.focused() != now, 1.5):
                    break
                if self.is_focused(node):
                    return True
                now = self.focused()
            now = self.focused()
            self.tab(lambda: self.focused() != now, 20)
            if self.is_focused(node):
                return True
            now = self.focused()
            if n > 0 and now is not None and (now.getRoleName(), now.name) == first:
                break
        return self.is_focused(node)

    def by_tab(self, node):
        if self.is_focused(node):
            return True
        before = self.focused()
        # Nothing in the tab order leaves the focus where it was. By keys
        # alone that is a failure, so a slow wizard (a loaded machine, the
        # sanitizers) gets all the time it needs; otherwise the focus is
        # then moved the screen reader's way, and waiting long would be paid
        # on every control outside the tab order.
        if not self.tab(lambda: self.focused() not in (None, before), 20 if self.by_keyboard else 1.5):
            return False
        reachable = len([n for n in self.nodes() if n.getState().contains(pyatspi.STATE_FOCUSABLE)])
        # By keys the tree holds only the controls in view: those below the
        # fold come in as the focus scrolls them in, so the order is walked
        # round until the focus is back where it started.
        start = self.focused()
        first = start and (start.getRoleName(), start.name)
        for n in range(100 if self.by_keyboard else reachable):
            if self.is_focused(node):
                return True
            now = self.focused()
            if self.by_keyboard and n > 0 and now is not None and (now.getRoleName(), now.name) == first:
                break
            # A Tab sent before the last one landed could carry the focus
            # past the control; with two or more in the order each Tab moves
            # it, so the wait ends at once unless the wizard is slow.
            self.tab(lambda: self.focused() != now, 20)
        return self.is_focused(node)

    def tab(self, moved, timeout):
        """One Tab, then until `moved()` holds: whether it did."""
        key("Tab")
        return wait_for(moved, timeout)

    def shot(self, name, unlike=None):
        self.count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.count, name))
        # The tree holds a new page as soon as it is laid out; the screen
        # shows it once the compositor has taken the frame, later on a busy
        # machine. A page arrived at is grabbed once it shows something else
        # than the page before (the caller fails when it never does).
        if unlike is not None:
            wait_for(lambda: grab(path) != unlike, 15)
        # A page that is still settling (a fade, a spinner) is saved as it is
        # once two screenshots in a row agree, or after a few seconds.
        data = [None]

        def settled():
            a = grab(path)
            b = grab(path)
            data[0] = b
            return a is not None and a == b
        wait_for(settled, 5)
        if data[0] is None:
            raise Failure("no screenshot of %s" % name)
        print("page %s: %s" % (name, path), flush=True)
        if self.page_shots is not None and self.page not in self.saved:
            # A stable name per page; a page seen again (a disk the plan check
            # refused, with its reason over it) keeps its first look.
            self.saved.add(self.page)
            # Walks run side by side save the pages they share (the install
            # and the configure walk of one language) into one folder, at
            # the same moment: each writes a file of its own and moves it
            # into place, so neither moves or cuts the other's.
            target = os.path.join(self.page_shots, "%s.png" % self.page)
            part = "%s.%d.part" % (target, os.getpid())
            with open(part, "wb") as f:
                f.write(data[0])
            os.replace(part, target)
        return data[0]

    # The texts on screen now, as the page `self.page` shows them.
    def check_texts(self):
        if self.check is None or self.app is None:
            return
        nodes = self.nodes()
        # A screen already checked (a page come back to) is not read again:
        # every node costs the bus several round trips.
        seen = (self.page, tuple(n.name for n in nodes))
        if seen in self.checked:
            return
        self.checked.add(seen)
        width = extents(self.app.getChildAtIndex(0))[2] if self.app.childCount else 0
        self.check.check(self.page, nodes, width)

    # Waits for the page `page`, or for `back_to` when that page may come
    # back instead (a plan check refusing the chosen disk); which one showed.
    def arrive(self, page, timeout=30, back_to=None):
        def shown():
            return self.on_page(page) or (back_to is not None and self.on_page(back_to))
        if not wait_for(shown, timeout):
            raise Failure("page %r (%r) never showed; labels: %r"
                          % (page_name(page), self.describe(page), self.labels()))
        got = page if self.on_page(page) else back_to
        name = page_name(got)
        self.page = page_id(name)
        self.page_key = None if isinstance(got, Shows) else got
        img = self.shot(name.replace(".", "-", 1), unlike=self.last_shot)
        self.check_texts()
        if self.contrast is not None:
            self.contrast.measure(self.page, self.app)
        self.check_fit()
        if img == self.last_shot:
            raise Failure("the screen did not change on reaching %r" % got)
        # A page that went on while it was pictured (a short install's
        # progress on a busy machine) may be pictured as the next one: the
        # next page is then not held to look different from it.
        self.last_shot = img if self.on_page(got) else None
        if self.turn is not None and self.turn[0] == name:
            self.turn_screen(name)
        return got

    # Where the pictures on screen are now.
    def pictures(self):
        return [extents(n) for n in self.nodes() if n.getRole() == pyatspi.ROLE_IMAGE]

    # Each picture must lie inside the page's side margins: a page draws
    # nothing of its content there, so a picture reaching into them (laid
    # out for a wider screen than this one) is cut at both sides.
    def check_fit(self):
        if not self.fit:
            return
        _, _, ww, wh = extents(self.window())
        margin = PAGE_MARGIN * self.scale
        for x, y, w, h in self.pictures():
            if w > 0 and (x < margin - SLACK or x + w > ww - margin + SLACK):
                raise Failure("on %s a picture at %s reaches past the page's margins (%d of %d), where it is cut"
                              % (self.page, fmt((x, y, w, h)), margin, ww))
        self.check_vertical_fit(wh)

    # The texts that say what the page is: its title and, where the
    # catalogue has one beside it, its subtitle.
    def headings(self):
        if self.page_key is None:
            return set()
        keys = [self.page_key]
        if self.page_key.endswith("title"):
            keys.append(self.page_key[:-len("title")] + "subtitle")
        return {self.texts[k] for k in keys if k in self.texts}

    # A text cut vertically: across the window's bottom, where nothing can
    # show the rest, or, for the page's title and subtitle, across the top
    # or bottom edge of the scrolled area it shows through (the tree's scroll
    # panes), cut mid-glyph while the page is at rest. Other texts may lie
    # across a scrolled area's edge, as a long list's rows do.
    def check_vertical_fit(self, window_height):
        nodes = self.nodes()
        panes = [extents(n) for n in nodes if n.getRole() == pyatspi.ROLE_SCROLL_PANE]
        headings = self.headings()

        def across(top, bottom, edge):
            return top < edge - SLACK and bottom > edge + SLACK
        for n in nodes:
            bounds = text_bounds(n)
            if bounds is None or not n.name:
                continue
            x, y, w, h = bounds
            beside = [(px, py, pw, ph) for px, py, pw, ph in panes if x + w > px and x < px + pw]
            # A text of a scrolled area's content is cut by its edges, which
            # lie inside the window, and the tree keeps the texts scrolled
            # below them, where they are not drawn: below a scrolled area's
            # top, the window's bottom cuts nothing the area does not.
            if not any(y + h > py for _, py, _, _ in beside) and across(y, y + h, window_height):
                raise Failure("on %s the text %r drawn at %s is cut by the window's bottom (%d)"
                              % (self.page, n.name, fmt(bounds), window_height))
            if n.name not in headings:
                continue
            for px, py, pw, ph in beside:
                if across(y, y + h, py) or across(y, y + h, py + ph):
                    raise Failure("on %s the text %r drawn at %s is cut by the edge of its scrolled area %s"
                                  % (self.page, n.name, fmt(bounds), fmt((px, py, pw, ph))))

    # The phone turned to landscape and back (the output's mode swapped):
    # the page must be laid out again for each size, its pictures inside
    # the screen, and come back as it was.
    def turn_screen(self, name):
        sock = self.turn[1]

        def swaymsg(*args):
            r = subprocess.run(["swaymsg", "-s", sock] + list(args), capture_output=True, text=True)
            if r.returncode != 0:
                raise Failure("swaymsg %s: %s" % (" ".join(args), r.stdout + r.stderr))
            return r.stdout

        def window_size():
            return extents(self.window())[2:]

        def sizes(boxes):
            return [b[2:] for b in boxes]
        output = json.loads(swaymsg("-r", "-t", "get_outputs"))[0]
        width, height = output["current_mode"]["width"], output["current_mode"]["height"]
        before = window_size()
        portrait = self.pictures()
        for (w, h), label in (((height, width), "turned"), ((width, height), "turned-back")):
            was = window_size()
            swaymsg("output", output["name"], "mode", "%dx%d" % (w, h))
            if not wait_for(lambda: window_size() != was, 15):
                raise Failure("the window kept its size %r when the output became %dx%d" % (was, w, h))
            # The tree holds the new layout once a frame of it was drawn: laid
            # out for the new size, the pictures take other sizes, not only
            # other places.
            if label == "turned" and not wait_for(lambda: sizes(self.pictures()) != sizes(portrait), 15):
                raise Failure("on %s the pictures kept their sizes %r after the screen turned to %r"
                              % (self.page, sizes(portrait), window_size()))
            if label == "turned-back" and not wait_for(lambda: self.pictures() == portrait, 15):
                raise Failure("on %s the pictures are at %r, not back at %r, once the screen turned back"
                              % (self.page, self.pictures(), portrait))
            self.check_fit()
            self.shot("%s-%s" % (name.replace(".", "-", 1), label))
        if window_size() != before:
            raise Failure("the window is %r after turning back, not %r" % (window_size(), before))


def extents(node):
    return tuple(node.queryComponent().getExtents(pyatspi.WINDOW_COORDS))


# --- the texts on screen, checked (--check-texts) -----------------------------
#
# Every node that drew text says where through its "text-bounds" attribute.
# That box must lie inside the node's control (the smallest pressable area
# holding it; a text outside any control inside its own rectangle) and
# inside the screen's width: a text running past either is cut off or
# overflows. A text a control cuts short (a button's label ending in "...", a
# field's placeholder clipped by its edge) is recorded at its whole width,
# so it runs out of its control the same way. A text shown must not be a
# catalogue key (a lookup that found
# nothing), nor, in another language, the English text of a key that
# language translates.

# Roles that carry text but press nothing: their control is around them.
PASSIVE = ("label", "image", "separator", "progress bar", "frame", "dialog", "filler", "panel", "scroll pane")
# Pixels: the bus gives a control's rectangle as whole pixels, position and
# size each cut (up to 2 lost at the far edge), while the text's box keeps its
# fraction; at a fractional row position a line box can also end a fraction of
# a pixel past its row. Neither can be seen; a text that runs out does so by
# whole glyphs.
SLACK = 3.0
# Logical pixels the pages keep clear at each side of the screen.
PAGE_MARGIN = 24


def text_bounds(node):
    try:
        attributes = node.getAttributes()
    except Exception:  # noqa: BLE001 - a node without attributes drew no text
        return None
    for a in attributes:
        name, _, value = a.partition(":")
        if name == "text-bounds":
            x, y, w, h = (float(v) for v in value.split(","))
            return (x, y, w, h)
    return None


def contains(outer, inner, slack=SLACK):
    ox, oy, ow, oh = outer
    ix, iy, iw, ih = inner
    return ix >= ox - slack and iy >= oy - slack and ix + iw <= ox + ow + slack and iy + ih <= oy + oh + slack


def fmt(r):
    return "(%g, %g, %g, %g)" % tuple(round(v, 1) for v in r)


class TextCheck:
    def __init__(self, language, texts, english):
        self.language = language
        self.keys = set(texts)
        own = set(texts.values())
        # English texts this language replaces by its own (a text both share,
        # "OK", is no sign of a missing translation).
        self.english = {} if language == "en" else {
            e: k for k, e in english.items()
            if texts.get(k) != e and e not in own and "%{" not in e and not k.startswith("_meta.")}
        self.faults = []
        self.seen = set()

    def fault(self, page, node, text, what):
        line = "%s, page %s, %s %r: %s" % (self.language, page, node.getRoleName(), text, what)
        if line not in self.seen:
            self.seen.add(line)
            self.faults.append(line)

    def check(self, page, nodes, screen_width):
        shown = []
        for n in nodes:
            try:
                role = n.getRoleName()
                rect = extents(n)
                if role == "entry":
                    t = n.queryText()
                    text = t.getText(0, t.characterCount)
                else:
                    text = n.name
                shown.append((n, role, rect, text, text_bounds(n)))
            except Exception:  # noqa: BLE001 - a node gone with the last frame
                continue
        controls = [(n, rect) for n, role, rect, _, _ in shown
                    if role not in PASSIVE and rect[2] > 0 and rect[3] > 0]
        for n, role, rect, text, bounds in shown:
            # The language page's name is said before any language is
            # chosen: in the one the wizard started in.
            before_choice = page == "language" and role == "frame"
            if text and role != "entry" and n.name != "password" and not before_choice:
                if text in self.keys:
                    self.fault(page, n, text, "a catalogue key, shown untranslated")
                elif text in self.english:
                    self.fault(page, n, text, "the English text of %s, which this language translates"
                               % self.english[text])
            # An empty field draws its placeholder, which tells what to type:
            # cut short, it is recorded as running out of the field.
            if bounds is None or not (text or role in ("entry", "password text")):
                continue
            text = text or "(placeholder)"
            control = rect
            if role in PASSIVE:
                # Its control holds the whole of its rectangle: a dialog's
                # text lies over the page's rows without being theirs.
                around = [r for c, r in controls if contains(r, rect)]
                if around:
                    control = min(around, key=lambda r: r[2] * r[3])
            if not contains(control, bounds):
                self.fault(page, n, text, "text %s is cut or runs out of its control %s" % (fmt(bounds), fmt(control)))
            elif bounds[0] < -SLACK or bounds[0] + bounds[2] > screen_width + SLACK:
                self.fault(page, n, text, "text %s runs off the screen (width %g)" % (fmt(bounds), screen_width))


def inside(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return aw > 0 and ah > 0 and bx <= ax and by <= ay and ax + aw <= bx + bw and ay + ah <= by + bh


CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TOGGLE_BUTTON,
            pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LIST_ITEM)
# What a step presses: buttons, switches, and the rows and cards of a
# choice, whichever of these roles they carry.
PRESSABLE = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
             pyatspi.ROLE_LIST_ITEM)
SWITCHES = (pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
FIELDS = (pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT)


def control_name(node, labels):
    """What a screen reader calls a field or a switch: the name of the label
    it is labelled by, else its own name (but the bare "password" a password
    field may carry, which tells two of them apart no better than nothing),
    else the label it infers as Orca does for an unnamed form control: the
    text on the same line before it, else the text right above it."""
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
                target = relation.getTarget(0)
                if target is not None and target.name:
                    return target.name
    except Exception:  # noqa: BLE001 - no relations offered
        pass
    if node.name and node.name != "password":
        return node.name
    return inferred_label(extents(node), labels)


def inferred_label(box, labels):
    """The label ending closest before `box` on its line, else the one
    ending closest above it (overlapping it across, no further away than it
    is high); None without one."""
    x, y, w, h = box
    before = above = None
    for l in labels:
        if not l.name:
            continue
        lx, ly, lw, lh = extents(l)
        gap_x, gap_y = x - (lx + lw), y - (ly + lh)
        if ly < y + h and y < ly + lh and gap_x >= 0 and (before is None or gap_x < before[0]):
            before = (gap_x, l.name)
        if 0 <= gap_y <= h and lx < x + w and x < lx + lw and (above is None or gap_y < above[0]):
            above = (gap_y, l.name)
    return (before or above or (None, None))[1]


def focusable(node):
    return node.getState().contains(pyatspi.STATE_FOCUSABLE)


def is_password(node, wanted):
    """Whether a field hides its text: its role says so, or its fixed name,
    or the step names it by a password's label."""
    what = wanted[1] if len(wanted) > 1 else None
    return node.getRole() == pyatspi.ROLE_PASSWORD_TEXT or node.name == "password" or (
        isinstance(what, str) and "password" in what)


def covers(box, point):
    x, y, w, h = box
    px, py = point
    return x <= px < x + w and y <= py < y + h


def same(a, b):
    return extents(a) == extents(b) and a.getRole() == b.getRole() and a.name == b.name


def is_choice(node):
    """A row, card or radio that is one of several choices: space chooses
    it, as a screen reader's user does (Orca says "selected" after space)."""
    node.clearCache()
    return node.getRole() == pyatspi.ROLE_RADIO_BUTTON or node.getState().contains(pyatspi.STATE_SELECTABLE)


def key(name):
    r = subprocess.run(["wtype", "-k", name], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("wtype -k %s: %s" % (name, r.stderr.strip()))


# One virtual pointer for the whole walk: a device made per click would
# appear anew each time, and a click could reach the wizard before it holds
# a pointer for it. Each line is answered once the compositor has it.
class Pointer:
    def __init__(self, program):
        self.proc = subprocess.Popen([program, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def send(self, line):
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            answer = self.proc.stdout.readline().strip()
        except OSError as e:
            raise Failure("the pointer is gone: %s" % e)
        if answer != "ok":
            raise Failure("pointer %r: %r (status %r)" % (line, answer, self.proc.poll()))

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# What every walk does around the wizard: a keyboard held for the whole walk
# (each wtype adds its own only for a moment, and the wizard must already
# hold the seat's keyboard when the first key arrives), the pointer parked
# in a corner, away from anything a hover would change, the screen before
# the wizard taken (its cursor included), the screen reader's side switched
# on and the wizard started; `body(wizard, pointer, empty)` then walks it and
# gives the exit status. A failure is 1 ("FAIL: ..."), a compositor grim
# cannot take 77; the wizard and the helpers end on the way out.
# Every wizard the session started: the session ends those still running.
STARTED = []


def start_wizard(command):
    wizard = subprocess.Popen(command)
    STARTED.append(wizard)
    return wizard


def run_session(command, shots, body, pointer_program=None, keyboard=True):
    holder = subprocess.Popen(["wtype", "-s", "600000", "-k", "Shift_L"]) if keyboard else None
    pointer = None
    try:
        if pointer_program:
            pointer = Pointer(pointer_program)
            pointer.send("move 0 0")
        empty = grab(os.path.join(shots, "00-empty.png"))
        if empty is None:
            print("SKIP: grim cannot take screenshots of the compositor", flush=True)
            return 77
        set_enabled()
        return body(start_wizard(command), pointer, empty)
    except Failure as f:
        print("FAIL: %s" % f, flush=True)
        return 1
    except Exception:  # noqa: BLE001 - any fault of the walk fails it
        # On standard output, where the walk's pages are, so a log that
        # keeps only its head still says where and why the walk stopped.
        print("FAIL: the walk stopped on\n%s" % traceback.format_exc(), flush=True)
        return 1
    finally:
        for wizard in STARTED:
            if wizard.poll() is None:
                wizard.kill()
                wizard.wait()
        if pointer is not None:
            pointer.close()
        if holder is not None:
            holder.kill()
            holder.wait()


# The options every walk script takes besides its own: the catalogue, the
# screenshots' folder and, after "--", the wizard's command line. Returns
# the options, the catalogue's texts and the wizard's command line, the
# folder made.
def parse_walk_arguments(ap):
    ap.add_argument("--texts", required=True, help="the English catalogue (locales/en.json)")
    ap.add_argument("--shots", required=True)
    ap.add_argument("wizard", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.wizard[1:] if args.wizard[:1] == ["--"] else args.wizard
    with open(args.texts, encoding="utf-8") as f:
        texts = json.load(f)
    os.makedirs(args.shots, exist_ok=True)
    return args, texts, command


# A wizard in test mode stays on its last page until told to go: it must
# still be running, and end cleanly on SIGTERM.
def end_by_sigterm(wizard):
    if wizard.poll() is not None:
        raise Failure("the wizard ended on its own (status %r)" % wizard.poll())
    wizard.send_signal(signal.SIGTERM)
    # Only a hang reaches the deadline; an exit under the sanitizers (the
    # leak check walks the whole heap) on a busy machine takes a while.
    try:
        code = wizard.wait(timeout=60)
    except subprocess.TimeoutExpired:
        code = None
    if code != 0:
        raise Failure("exit status on SIGTERM: %r" % code)


# The walk's table with the options' changes: the named disk and nothing
# else, the confirmation checked to name it; encryption switched on.
def adapt(steps, args):
    out = []
    for page, controls in steps:
        if controls and args.disk is not None and controls[0][0] == "each-row":
            controls = [("row-showing", args.disk, POINTER)] + controls[1:-1] + [("shows", args.disk), controls[-1]]
        if args.encrypt and args.scenario == "install" and page == "account.title" and controls:
            controls = controls[:-1] + [("switch-on", "account.encrypt_title")] + controls[-1:]
        if getattr(args, "by_keyboard", False) and page == "account.title" and controls \
                and len(controls) > 1 and controls[-1] == ("button", "common.continue") \
                and controls[-2][0] in ("type", "replace"):
            # Return in the last field typed into, instead of Continue.
            controls = controls[:-1] + [("submit",)]
        out.append((page, controls))
    return out


def window_shown(wizard, shots, empty):
    """Waits until the wizard's window shows something else than the empty
    screen `empty`, while the wizard runs."""
    if not wait_for(lambda: wizard.poll() is None and grab(os.path.join(shots, "00-empty.png"))
                    not in (None, empty), 20):
        raise Failure("the wizard's window never showed (status %r)" % wizard.poll())


# The splash's brand colour, which fills the window's bottom corner.
SPLASH_COLOUR = (10, 3, 46)


def shows_splash(png):
    """Whether the screenshot `png` shows the splash's colour in its bottom
    left corner (the top has the pointer, and a title bar in a window)."""
    r = subprocess.run(["convert", "png:-", "-gravity", "SouthWest", "-crop", "1x1+4+4", "-depth", "8", "txt:-"],
                       input=png, capture_output=True)
    if r.returncode != 0:
        raise Failure("convert: %s" % r.stderr.decode(errors="replace").strip())
    # "0,0: (10,3,46)  #0A032E  srgb(10,3,46)"
    line = r.stdout.decode(errors="replace").splitlines()[-1]
    rgb = [int(v) for v in line[line.index("(") + 1:line.index(")")].split(",")[:3]]
    return all(abs(a - b) <= 3 for a, b in zip(rgb, SPLASH_COLOUR))


def on_the_bus(w):
    """Waits until the wizard is on the accessibility bus with its tree, and
    keeps it in `w.app`."""
    def appeared():
        w.app = find_app(APP_ID)
        return w.app is not None and w.app.childCount > 0
    if not wait_for(appeared, 20):
        raise Failure("the wizard never appeared on the accessibility bus")


def restart_wizard(wizard, w, args, empty):
    """Kills the wizard as a crash or a user's kill would (no chance to
    cancel anything) and starts it again with the same command line; the new
    one is on screen and on the bus when this returns."""
    wizard.kill()
    wizard.wait()
    if not wait_for(lambda: find_app(APP_ID) is None and grab(os.path.join(args.shots, "00-empty.png")) == empty, 20):
        raise Failure("the killed wizard's window or accessible stayed")
    again = start_wizard(args.command)
    window_shown(again, args.shots, empty)
    # What the screen showed before this window was nothing.
    w.last_shot = empty
    on_the_bus(w)
    return again


# The wizard ended by its walk, started once more with the same command line
# for a walk in another language under the same compositor: once the last
# one's window and accessible are gone, so that the next walk finds the new.
def start_again(command, shots, empty):
    if not wait_for(lambda: find_app(APP_ID) is None and grab(os.path.join(shots, "00-empty.png")) == empty, 20):
        raise Failure("the last wizard's window or accessible stayed after it ended")
    return start_wizard(command)


# The steps of a walk in the catalogue `texts`: its language chosen on the
# language page by its own name, as its user finds it there.
def in_language(steps, texts):
    own_name = [("button-text", texts["_meta.endonym"])]
    return [(p, own_name if page_name(p) == "language" else c) for p, c in steps]


# The catalogue of `code` beside the English one given as --texts.
def catalogue(english_path, code):
    with open(os.path.join(os.path.dirname(english_path), code + ".json"), encoding="utf-8") as f:
        return json.load(f)


def walk(wizard, w, steps, args, empty):
    restarted = False
    try:
        window_shown(wizard, args.shots, empty)
        # The splash: the brand colour alone, no title; it leaves by itself,
        # on a loaded machine sometimes before its picture is taken. A
        # picture of the page after it is no splash to hold that page
        # against (it would not differ from itself).
        w.last_shot = w.shot("splash")
        if not shows_splash(w.last_shot):
            w.last_shot = None
        on_the_bus(w)

        # The disk step tries the listed disks in turn: one the plan check
        # refuses brings the disk page back, with its reason in a dialog,
        # once the account page is left.
        disk_step = next((i for i, (_, c) in enumerate(steps) if c and c[0][0] == "each-row"), None)
        named = next((i for i, (_, c) in enumerate(steps) if c and c[0][0] == "row-showing"), None)
        row = 0
        i = 0
        came_back = False
        while i < len(steps):
            page, controls = steps[i]
            if page == ENDS:
                return wait_end(wizard, w)
            back_to = steps[disk_step][0] if disk_step is not None and i > disk_step else None
            if named is not None and i > named:
                # The one disk named: coming back to the disk page is a failure.
                back_to = steps[named][0]
            limit = 120 if controls == [] else 30
            if i > 0 and steps[i - 1][1] == []:
                limit = max(limit, args.progress_limit)
            if not came_back and w.arrive(page, limit, back_to) != page:
                if args.disk is not None:
                    raise Failure("back on the disk page instead of %r; labels: %r" % (page_name(page), w.labels()))
                row += 1
                if row >= w.row_count():
                    raise NothingToPick("no disk listed here passes the plan check; labels: %r" % w.labels())
                i = disk_step
                came_back = True
                continue
            came_back = False
            if getattr(args, "restart_on", None) == page_name(page) and not restarted:
                # A wizard started again while the install runs follows it
                # from where it stands: this page again, not the first one.
                restarted = True
                wizard = restart_wizard(wizard, w, args, empty)
                first = steps[0][0]
                if w.arrive(page, 30, first) != page:
                    raise Failure("the wizard started again during the install opened on %r; labels: %r"
                                  % (page_name(first), w.labels()))
            if args.until == page_name(page):
                break
            if not controls:
                i += 1
                continue
            if controls[0][0] == "each-row":
                if w.on_page("disk.error_title"):
                    w.press(("button", "disk.error_dismiss"))
                    if not wait_for(lambda: not w.on_page("disk.error_title"), 15):
                        raise Failure("the plan check's error stayed after OK; labels: %r" % w.labels())
                if row >= w.row_count():
                    raise NothingToPick("this machine lists no disk to install on")
                controls = [("row", row, POINTER)] + controls[1:]
            if args.real and i == len(steps) - 1:
                # Without --test the restart ends the wizard: status 0.
                for wanted in controls:
                    w.press(wanted)
                try:
                    code = wizard.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    raise Failure("the wizard did not end after %r; labels: %r" % (controls, w.labels()))
                if code != 0:
                    raise Failure("the wizard ended with status %r after %r" % (code, controls))
                print("OK: %d screens, the wizard ended with status 0" % w.count)
                return 0
            if args.scenario == "install" and i == len(steps) - 1:
                # In test mode the restart only moves to the last page, which
                # shows this same view: the wizard must still be there.
                # That page comes in a window object of its own, which a
                # read right after the press may find half swapped: it is
                # waited for.
                for wanted in controls:
                    w.press(wanted)
                if not wait_for(lambda: w.on_page(page), 15) or wizard.poll() is not None:
                    raise Failure("the wizard did not stay after restarting in test mode (status %r, labels %r)"
                                  % (wizard.poll(), w.labels()))
                break
            # A press that did not land (a key that came before the focus)
            # is pressed again; the page is left only once. Text is typed
            # once: a password field cannot show whether it holds it.
            # A switch is flipped once too; a press that failed (its control
            # went first) did neither, so it is made again.
            left = False
            done = set()
            # The last press before the wizard ends waits for the end of the
            # scenario, which applies the language to the system first.
            ending = i + 1 < len(steps) and steps[i + 1][0] == ENDS
            resume = 0
            for attempt in range(3):
                try:
                    for k, wanted in enumerate(controls):
                        if k < resume or (k in done and wanted[0] in ("type", "replace", "switch")):
                            continue
                        resume = k
                        w.press(wanted)
                        done.add(k)
                    resume = 0
                except GLib.GError as e:
                    # The control found went with a frame drawn before it was
                    # pressed: it is looked up and pressed again. The presses
                    # before it landed (one of them may have opened the
                    # dialog it sits in), so they are not made again.
                    print("press of %r found a control already gone (%s); again" % (controls, e.message), flush=True)
                    continue
                if wait_for(lambda: wizard.poll() is not None or not w.on_page(page), 120 if ending else 15):
                    left = True
                    break
            if not left:
                raise Failure("pressing %r did not leave %r; labels: %r" % (controls, page_name(page), w.labels()))
            i += 1
        end_by_sigterm(wizard)
        print("OK: %d screens" % w.count)
        return 0
    except NothingToPick as f:
        # The test gives the wizard a disk of its own that suits the plan
        # check: finding none is a fault of the walk, never a reason to skip.
        print("FAIL: %s" % f, flush=True)
        return 1


# Outside test mode the wizard ends the process itself on its last page:
# status 0, within the time the end of the scenario takes (the language
# applied to the system, the account staged).
def wait_end(wizard, w):
    try:
        code = wizard.wait(timeout=180)
    except subprocess.TimeoutExpired:
        raise Failure("the wizard did not end after its last page; labels: %r" % w.labels())
    if code != 0:
        raise Failure("the wizard ended with status %r" % code)
    print("OK: %d screens, the wizard ended by itself" % w.count)
    return 0
