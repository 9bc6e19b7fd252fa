"""What every walk shares below the walker: the vocabulary of its tables
(a page, a control, the end), the accessibility tree's nodes read (where a
node is, its role, the name a screen reader gives it), the texts-on-screen
check, and the two input devices, keys through wtype and one virtual
pointer. walker.py builds on it.
"""
import os
import subprocess
import sys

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
# a pixel past its row. Neither can be seen.
SLACK = 3.0
# Across, a text's box is a line's measured advance: it never ends past its
# control by a fraction, so only the cut at the control's far edge is
# allowed for. A label its button cuts short is recorded at its whole width
# with its padding, which may reach only a pixel or two past the button.
ACROSS_NEAR = 1.0
ACROSS_FAR = 2.0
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


def holds_text(control, text):
    cx, cy, cw, ch = control
    tx, ty, tw, th = text
    return (tx >= cx - ACROSS_NEAR and tx + tw < cx + cw + ACROSS_FAR
            and ty >= cy - SLACK and ty + th <= cy + ch + SLACK)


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
            if not holds_text(control, bounds):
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


def holder(node):
    """A list item that takes no focus: it holds a row and the row's own
    buttons, and is no control of its own."""
    return node.getRole() == pyatspi.ROLE_LIST_ITEM and not node.getState().contains(pyatspi.STATE_FOCUSABLE)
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
