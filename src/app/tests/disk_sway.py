#!/usr/bin/python3
"""The disk page of the real wizard, driven by taps, under a compositor the
caller started: the target is chosen, each dialog of the page is opened and
dismissed with its cancel button and with Escape, and after each dismissal
the screen must be the page exactly as it was before the dialog opened.
A staged batch applied says its result on the page. Then, by keys alone, a
partition is added and discarded and one resized and discarded: after each
the focus is on the row the change made or undid, named with the change.
At the end, Escape with no dialog goes back to the welcome and the language
pages, and on the language page (no Back) changes nothing.

sway has no virtual touch device: a tap is a click of the virtual pointer
(`--pointer`, zem-test-pointer), which the toolkit takes through the same
press and release as a touch. Controls and texts are found through the
accessibility tree (AT-SPI), as the install walk (walker.py) finds
them; screenshots go to `--shots`.

The wizard must list one disk, `--disk`, a GPT disk holding an ext4
partition, a partition without a file system, then free space. With
`--whole-fs LABEL` the disk instead holds an ext4 file system labelled LABEL
on the whole device, with no table: its row must name the file system by
type and label, no free space nor Add may be offered over it, and the erase
confirmation must name that data. Run inside a
private session bus (dbus-run-session) with XDG_RUNTIME_DIR and
WAYLAND_DISPLAY set; the wizard's command line follows "--". Exit 0 on
success, 1 on a failure ("FAIL: ..."), 77 when something this needs is
missing.
"""
import argparse
import os
import sys

# The walk's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import ACCOUNT, LANGUAGE  # noqa: E402
from disk_sway_keys import groups_by_keys  # noqa: E402
from walker import POINTER, Failure, Walker, end_by_sigterm, extents, inside, key, on_the_bus, pyatspi, \
    run_session, wait_for, window_shown, parse_walk_arguments  # noqa: E402

# --- what is done on the page, as data --------------------------------------
#
# A row is named by the first text it shows: the disk by its label, a
# partition or a gap by its row label. An icon button of a row is ("icon",
# row, n): the n-th of the row's icon buttons from the left (a partition
# shows resize then delete; a gap shows add).

PART1 = "Partition 1 (ext4)"
PART2 = "Partition 2"

# Each dialog: its name (for the screenshots), the controls that open it, the
# texts it must show (its title first), the texts it must not show, whether
# its slider is moved before it is dismissed, and its cancel button.
DIALOGS = [
    ("install-confirm", [("button", "common.continue")], [("disk.install_confirm_title", {"target": "TARGET"}),
                                                          ("disk.install_confirm_subtitle", {})],
     [], False, "disk.dialog_cancel"),
    # A resize of a file system the tools know: it says the file system is
    # resized with it, and no warning; moving the slider shows the change,
    # and cancelling stages nothing.
    ("resize-ext4", [("icon", PART1, 0)], [("disk.resize_title", {}), ("disk.resize_subtitle_fs", {})],
     [("disk.resize_unknown_fs_warning", {})], True, "disk.dialog_cancel"),
    # A partition without a file system: the dialog warns.
    ("resize-unknown", [("icon", PART2, 0)], [("disk.resize_title", {}), ("disk.resize_unknown_fs_warning", {})],
     [], True, "disk.dialog_cancel"),
    ("add", [("icon", "disk.free_space", 0)], [("disk.add_title", {}), ("disk.add_subtitle", {})],
     [], True, "disk.dialog_cancel"),
]

# Over staged operations: the apply confirmation lists them.
STAGED_DIALOGS = [
    ("apply-confirm", [("button", "disk.apply")], [("disk.confirm_title", {}), ("disk.op_delete", {"num": "2", "disk": "DISK"})],
     [], False, "disk.confirm_no"),
]

DISMISSALS = ["cancel", "escape"]


def fill(text, values):
    for k, v in values.items():
        text = text.replace("%{" + k + "}", v)
    return text


# The note of an install cancelled on the first partition, after it began
# writing: that it was cancelled, then which partition it left incomplete
# (its disk named as the page's row names it) and what to do, one a line.
CANCELLED_NOTE = [("error.cancelled", {}), ("error.cancelled_partition", {"number": "1", "disk": "DISK"})]


class DiskPage:
    def __init__(self, walker, pointer, disk_label):
        self.w = walker
        self.pointer = pointer
        self.disk_label = disk_label
        self.target = None

    # An entry is a key and its values, or a list of them shown as lines
    # of one text.
    def text(self, entry):
        if isinstance(entry, list):
            return "\n".join(self.text(e) for e in entry)
        key_name, values = entry
        named = {"TARGET": self.target or "", "DISK": self.disk_label}
        subst = {k: named.get(v, v) for k, v in values.items()}
        return fill(self.w.text(key_name), subst)

    def nodes(self):
        return self.w.nodes()

    def labels(self):
        return self.w.labels()

    # Pressable areas with texts inside: the disk row, partition and gap
    # rows (and the header's back control, left out). Each as (node, texts).
    def rows(self):
        nodes = self.nodes()
        # A row that can be chosen is a radio button; one that cannot, a
        # push button.
        buttons = [n for n in nodes if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON)]
        labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        out = []
        for b in buttons:
            texts = [l.name for l in labels if inside(extents(l), extents(b))]
            if texts and self.w.text("common.back") not in texts:
                out.append((b, texts))
        return out

    def row(self, name):
        want = self.w.text(name)
        for node, texts in self.rows():
            if texts[0] == want:
                return node
        raise Failure("no row %r among %r" % (want, [t for _, t in self.rows()]))

    # The buttons drawn inside a row that show no text: its icon buttons
    # (named only by their tooltips), left to right.
    def icons(self, name):
        row = extents(self.row(name))
        nodes = self.nodes()
        labels = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        icons = []
        for n in nodes:
            if n.getRole() != pyatspi.ROLE_PUSH_BUTTON:
                continue
            e = extents(n)
            if e != row and inside(e, row) and not any(inside(extents(l), e) for l in labels):
                icons.append(n)
        return sorted(icons, key=lambda n: extents(n)[0])

    def tap_node(self, node):
        x, y, w, h = extents(node)
        self.pointer.send("click %d %d" % (x + w // 2, y + h // 2))
        self.pointer.send("move 0 0")

    def press(self, wanted):
        if wanted[0] == "icon":
            _, name, n = wanted

            def ready():
                return len(self.icons(name)) > n
            if not wait_for(ready, 15):
                raise Failure("row %r has no icon button %d (it has %d)" % (name, n, len(self.icons(name))))
            self.tap_node(self.icons(name)[n])
            return
        if wanted[0] == "row":
            # A row is chosen only once it can be: not while the running
            # system is measured.
            node = self.row(wanted[1])
            if not wait_for(lambda: node.clearCache() or node.getState().contains(pyatspi.STATE_ENABLED), 60):
                raise Failure("row %r never became pressable" % wanted[1])
            self.tap_node(node)
            return
        self.w.press(tuple(wanted) + (POINTER,))

    def shows(self, entry):
        return self.text(entry) in self.labels()

    # Until the running system is measured the rows say so, and none is
    # chosen.
    def measured_system(self):
        says = self.w.text("disk.measuring")
        if not wait_for(lambda: self.rows() and not any(says in t for _, ts in self.rows() for t in ts), 60):
            raise Failure("the system was never measured: %r" % [t for _, t in self.rows()])

    def enabled(self, key_name):
        for n in self.nodes():
            if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == self.w.text(key_name):
                n.clearCache()
                return n.getState().contains(pyatspi.STATE_ENABLED)
        return None

    # A resize dialog over a file system first measures how far it can
    # shrink, offering only Cancel; its slider comes with the answer. The
    # add dialog has its slider at once.
    def measured(self, what):
        def ready():
            if self.shows(("disk.resize_measuring", {})):
                return False
            return any(n.getRole() == pyatspi.ROLE_SLIDER for n in self.nodes())
        if not wait_for(ready, 30):
            raise Failure("%s never ended its measuring with a slider: %r" % (what, self.labels()))

    def slider(self):
        for n in self.nodes():
            if n.getRole() == pyatspi.ROLE_SLIDER:
                return n
        raise Failure("no slider among %r" % self.labels())

    # Drags the slider's knob from where its value puts it to near the
    # track's start or end, whichever is farther; the texts under it change.
    def move_slider(self):
        node = self.slider()
        x, y, w, h = extents(node)
        try:
            v = node.queryValue()
            frac = (v.currentValue - v.minimumValue) / ((v.maximumValue - v.minimumValue) or 1)
        except Exception:  # noqa: BLE001 - a slider without the Value interface
            frac = 0.5
        before = sorted(self.labels())
        start = x + int(frac * w)
        end = x + (w // 10 if frac > 0.5 else w - w // 10)
        self.pointer.send("drag %d %d %d %d" % (start, y + h // 2, end, y + h // 2))
        self.pointer.send("move 0 0")
        if not wait_for(lambda: sorted(self.labels()) != before, 15):
            raise Failure("dragging the slider from %d to %d changed no text: %r" % (start, end, before))


def same_screen(w, name, expected):
    img = w.shot(name)
    if img != expected:
        raise Failure("the page differs from before in %s (see %s)" % (name, w.shots))


def dismiss(page, w, how, title, cancel):
    # A key or tap that did not land (the first key of a new wtype can be
    # lost) is sent once more while the dialog is still there.
    for attempt in range(2):
        if how == "cancel":
            page.press(("button", cancel))
        else:
            key("Escape")
        if wait_for(lambda: not page.shows(title), 10 if attempt == 0 else 20):
            return
    raise Failure("%s did not dismiss %r; labels: %r" % (how, page.text(title), page.labels()))


def run_dialogs(page, w, dialogs, baseline, staged):
    for name, opening, must, must_not, slide, cancel in dialogs:
        for how in DISMISSALS:
            for c in opening:
                page.press(c)
            if not wait_for(lambda: page.shows(must[0]), 15):
                raise Failure("%s never opened: no %r among %r" % (name, page.text(must[0]), page.labels()))
            if slide:
                page.measured(name)
            missing = [page.text(t) for t in must if not page.shows(t)]
            if missing:
                raise Failure("%s lacks %r; labels: %r" % (name, missing, page.labels()))
            shown = [page.text(t) for t in must_not if page.shows(t)]
            if shown:
                raise Failure("%s shows %r" % (name, shown))
            if slide:
                page.move_slider()
            w.shot("%s-%s" % (name, how))
            dismiss(page, w, how, must[0], cancel)
            # Nothing staged, nothing lost: the page as before, the action
            # row's buttons included.
            if staged:
                if page.enabled("disk.apply") is None:
                    raise Failure("dismissing %s dropped the staged operations" % name)
            elif page.enabled("common.continue") is not True:
                raise Failure("after dismissing %s, Continue is not there to press: %r" % (name, page.labels()))
            same_screen(w, "%s-%s-dismissed" % (name, how), baseline)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--disk", required=True, help="the one disk the wizard lists")
    ap.add_argument("--whole-fs", help="the label of the ext4 file system on the whole disk, which has no table")
    ap.add_argument("--cancel", action="store_true",
                    help="install on the first partition and cancel on the progress page (the simulated install "
                         "must be held there)")
    args, texts, command = parse_walk_arguments(ap)

    # The keyboard held for the whole run also makes the wizard hold the
    # seat's keyboard before the first Escape.
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: run(wizard, Walker(texts, args.shots, pointer), pointer, args,
                                                          empty),
                       args.pointer)

def to_disk_page(wizard, w, pointer, args, empty):
    """The wizard shown, then the disk page reached by taps: the page of
    `args.disk`."""
    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    language = getattr(args, "language_name", "English")
    for page_key, control in [(LANGUAGE, ("button-text", language, POINTER)),
                              ("welcome.title", ("button", "welcome.cta", POINTER))]:
        w.arrive(page_key, 30)
        w.press(control)
    w.arrive("disk.title", 30)
    return DiskPage(w, pointer, "Loop " + os.path.basename(args.disk))


def run(wizard, w, pointer, args, empty):
    page = to_disk_page(wizard, w, pointer, args, empty)
    disk_label = page.disk_label
    if args.whole_fs is not None:
        return whole_fs(wizard, w, page, args.whole_fs)
    if args.cancel:
        return cancelled(wizard, w, page)
    want_rows = [disk_label, PART1, PART2, w.text("disk.free_space")]
    if not wait_for(lambda: [t[0] for _, t in page.rows()] == want_rows, 15):
        raise Failure("the page lists %r, not %r" % ([t for _, t in page.rows()], want_rows))
    if page.enabled("common.continue") is not False:
        raise Failure("Continue can be pressed before a target is chosen")
    nothing_chosen = w.shot("disk-nothing-chosen")

    # The target, by a tap on its row.
    page.press(("row", PART1))
    if not wait_for(lambda: page.enabled("common.continue") is True, 15):
        raise Failure("tapping %r chose no target" % PART1)
    page.target = disk_label + " \u2014 " + PART1
    chosen = w.shot("disk-target-chosen")
    chosen_labels = sorted(page.labels())
    if chosen == nothing_chosen:
        raise Failure("the chosen row is not highlighted")
    run_dialogs(page, w, DIALOGS, chosen, staged=False)

    # A staged delete: the action row offers Discard and Apply, and the apply
    # confirmation lists the operation.
    page.press(("icon", PART2, 1))
    if not wait_for(lambda: page.enabled("disk.apply") is True, 15):
        raise Failure("the delete staged nothing: %r" % page.labels())
    # The click left the delete button focused, with its ring; a dialog
    # opened by a click gives no focus back when it closes. A tap on the
    # chosen row (it stays the target) moves the focus to a row, which a
    # press does not ring, so the reference shows what every dismissal
    # leaves.
    page.press(("row", PART1))
    staged = w.shot("disk-delete-staged")
    run_dialogs(page, w, STAGED_DIALOGS, staged, staged=True)
    page.press(("button", "disk.discard"))
    if not wait_for(lambda: page.enabled("common.continue") is True, 15):
        raise Failure("Discard left operations staged: %r" % page.labels())
    # The focus the click gave Discard now falls on Continue, drawn where
    # Discard was; the chosen row takes it, as before the reference.
    page.press(("row", PART1))
    same_screen(w, "disk-discarded", chosen)

    # Applied in test mode: simulated, so the rows the disks give again are
    # the same and the target stays.
    page.press(("icon", PART2, 1))
    if not wait_for(lambda: page.enabled("disk.apply") is True, 15):
        raise Failure("the delete staged nothing: %r" % page.labels())
    page.press(("button", "disk.apply"))
    if not wait_for(lambda: page.shows(("disk.confirm_title", {})), 15):
        raise Failure("Apply asked for no confirmation: %r" % page.labels())
    page.press(("button", "disk.confirm_yes"))
    if not wait_for(lambda: page.enabled("common.continue") is True and not page.shows(("disk.applying", {})), 30):
        raise Failure("the simulated apply did not end: %r" % page.labels())
    # The page as before, with the batch's result said under the list (a
    # line of its own, so the screenshots differ there).
    if sorted(page.labels()) != sorted(chosen_labels + [w.text("disk.applied")]):
        raise Failure("after the apply the page says %r, not %r and the result"
                      % (sorted(page.labels()), chosen_labels))
    w.shot("disk-applied")
    groups_by_keys(w, page)
    by_keys(w, page)

    # Encryption is switched on on the account page, after a target was
    # chosen that holds the system but not with encryption's /boot beside
    # it: the page says why and Continue stops answering (Return in a field
    # too), instead of going on to the plan check's refusal. Switching
    # encryption off frees Continue; the page is then as it was.
    encrypt = ("switch-on", "account.encrypt_title")
    refusal = fill(w.text("error.target_too_small"), {}).split("%{")[0]

    def reason_shown():
        return any(l.startswith(refusal) for l in page.labels())
    page.press(("button", "common.continue"))
    if not wait_for(lambda: page.shows(DIALOGS[0][2][0]), 15):
        raise Failure("Continue asked for no confirmation: %r" % page.labels())
    page.press(("button", "disk.dialog_accept"))
    w.arrive("account.title", 30)
    for c in ACCOUNT[:-1]:
        w.press(c)
    if not wait_for(lambda: page.enabled("common.continue") is True, 15):
        raise Failure("the filled account does not free Continue: %r" % page.labels())
    # Compared by what the tree says: the last field's caret blinks, so
    # two screenshots of this page differ anyway.
    plain = sorted(page.labels())
    w.shot("account-filled")
    w.press(tuple(encrypt) + (POINTER,))
    if not wait_for(lambda: reason_shown() and page.enabled("common.continue") is False, 15):
        raise Failure("with encryption on, %s is not held back with the plan check's reason %r: %r"
                      % (PART1, refusal, page.labels()))
    w.shot("account-encryption-blocked")
    # A tap on the held Continue goes nowhere.
    page.tap_node(w.control(("button", "common.continue")))
    if wait_for(lambda: not w.on_page("account.title") or page.shows(("disk.error_title", {})), 3):
        raise Failure("the blocked account page went on: %r" % page.labels())
    switch = ("switch-on", "account.encrypt_title")
    w.click(w.control(switch), switch)
    if not wait_for(lambda: not w.is_checked(w.control(switch)), 10):
        raise Failure("the encryption switch did not turn off")
    if not wait_for(lambda: not reason_shown() and page.enabled("common.continue") is True, 15):
        raise Failure("switching encryption off leaves Continue held: %r" % page.labels())
    if sorted(page.labels()) != plain:
        raise Failure("with encryption off again, the page says %r, not %r" % (sorted(page.labels()), plain))
    w.shot("account-encryption-off")
    # Back on the disk page, the target is still the one chosen.
    key("Escape")
    w.arrive("disk.title", 30)
    if page.enabled("common.continue") is not True:
        raise Failure("back from the account page, the target is gone: %r" % page.labels())

    # Escape with no dialog open goes back a page, and where there is no
    # Back it does nothing: the wizard never ends on it.
    for page_key in ["welcome.title", LANGUAGE]:
        for attempt in range(2):
            key("Escape")
            if wait_for(lambda: wizard.poll() is not None or w.on_page(page_key), 10 if attempt == 0 else 20):
                break
        if wizard.poll() is not None:
            raise Failure("Escape ended the wizard (status %r)" % wizard.poll())
        w.arrive(page_key, 10)
    key("Escape")
    if wait_for(lambda: wizard.poll() is not None or not w.on_page(LANGUAGE), 3):
        raise Failure("Escape on the language page left it (status %r)" % wizard.poll())

    end_by_sigterm(wizard)
    print("OK: the disk page, its dialogs and their screenshots in %s" % w.shots)
    return 0


# The partition editor by keys, as a screen reader's user works it: after
# the add and resize dialogs' Accept and after Discard the focus is on the
# row the change made or undid, named with the change, and not back at the
# page's first control.
def by_keys(w, page):
    def press_by_tab(node, what):
        if not w.focus_by_tab(node, arrows=True):
            raise Failure("Tab and the arrows never reach %s; labels: %r" % (what, page.labels()))
        key("Return")

    def focus_lands(wanted, what):
        def landed():
            f = w.focused()
            return f is not None and wanted(f.name)
        if not wait_for(landed, 15):
            f = w.focused()
            raise Failure("after %s the focus is on %r" % (what, f.name if f is not None else None))

    # A resize to the size the partition has is no change: the slider is
    # moved first, so that Accept stages one.
    def accepted(opening, title, move=False):
        press_by_tab(opening, title)
        if not wait_for(lambda: page.shows((title, {})), 15):
            raise Failure("%s never opened by keys: %r" % (title, page.labels()))
        page.measured(title)
        if move:
            page.move_slider()
        press_by_tab(w.control(("button", "disk.dialog_accept")), "Accept")
        if not wait_for(lambda: not page.shows((title, {})), 15):
            raise Failure("Accept left %s open: %r" % (title, page.labels()))

    free, fresh, arrow = w.text("disk.free_space") + ", ", w.text("disk.partition_new") + ", ", "\u2192"
    accepted(page.icons("disk.free_space")[0], "disk.add_title")
    focus_lands(lambda name: name.startswith(fresh), "adding a partition")
    press_by_tab(w.control(("button", "disk.discard")), "Discard")
    focus_lands(lambda name: name.startswith(free), "discarding the new partition")
    accepted(page.icons(PART2)[0], "disk.resize_title", move=True)
    focus_lands(lambda name: name.startswith(PART2 + ", ") and arrow in name, "resizing")
    press_by_tab(w.control(("button", "disk.discard")), "Discard")
    focus_lands(lambda name: name.startswith(PART2 + ", ") and arrow not in name, "discarding the resize")
    w.shot("disk-by-keys")


# A file system written on the whole device: the page lists the disk and,
# under it, one row naming that file system, which chooses the whole disk;
# nothing offers its bytes as free space. The erase confirmation names the
# data it destroys.
def whole_fs(wizard, w, page, label):
    def contents_row(rows):
        return [t for t in rows if "ext4" in t[0] and label in t[0]]

    def listed():
        return [t for _, t in page.rows()]
    if not wait_for(lambda: len(listed()) == 2 and contents_row(listed()), 15):
        raise Failure("the page lists %r, not the disk and its ext4 %r" % (listed(), label))
    free = w.text("disk.free_space")
    offered = [t for t in listed() if any(free in x for x in t)]
    if offered:
        raise Failure("free space offered over the file system: %r" % offered)
    contents = contents_row(listed())[0][0]
    icons = page.icons(contents) + page.icons(page.disk_label)
    if icons:
        raise Failure("the rows offer %d icon buttons (Add, resize, delete) over the file system" % len(icons))
    w.shot("whole-fs-listed")
    page.press(("row", contents))
    if not wait_for(lambda: page.enabled("common.continue") is True, 15):
        raise Failure("tapping %r chose no target" % contents)
    page.press(("button", "common.continue"))
    page.target = page.disk_label + " \u2014 " + contents
    title = ("disk.install_confirm_title", {"target": "TARGET"})
    if not wait_for(lambda: page.shows(("disk.install_confirm_title", {"target": "TARGET"})), 15):
        raise Failure("the erase confirmation does not name %r: %r" % (page.target, page.labels()))
    w.shot("whole-fs-confirm")
    dismiss(page, w, "cancel", title, "disk.dialog_cancel")
    end_by_sigterm(wizard)
    print("OK: the file system on the whole disk, its row and its confirmation in %s" % w.shots)
    return 0


# An install cancelled by the user: the cancel question on the progress
# page, "Yes, cancel" by keys, and the disk page back with a note that the
# install was cancelled, under no error heading: the user asked for it;
# closed by keys, the note leaves the focus on the page's list. The caller
# holds the simulated install in its copy, so the question is answered while
# it runs.
def cancelled(wizard, w, page):
    to_progress(w, page)
    page.press(("button", "progress.cancel"))
    question = ("progress.cancel_confirm_title", {})
    if not wait_for(lambda: page.shows(question), 15):
        raise Failure("Cancel asked nothing: %r" % page.labels())
    w.shot("cancel-question")
    # From here by keys, as a keyboard user answers: the note that comes
    # with the disk page holds the focus on its button.
    yes = w.control(("button", "progress.cancel_confirm_yes"))
    if not w.focus_by_tab(yes):
        raise Failure("Tab never reaches %r: %r" % (yes.name, page.labels()))
    key("Return")
    note = CANCELLED_NOTE
    if not wait_for(lambda: page.shows(note), 30):
        raise Failure("the cancelled install says %r, not %r" % (page.labels(), page.text(note)))
    if page.shows(("disk.error_title", {})):
        raise Failure("the user's own cancel is headed %r: %r" % (page.text(("disk.error_title", {})), page.labels()))
    w.shot("cancelled")
    close = w.text("disk.error_dismiss")

    def on(name):
        f = w.focused()
        return f is not None and name(f.name)
    if not wait_for(lambda: on(lambda n: n == close), 15):
        raise Failure("the note's %r has no focus: %r" % (close, w.focused()))
    key("Return")
    if not wait_for(lambda: not page.shows(note), 20):
        raise Failure("Return did not close the note: %r" % page.labels())
    # Closed, the note leaves the focus on the disk page's list, on the
    # row chosen before the install, not on nothing.
    if not wait_for(lambda: on(lambda n: n in [r.name for r, _ in page.rows()]), 15):
        f = w.focused()
        raise Failure("after the note the focus is on %r, not a row of the disk page"
                      % (f.name if f is not None else None))
    print("after the note the focus is on %r" % w.focused().name, flush=True)
    w.shot("cancelled-dismissed")
    end_by_sigterm(wizard)
    print("OK: the install cancelled with no error heading, its screenshots in %s" % w.shots)
    return 0


# The install started on the first partition, by taps, through the erase
# question and the account page: the progress page shows.
def to_progress(w, page):
    if not wait_for(lambda: [t[0] for _, t in page.rows()][1:2] == [PART1], 15):
        raise Failure("the page lists %r, not %r first" % ([t for _, t in page.rows()], PART1))
    page.press(("row", PART1))
    page.target = page.disk_label + " \u2014 " + PART1
    page.press(("button", "common.continue"))
    if not wait_for(lambda: page.shows(DIALOGS[0][2][0]), 15):
        raise Failure("Continue asked for no confirmation: %r" % page.labels())
    page.press(("button", "disk.dialog_accept"))
    w.arrive("account.title", 30)
    for c in ACCOUNT:
        w.press(c if c[0] == "type" else tuple(c) + (POINTER,))
    w.arrive("progress.title", 30)


# The cancelled note dismissed, the disk page back, and the wizard ended.
def dismissed_to_disk_page(wizard, w, page):
    dismiss(page, w, "cancel", CANCELLED_NOTE, "disk.error_dismiss")
    # The note is a modal dialog: the page behind it is out of the tree
    # until it goes.
    if not wait_for(lambda: w.on_page("disk.title"), 15):
        raise Failure("after the cancel, the disk page is not back: %r" % page.labels())
    w.shot("cancelled-dismissed")
    end_by_sigterm(wizard)


if __name__ == "__main__":
    sys.exit(main())
