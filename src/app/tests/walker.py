"""The walker: how the real wizard is found on the accessibility bus, how a
page is told, how a control is pressed and a field typed into, how every
page is saved as a screenshot, and the walk of a table of pages from the
splash to the end. The tables themselves are in scenarios.py; the scripts
that run a walk (wizard_walk.py, atspi_walk.py, disk_sway.py) import both.
The walker's parts live beside it, each by concern: the tables' vocabulary,
the tree's nodes and the input devices (walk_tree.py), Tab and the keys
(walk_keys.py), the screen's shots and fit checks (walk_screen.py), and the
session around the wizard with the walk of a table (walk_session.py); the
scripts import all of it from here.

Each script runs inside a private session bus (dbus-run-session) with
XDG_RUNTIME_DIR and WAYLAND_DISPLAY set, the wizard's command line after
"--", and exits 0 on success, 1 on a failure ("FAIL: ..."), 77 when
something it needs is missing (the reason is printed).
"""
import os
import subprocess

# Everything the walk scripts import from here, wherever it lives.
from walk_keys import KeyWalk
from walk_screen import ScreenWalk
from walk_session import *  # noqa: F401,F403 - the walk scripts import these from here
from walk_tree import *  # noqa: F401,F403
from walk_tree import CONTROLS, FIELDS, POINTER, PRESSABLE, SWITCHES, Failure, NothingToPick, Shows, control_name, \
    holder, GLib, covers, extents, focusable, inside, is_password, key, pyatspi, same, wait_for


class Walker(KeyWalk, ScreenWalk):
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
        # A node the next frame replaced between the read of the tree and of
        # its roles (the splash giving way under load) is read again with
        # the page that replaced it.
        for _ in range(10):
            try:
                return [n.name for n in self.nodes() if n.getRole() == pyatspi.ROLE_LABEL]
            except (RuntimeError, GLib.GError):
                continue
        return []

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
        # The page may change while its objects are read (a row added, a
        # label gone between the listing and its extents): such a reading
        # is made again, and only one that fails each time stops the walk.
        for _ in range(4):
            try:
                return self.control_now(wanted)
            except GLib.Error:
                pass
        return self.control_now(wanted)

    def control_now(self, wanted):
        kind, what = wanted[:2]
        nodes = self.nodes()
        buttons = [n for n in nodes if n.getRole() in PRESSABLE and not holder(n)]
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
        if wanted[0] == "cancel-question":
            self.cancel_question(wanted[1])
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
            self.grab_focus(wanted)
        key(wanted[2] if len(wanted) > 2 else "Return")

    # The cancel question opened on the progress page and answered "go on",
    # its texts checked while it shows, with the install held (in the file
    # `hold`) so that it cannot pass its last point of cancelling meanwhile;
    # the hold is then removed and the install ends. Made again (a walk
    # pressing once more when the page was slow to go) it does nothing.
    def cancel_question(self, hold):
        if not os.path.exists(hold):
            return
        self.press(("button", "progress.cancel"))
        # The press checks the texts on screen, the question's among them,
        # once its button is there.
        self.press(("button", "progress.cancel_confirm_no"))
        self.shot("cancel-question")

        def answered():
            try:
                self.control(("button", "progress.cancel_confirm_no"))
                return False
            except Failure:
                return True
        if not wait_for(answered, 15):
            raise Failure("the cancel question stayed after %r; labels: %r"
                          % (self.text("progress.cancel_confirm_no"), self.labels()))
        os.remove(hold)

    def check_summary(self):
        lines = ("finish.bullet_1", "finish.bullet_2", "finish.bullet_3")
        want = {"finish.bullet_1": self.encrypted, "finish.bullet_2": True, "finish.bullet_3": False}
        labels = self.labels()
        wrong = ["%s %r" % ("missing" if want[k] else "shown", self.text(k)) for k in lines
                 if (self.text(k) in labels) != want[k]]
        if wrong:
            raise Failure("the summary says what is not so (encryption %s): %s; labels: %r"
                          % ("on" if self.encrypted else "off", ", ".join(wrong), labels))

    # Not in the tab order: the focus moves the way a screen reader moves
    # it. A Tab that landed late (a slow wizard) may have moved the focus
    # and scrolled the page since, which numbers its objects anew: each try
    # asks for the control again, and a grab that did not land is repeated.
    def grab_focus(self, wanted):
        def grabbed():
            node = self.control(wanted)
            if self.is_focused(node):
                return True
            node.queryComponent().grabFocus()
            return wait_for(lambda: self.is_focused(self.control(wanted)), 3)
        if not wait_for(grabbed, 30):
            now = self.focused()
            raise Failure("focus did not reach %r; focus on %r" % (wanted, now and (now.getRoleName(), now.name)))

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
