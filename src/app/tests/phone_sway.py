#!/usr/bin/python3
"""The wizard full screen on a phone (an output at scale 3), in German, by
taps, under a compositor the caller started:

- welcome: every text of the page lies whole on the screen, above the
  window's bottom and the bottom of the scrolled area it shows through,
  with nothing left for a user to find by scrolling on a hunch; and so it
  does with the phone turned (780 x 360 logical pixels);
- disk page: what stands above its list (Back, title, subtitle) takes less
  than a bound share of the screen's height, and a row's reason reads in a
  few lines;
- a disk grown while the wizard runs (its image lengthened, its loop device
  told to read its size again) shows its new size once the user goes Back
  from the disk page and comes to it again;
- account page, the phone turned: the title and the first field with its
  name lie whole in the window and the form's scrolled area;
- account page: the repeated password's field, a sliver at the bottom of
  the scrolled form while the form's hint shows, lies whole in the window
  once tapped there, before anything is typed into it;
- the phone turned (780 x 360 logical pixels) on the progress page, the
  install held in its copy (the file `--hold`): the page's title, subtitle,
  bar, percentage and step lie whole in the window; and so do the finish
  page's check mark and texts once the install ends.

Every check is run and said; the walk fails at its end if any missed.
The wizard lists one disk, `--disk` over the image `--image`: an MBR table
holding a partition too small for the system (its row says so beside its
Resize and Delete) and free space after it. Run inside a private session
bus; the wizard's command line follows "--". Exit 0 on success, 1 on a
failure, 77 when something this needs is missing.
"""
import argparse
import os
import subprocess
import sys

# The walk's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from disk_sway import DiskPage  # noqa: E402
from scenarios import LANGUAGE  # noqa: E402
from walker import POINTER, SLACK, Failure, Walker, extents, on_the_bus, parse_walk_arguments, pyatspi, \
    run_session, text_bounds, wait_for, window_shown  # noqa: E402
from phone_turned import PASSWORD, WELCOME_KEYS, check_turned, check_turned_account, check_turned_welcome, \
    repeat_tapped  # noqa: E402
# What lies above the list (Back, the title and subtitle, the spacing) may
# take at most this share of the screen's height: the page is there for its
# list, which then keeps three quarters of it with the page's buttons; the
# title and subtitle in full type and spacing left it two thirds.
TITLE_SHARE = 0.25
# A reason the row cannot be chosen (two short sentences in German) across
# the row's width reads in three lines at most; beside the row's two buttons
# it took five.
REASON_LINES = 3
GROWN_BY = 3 * 10 ** 9


def text_node(w, text):
    for n in w.nodes():
        if n.name == text and text_bounds(n) is not None:
            return n
    return None


def welcome_fits(w):
    """Which texts of the welcome page are not whole on the screen."""
    _, _, _, wh = extents(w.window())
    panes = [extents(n) for n in w.nodes() if n.getRole() == pyatspi.ROLE_SCROLL_PANE]
    faults = []
    for k in WELCOME_KEYS:
        node = text_node(w, w.text(k))
        if node is None:
            faults.append("%s is not in the tree" % k)
            continue
        x, y, tw, th = text_bounds(node)
        bottom = min([wh] + [py + ph for px, py, pw, ph in panes if x + tw > px and x < px + pw and y >= py - SLACK])
        if y + th > bottom + SLACK:
            faults.append("%s ends at %d, below what shows (%d)" % (k, y + th, bottom))
    return faults


def header_share(w, page):
    """The share of the screen's height above the list: the header, the
    title and subtitle, and the spacing around them."""
    _, _, _, wh = extents(w.window())
    for n in (w.text("disk.title"), w.text("disk.subtitle")):
        if text_node(w, n) is None:
            raise Failure("the disk page does not show %r: %r" % (n, w.labels()))
    row = next((extents(n) for n, t in page.rows() if t[0] == page.disk_label), None)
    panes = [extents(n) for n in w.nodes() if n.getRole() == pyatspi.ROLE_SCROLL_PANE]
    pane = next((p for p in panes if row is not None and p[1] <= row[1] + SLACK and row[1] < p[1] + p[3]), None)
    if pane is None:
        raise Failure("no scrolled list holds the disk's row %r: %r" % (row, panes))
    return pane[1] / wh


def reason_lines(w, page):
    """The lines of the partition row's reason, counted in lines of the disk
    row's size line, which is of the same type and one line long."""
    before, _, rest = w.text("disk.too_small").partition("%{size}")
    words = rest.partition("%{need}")[0]
    disk_node, disk_texts = next(((n, t) for n, t in page.rows() if t[0] == page.disk_label), (None, None))
    if disk_node is None:
        raise Failure("no row of the disk %r among %r" % (page.disk_label, [t for _, t in page.rows()]))
    size = text_node(w, disk_texts[1])
    reason = next((n for n in w.nodes() if n.getRole() == pyatspi.ROLE_LABEL and words in n.name), None)
    if reason is None:
        raise Failure("no row says %r: %r" % (words, w.labels()))
    return text_bounds(reason)[3] / text_bounds(size)[3], reason.name


def size_text(disk):
    name = os.path.basename(disk)
    with open("/sys/block/%s/size" % name) as f:
        gb = int(f.read()) * 512 / 1e9
    return ("%.1f\u00a0GB" % gb).replace(".", ",")


def disk_size_shown(w, page):
    for _, texts in page.rows():
        if texts[0] == page.disk_label and len(texts) > 1:
            return texts[1]
    return None


def walk(wizard, w, args, empty):
    missed = []

    def check(ok, what):
        print("%s: %s" % ("OK" if ok else "MISSED", what), flush=True)
        if not ok:
            missed.append(what)

    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    w.arrive(LANGUAGE, 30)
    w.press(("button-text", "Deutsch", POINTER))
    w.arrive("welcome.title", 30)
    faults = welcome_fits(w)
    check(not faults, "every text of the welcome page on the screen%s" % ("" if not faults else ": %r" % faults))
    for what, ok in check_turned_welcome(w, args.sway_socket):
        check(ok, what)
    w.press(("button", "welcome.cta", POINTER))
    w.arrive("disk.title", 30)
    page = DiskPage(w, None, "Loop " + os.path.basename(args.disk))
    page.measured_system()
    w.shot("disk-measured")

    share = header_share(w, page)
    check(share < TITLE_SHARE, "what stands above the disk page's list takes %.0f%% of the screen's height (less "
          "than %.0f%%)" % (100 * share, 100 * TITLE_SHARE))
    lines, reason = reason_lines(w, page)
    check(lines < REASON_LINES + 0.5, "the row's reason %r in %.1f lines (at most %d)" % (reason, lines,
                                                                                       REASON_LINES))

    before = disk_size_shown(w, page)
    subprocess.run(["truncate", "-s", "+%d" % GROWN_BY, args.image], check=True)
    subprocess.run(["losetup", "-c", args.disk], check=True)
    grown = size_text(args.disk)
    if grown == before:
        raise Failure("the disk's size text %r did not change with the disk" % before)
    w.press(("button", "common.back", POINTER))
    w.arrive("welcome.title", 30)
    w.press(("button", "welcome.cta", POINTER))
    w.arrive("disk.title", 30)
    shown = wait_for(lambda: disk_size_shown(w, page) == grown, 30)
    w.shot("disk-grown")
    check(shown, "the grown disk listed again with its new size %r (shown: %r, before: %r)"
          % (grown, disk_size_shown(w, page), before))

    w.press(("row", 0, POINTER))
    w.press(("button", "common.continue"))
    w.press(("button", "disk.dialog_accept"))
    w.arrive("account.title", 30)
    for what, ok in check_turned_account(w, args.sway_socket):
        check(ok, what)
    for what, ok in repeat_tapped(w):
        check(ok, what)
    w.press(("type", "account.password_confirm", PASSWORD))
    w.press(("button", "common.continue"))
    for what, ok in check_turned(w, args.sway_socket, args.hold):
        check(ok, what)
    if missed:
        raise Failure("missed: %s" % "; ".join(missed))
    print("OK: the phone's pages, their screenshots in %s" % w.shots)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--disk", required=True, help="the one disk the wizard lists")
    ap.add_argument("--image", required=True, help="the disk's backing file, grown during the walk")
    ap.add_argument("--scale", type=int, default=3, help="the output's scale")
    ap.add_argument("--sway-socket", required=True, help="sway's IPC socket, to turn its output")
    ap.add_argument("--hold", required=True, help="the file holding the install in its copy; removed by the walk")
    args, texts, command = parse_walk_arguments(ap)
    return run_session(command, args.shots,
                       lambda wizard, pointer, empty: walk(wizard, Walker(texts, args.shots, pointer, scale=args.scale),
                                                           args, empty),
                       args.pointer)


if __name__ == "__main__":
    sys.exit(main())
