#!/usr/bin/python3
"""What the disk page's rows say of themselves, on the screen of the real
wizard (test mode) under a headless sway, read through AT-SPI and measured
on grim's captures. Built on disk_sway.py; one check a run:

--measuring HOLD  while the file HOLD exists the wizard's measure of the
                  running system waits: no row may be chosen by a tap, each
                  says on screen that the system is being measured; once
                  HOLD is removed, the tap chooses the row.
--staged          (the GPT disk of disk_sway.py) a partition staged for
                  deletion and one staged in the free space: each row says
                  in words on the screen what is staged (the deletion; why
                  the new one cannot be chosen), every line of both at least
                  4.5:1 against what it is drawn on; a tap on the new one
                  gives it the focus, its ring on the screen.
--no-slot         (an MBR disk with four primary partitions and free space)
                  the gap says there is no free slot until a delete is
                  staged, then that a partition can be made once applied.
--free-erase      the free space chosen: the install's question says
                  nothing of erasing data.
--mounts NODE     the partition NODE mounted, then unmounted, inside the
                  wizard's mount namespace while the page shows: its row
                  follows each change by itself.
--actions         (a disk of more partitions than the list shows at once,
                  the wizard in the language of --texts, chosen by
                  --language-name) a delete staged: every text lies inside
                  its control (Discard's and Apply's labels in their
                  buttons), and no text of a row out of the list's
                  sight claims to be showing.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from disk_sway import PART2, fill, to_disk_page  # noqa: E402
import numpy as np  # noqa: E402
from screen_contrast import TEXT, ContrastCheck, farthest, ground, hex_colour, screen  # noqa: E402
from walk_tree import TextCheck  # noqa: E402
from walker import Failure, Walker, extents, inside, pyatspi, run_session, wait_for, \
    parse_walk_arguments  # noqa: E402


def enabled(node):
    node.clearCache()
    return node.getState().contains(pyatspi.STATE_ENABLED)


def row_texts(page, first):
    """The labels drawn inside the row whose first text is `first`."""
    for node, texts in page.rows():
        if texts[0] == first:
            return node, texts
    return None, None


def labels_in(page, row):
    box = extents(row)
    return [n for n in page.nodes() if n.getRole() == pyatspi.ROLE_LABEL and inside(extents(n), box)]


def lines_contrast(check, label):
    """Each line of ink the label's text box holds and its contrast to the
    box's ground: a line apart from the others must read on its own."""
    attrs = dict(a.partition(":")[::2] for a in label.getAttributes())
    if "text-bounds" not in attrs:
        raise Failure("%r has no text-bounds" % label.name)
    x, y, w, h = (float(v) for v in attrs["text-bounds"].split(","))
    ox, oy = check.origin()
    img = screen()
    px = img[int(y + oy):int(y + h + oy), int(x + ox):int(x + w + ox)]
    if px.size == 0:
        raise Failure("%r is drawn nowhere on the screen" % label.name)
    behind = ground(px.reshape(-1, 3))
    out = []
    inked = [bool((px[r] != behind).any()) for r in range(px.shape[0])]
    r = 0
    while r < len(inked):
        if not inked[r]:
            r += 1
            continue
        end = r
        while end < len(inked) and inked[end]:
            end += 1
        ink, ratio = farthest(px[r:end].reshape(-1, 3), behind)
        out.append((ratio, hex_colour(ink), hex_colour(behind)))
        r = end
    return out


def readable(page, check, first, must_say):
    row, texts = row_texts(page, first)
    if row is None:
        raise Failure("no row %r among %r" % (first, [t for _, t in page.rows()]))
    if not any(must_say in t for t in texts):
        raise Failure("the row %r shows %r: nothing saying %r" % (first, texts, must_say))
    for label in labels_in(page, row):
        for ratio, ink, behind in lines_contrast(check, label):
            if ratio < TEXT:
                raise Failure("%r of row %r: %s on %s is %.2f:1, under %g:1"
                              % (label.name, first, ink, behind, ratio, TEXT))
            print("%r: %s on %s, %.2f:1" % (label.name, ink, behind, ratio), flush=True)


def measuring(w, page, hold):
    says = w.text("disk.measuring")
    if not wait_for(lambda: page.rows() and all(any(says in t for t in texts) for _, texts in page.rows()), 30):
        raise Failure("while the system is measured the rows show %r, not %r" % ([t for _, t in page.rows()], says))
    w.shot("disk-measuring")
    for node, texts in page.rows():
        if enabled(node):
            raise Failure("row %r can be pressed before the system is measured" % texts[0])
        page.tap_node(node)
    if wait_for(lambda: page.enabled("common.continue") is True, 2):
        raise Failure("a tap chose a target before the system was measured")
    os.remove(hold)
    def disk_row():
        return next((n for n, t in page.rows() if t[0] == page.disk_label), None)
    if not wait_for(lambda: not any(says in t for _, ts in page.rows() for t in ts) and disk_row() is not None
                    and enabled(disk_row()), 60):
        raise Failure("the measure ended and the rows still show %r" % [t for _, t in page.rows()])
    page.tap_node(disk_row())
    if not wait_for(lambda: page.enabled("common.continue") is True, 15):
        raise Failure("once measured, a tap on the disk chose nothing: %r" % page.labels())


def staged(w, page, check):
    page.press(("icon", PART2, 1))
    if not wait_for(lambda: page.enabled("disk.apply") is True, 15):
        raise Failure("the delete staged nothing: %r" % page.labels())
    page.press(("icon", "disk.free_space", 0))
    if not wait_for(lambda: page.shows(("disk.add_title", {})), 15):
        raise Failure("Add opened no dialog: %r" % page.labels())
    page.press(("button", "disk.dialog_accept"))
    new = w.text("disk.partition_new")
    if not wait_for(lambda: row_texts(page, new)[0] is not None, 15):
        raise Failure("no new partition row: %r" % [t for _, t in page.rows()])
    # A tap on the new row, which cannot be chosen yet, answers on the
    # screen: the row takes the focus with its ring, and a screen reader
    # reads it with why it cannot be chosen.
    row = row_texts(page, new)[0]
    page.pointer.send("move 0 0")
    before = screen()
    page.tap_node(row)

    def focused():
        row.clearCache()
        return row.getState().contains(pyatspi.STATE_FOCUSED)
    if not wait_for(focused, 15):
        raise Failure("a tap on the staged new partition did not give it the focus")
    if w.text("disk.partition_new_unapplied") not in (row.description or ""):
        raise Failure("the focused new partition is described as %r" % row.description)
    if not wait_for(lambda: not np.array_equal(screen(), before), 15):
        raise Failure("a tap on the staged new partition changed nothing on the screen")
    w.shot("disk-staged")
    readable(page, check, w.text("disk.partition").replace("%{num}", "2"), w.text("disk.deleting"))
    readable(page, check, new, w.text("disk.partition_new_unapplied"))


def no_slot(w, page):
    gap = w.text("disk.free_space")

    def gap_says(key_name):
        _, texts = row_texts(page, gap)
        return texts is not None and any(w.text(key_name) in t for t in texts)
    if not wait_for(lambda: gap_says("disk.no_slot"), 30):
        raise Failure("the gap of a full MBR table shows %r" % (row_texts(page, gap)[1],))
    page.press(("icon", w.text("disk.partition").replace("%{num}", "4"), 1))
    if not wait_for(lambda: page.enabled("disk.apply") is True, 15):
        raise Failure("the delete staged nothing: %r" % page.labels())
    if not wait_for(lambda: gap_says("disk.slot_once_applied") and not gap_says("disk.no_slot"), 15):
        raise Failure("with a delete staged the gap shows %r" % (row_texts(page, gap)[1],))
    w.shot("disk-slot-freed")


def free_erase(w, page):
    page.press(("row", "disk.free_space"))
    if not wait_for(lambda: page.enabled("common.continue") is True, 60):
        raise Failure("tapping the free space chose no target")
    page.press(("button", "common.continue"))
    target = page.disk_label + " \u2014 " + w.text("disk.free_space")
    title = fill(w.text("disk.install_confirm_free_title"), {"target": target})
    if not wait_for(lambda: title in page.labels(), 15):
        raise Failure("the question over free space shows %r, not %r" % (page.labels(), title))
    erased = w.text("disk.install_confirm_subtitle")
    if erased in page.labels() or not page.shows(("disk.install_confirm_free_subtitle", {})):
        raise Failure("the question over free space says %r" % page.labels())
    w.shot("disk-free-erase")


def mounts(wizard, w, page, node):
    part = w.text("disk.partition").replace("%{num}", "1")
    pid = str(wizard.pid)
    in_use = w.text("disk.in_use_mounted").split("%{")[0]

    def says_in_use():
        _, texts = row_texts(page, part + " (ext4)")
        return texts is not None and any(t.startswith(in_use) or (" " + in_use) in t for t in texts)
    if says_in_use():
        raise Failure("the partition is in use before it was mounted")
    where = tempfile.mkdtemp(prefix="tavix-mounted-")
    ns = ["nsenter", "-t", pid, "-m", "--"]
    try:
        r = subprocess.run(ns + ["mount", "-o", "ro", node, where], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("mount %s in the wizard's namespace: %s" % (node, r.stderr))
        if not wait_for(says_in_use, 20):
            raise Failure("mounted, the row still shows %r" % (row_texts(page, part + " (ext4)")[1],))
        w.shot("disk-mounted")
        subprocess.run(ns + ["umount", where], capture_output=True)
        if not wait_for(lambda: not says_in_use(), 20):
            raise Failure("unmounted, the row still shows %r" % (row_texts(page, part + " (ext4)")[1],))
        w.shot("disk-unmounted")
    finally:
        subprocess.run(ns + ["umount", where], capture_output=True)
        os.rmdir(where)


def actions(w, page, texts, check):
    first = w.text("disk.partition").replace("%{num}", "1")
    page.press(("icon", first, 1))
    if not wait_for(lambda: page.enabled("disk.apply") is True, 15):
        raise Failure("the delete staged nothing: %r" % page.labels())
    w.shot("disk-actions")
    nodes = page.nodes()
    text_check = TextCheck("walk", texts, texts)
    text_check.check("disk", nodes, 1 << 16)
    faults = list(text_check.faults)
    # The rows below the list's pane are out of sight: a text of theirs
    # still in the tree must not say it shows.
    panes = [extents(n) for n in nodes if n.getRole() == pyatspi.ROLE_SCROLL_PANE]
    if not panes:
        raise Failure("the page has no scroll pane")
    px, py, pw, ph = max(panes, key=lambda r: r[3])
    below = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and extents(n)[1] >= py + ph
             and px <= extents(n)[0] < px + pw and n.name.startswith(first.split("1")[0])]
    if not below:
        raise Failure("no row's text lies below the list's pane %r: the disk's rows fit it" % ((px, py, pw, ph),))
    showing = [n.name for n in below if n.getState().contains(pyatspi.STATE_SHOWING)]
    print("texts below the list's pane: %r, showing: %r" % ([n.name for n in below], showing), flush=True)
    if showing:
        faults.append("texts below the list's pane claim to be showing: %r" % showing)
    if faults:
        raise Failure("with a change staged:\n  " + "\n  ".join(faults))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--disk", required=True, help="the one disk the wizard lists")
    ap.add_argument("--sway-socket", required=True)
    ap.add_argument("--measuring")
    ap.add_argument("--staged", action="store_true")
    ap.add_argument("--no-slot", action="store_true")
    ap.add_argument("--free-erase", action="store_true")
    ap.add_argument("--mounts")
    ap.add_argument("--actions", action="store_true")
    ap.add_argument("--language-name", default="English", help="the language chosen, by its own name")
    args, texts, command = parse_walk_arguments(ap)

    def body(wizard, pointer, empty):
        w = Walker(texts, args.shots, pointer)
        page = to_disk_page(wizard, w, pointer, args, empty)
        if args.measuring:
            measuring(w, page, args.measuring)
            return 0
        # Every other check starts once the system is measured.
        page.measured_system()
        if args.staged:
            staged(w, page, ContrastCheck(1, args.sway_socket, "net.tavix.Installer"))
        elif args.no_slot:
            no_slot(w, page)
        elif args.free_erase:
            free_erase(w, page)
        elif args.mounts:
            mounts(wizard, w, page, args.mounts)
        elif args.actions:
            actions(w, page, texts, ContrastCheck(1, args.sway_socket, "net.tavix.Installer"))
        print("PASS", flush=True)
        return 0
    return run_session(command, args.shots, body, args.pointer)


if __name__ == "__main__":
    sys.exit(main())
