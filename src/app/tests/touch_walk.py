#!/usr/bin/python3
"""Walks the real wizard full screen on a phone's output, as walker.py walks
it, and measures every screen it shows through the accessibility tree: a
control smaller than a finger's target (44 logical pixels in either
direction) or a text drawn smaller than 12 logical pixels is a fault, and
the walk fails naming them all once it has reached its end.

The tree gives places and sizes in the window's buffer pixels; `--scale`,
the output's scale, turns them into logical ones. A node's drawn text size
is its "text-size" attribute (buffer pixels, the smallest run it drew).

Besides the measures, where the user would see it on screen (grim):
- the disk page shows a disk too small for the system (the caller gives the
  wizard one): its reason is drawn whole, on as many lines as it needs,
  inside its row and the screen, and the bottom of its drawn box holds ink;
- in the install, the account page's encryption switch tapped on and off
  where it was drawn before the first tap: it turns each time and stays;
- in the configure scenario, the Wi-Fi page's "add network manually" dialog
  has a password eye: a tap at the middle of the eye as drawn (found in the
  screenshot's pixels) shows the password, and the field looks different;
  what was typed is kept, and the next key goes after it.
Each scenario is walked once more in each --then-language, and every page
measured for contrast (screen_contrast.py).

Run and exit status as walker.py says.
"""
import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import CONFIGURE, INSTALL, with_manual_eye  # noqa: E402
from screen_contrast import ContrastCheck, read_ppm  # noqa: E402
from walker import APP_ID, CONTROLS, Failure, Walker, adapt, catalogue, contains, extents, fmt, holder, \
    in_language, pyatspi, run_session, start_again, text_bounds, wait_for, walk, parse_walk_arguments  # noqa: E402

MIN_TARGET = 44
MIN_TEXT = 12
# Buffer pixels: the bus gives a control's place and size as whole pixels,
# each cut, so a control of exactly the least size may read one short.
CUT = 1.0

# Every role a finger presses or types into.
TOUCHED = CONTROLS + (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LIST_ITEM)



# What every too-small disk's reason says, whatever the disk's size: the
# catalogue's text between its two sizes ("is too small: the system needs at
# least" in English).
def reason_words(texts):
    text = texts["disk.too_small"]
    return text[text.index("%{size}") + len("%{size}"):text.index("%{need}")].strip()


def text_size(node):
    try:
        attributes = node.getAttributes()
    except Exception:  # noqa: BLE001 - a node without attributes drew no text
        return None
    for a in attributes:
        name, _, value = a.partition(":")
        if name == "text-size":
            return float(value)
    return None


# A part of the screen as grim takes it (logical place, buffer pixels), as
# (width, height, rows of RGB bytes).
def grab_area(box, scale, path):
    x, y, w, h = box
    geometry = "%d,%d %dx%d" % (x // scale, y // scale, max(w // scale, 1), max(h // scale, 1))
    r = subprocess.run(["grim", "-t", "ppm", "-g", geometry, path], capture_output=True)
    if r.returncode != 0:
        raise Failure("grim -g %s: %s" % (geometry, r.stderr.decode(errors="replace").strip()))
    with open(path, "rb") as f:
        picture = read_ppm(f.read())
    ph, pw, _ = picture.shape
    return pw, ph, [picture[row].tobytes() for row in range(ph)]


def pixel(rows, x, y):
    p = rows[y][x * 3:x * 3 + 3]
    return tuple(p)


def far(a, b, by=60):
    return sum(abs(int(u) - int(v)) for u, v in zip(a, b)) > by


class Measuring(Walker):
    def __init__(self, texts, shots, pointer, scale, language, contrast):
        super().__init__(texts, shots, pointer, scale=scale, contrast=contrast)
        self.language = language
        self.reason = reason_words(texts)
        self.faults = []
        self.measured = set()
        self.reason_seen = False
        self.eye_tapped = False
        self.encrypt_tapped = False

    # Called on every page arrived at and before every press: each screen
    # the walk sees (a dialog over its page too) is measured.
    def check_texts(self):
        super().check_texts()
        if self.app is None:
            return
        nodes = self.nodes()
        seen = (self.page, tuple((n.getRoleName(), n.name) for n in nodes))
        if seen in self.measured:
            return
        self.measured.add(seen)
        k = self.scale
        for n in nodes:
            try:
                role = n.getRole()
                x, y, w, h = extents(n)
                size = text_size(n)
                what = "%s %r at %s" % (n.getRoleName(), n.name, fmt((x / k, y / k, w / k, h / k)))
            except Exception:  # noqa: BLE001 - a node gone with the last frame
                continue
            if role in TOUCHED and not holder(n) and (w + CUT < MIN_TARGET * k or h + CUT < MIN_TARGET * k):
                self.fault("%s: %g x %g logical px, under %d" % (what, w / k, h / k, MIN_TARGET))
            if size is not None and size / k < MIN_TEXT - 0.05:
                self.fault("%s: text of %g logical px, under %d" % (what, size / k, MIN_TEXT))
        if self.page == "disk":
            self.check_reason(nodes)

    def fault(self, line):
        line = "%s, page %s, %s" % (self.language, self.page, line)
        if line not in self.faults:
            self.faults.append(line)

    # The too-small disk's reason: whole inside its row and the screen, and
    # drawn down to the end of its box (its last line is on screen).
    def check_reason(self, nodes):
        reasons = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and self.reason in (n.name or "")]
        if not reasons:
            return
        self.reason_seen = True
        node = reasons[0]
        box = text_bounds(node)
        rows = [extents(n) for n in nodes if n.getRole() != pyatspi.ROLE_LABEL and contains(extents(n), extents(node))
                and n.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_SCROLL_PANE)]
        _, _, ww, _ = extents(self.window())
        if box is None:
            raise Failure("the reason %r says nothing of where it was drawn" % node.name)
        if not contains(extents(node), box) or box[0] < 0 or box[0] + box[2] > ww:
            raise Failure("the reason %r drawn at %s runs out of its place %s or the screen (%d): it is cut"
                          % (node.name, fmt(box), fmt(extents(node)), ww))
        for r in rows:
            if not contains(r, box):
                raise Failure("the reason %r drawn at %s runs out of its row %s" % (node.name, fmt(box), fmt(r)))
        size = text_size(node) or MIN_TEXT * self.scale
        if box[3] < 1.8 * size:
            raise Failure("the reason %r is drawn on one line at %s: at %d logical px it cannot fit one"
                          % (node.name, fmt(box), ww // self.scale))
        # On screen: the box's last line holds ink against the row's colour.
        x, y, w, h = (int(v) for v in box)
        pw, ph, px = grab_area((x, y + h - int(size), w, int(size)), self.scale,
                               os.path.join(self.shots, "reason-last-line.ppm"))
        ground = pixel(px, 0, 0)
        if not any(far(pixel(px, i, j), ground) for j in range(ph) for i in range(pw)):
            raise Failure("the reason %r shows nothing on its last line at %s (see %s)"
                          % (node.name, fmt(box), self.shots))
        self.shot("disk-reason")

    def press(self, wanted):
        if wanted[0] == "manual-eye":
            self.manual_eye()
            return
        if wanted[0] == "encrypt-taps":
            self.encrypt_taps()
            return
        super().press(wanted)

    def tap(self, x, y):  # buffer pixels
        k = self.scale
        self.pointer.send("click %d %d" % (x // k, y // k))
        self.pointer.send("move 0 0")

    # The encryption switch tapped on and off at the one place it was drawn
    # before the first tap: what turning it on brings must not move it.
    def encrypt_taps(self):
        wanted = ("switch", "account.encrypt_title")
        # The fields were just typed: the frame that enables Continue also
        # drops its reason line under it, which moves the switch. It is
        # measured once that frame is in.
        self.pressable(("button", "common.continue"))
        node = self.pressable(wanted)
        box = extents(node)
        was = self.is_checked(node)
        x, y, w, h = box
        for turn in (not was, was):
            self.tap(x + w // 2, y + h // 2)
            if not wait_for(lambda: self.is_checked(self.control(wanted)) == turn, 10):
                raise Failure("a tap where the encryption switch was (%s) left it %s; it is now at %s" % (
                    fmt(box), "on" if not turn else "off", fmt(extents(self.control(wanted)))))
            now = extents(self.control(wanted))
            if now != box:
                raise Failure("turned %s, the encryption switch moved from %s to %s" % (
                    "on" if turn else "off", fmt(box), fmt(now)))
            self.shot("encryption-" + ("on" if turn else "off"))
        self.encrypt_tapped = True

    # The hidden network's dialog opened from its list row, a password
    # typed, the eye tapped where it is drawn: the password shows.
    def manual_eye(self):
        k = self.scale
        row = [n for n in self.nodes() if n.getRole() == pyatspi.ROLE_LIST_ITEM
               and n.name == self.text("wireless.add_manually")]
        if not row:
            raise Failure("no row %r; labels: %r" % (self.text("wireless.add_manually"), self.labels()))
        x, y, w, h = extents(row[0])
        self.pointer.send("click %d %d" % ((x + w // 2) // k, (y + h // 2) // k))
        self.pointer.send("move 0 0")
        if not wait_for(lambda: self.on_page("wireless.manual_title"), 15):
            raise Failure("the manual network dialog never opened; labels: %r" % self.labels())
        self.check_texts()
        self.press(("type", 1, "walk-pw"))
        field = self.control(("type", 1))
        x, y, w, h = extents(field)
        pw, ph, px = grab_area((x, y, w, h), k, os.path.join(self.shots, "eye-masked.ppm"))
        # The eye: the columns of the field's right third that hold ink
        # against the field's own colour there, leaving out its border.
        ground = pixel(px, pw * 2 // 3, ph // 2)
        right = range(pw * 2 // 3, pw - 4 * k)
        inked = [i for i in right if any(far(pixel(px, i, j), ground) for j in range(ph // 4, ph * 3 // 4))]
        if not inked:
            raise Failure("no eye drawn at the password field's end (see %s)" % self.shots)
        middle = (inked[0] + inked[-1]) // 2  # in grim's pixels of the area
        cx = x + middle * w // pw
        cy = y + h // 2
        # The eye shows the other state once the password shows (a tap that
        # missed it selects the text instead, which changes the field's
        # characters but never the eye), and the first characters are
        # letters instead of dots (the caret, after the last character,
        # lies right of them).
        eye = (x + inked[0] * w // pw, y, max((inked[-1] - inked[0] + 1) * w // pw, k), h)
        start = (x, y, w // 6, h)
        eye_before = grab_area(eye, k, os.path.join(self.shots, "eye-masked-eye.ppm"))
        start_before = grab_area(start, k, os.path.join(self.shots, "eye-masked-start.ppm"))
        self.pointer.send("click %d %d" % (cx // k, cy // k))
        self.pointer.send("move 0 0")

        def revealed():
            now_eye = grab_area(eye, k, os.path.join(self.shots, "eye-shown-eye.ppm"))
            now_start = grab_area(start, k, os.path.join(self.shots, "eye-shown-start.ppm"))
            return now_eye[2] != eye_before[2] and now_start[2] != start_before[2]
        if not wait_for(revealed, 10):
            self.shot("wireless-manual-eye-missed")
            raise Failure("a tap on the drawn eye at (%d, %d), logical, did not show the password (see %s)"
                          % (cx // k, cy // k, self.shots))
        # The tap selected nothing and moved no caret.
        self.revealed_kept(("type", 1), "walk-pw", "tap")
        self.eye_tapped = True
        self.cancel_manual_network()


def install_with_taps():
    # On the account page the encryption switch is tapped on and off before
    # Continue.
    out = []
    for page, controls in INSTALL:
        if page == "account.title":
            controls = controls[:-1] + [("encrypt-taps",)] + controls[-1:]
        out.append((page, controls))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", choices=("install", "configure"), required=True)
    ap.add_argument("--pointer", required=True, help="zem-test-pointer")
    ap.add_argument("--scale", type=int, required=True, help="the output's scale")
    ap.add_argument("--then-language", action="append", default=[], metavar="CODE",
                    help="once the walk has ended, start the wizard again and walk it once more in this language "
                    "(its catalogue beside --texts), chosen on the language page by its own name; repeatable")
    ap.add_argument("--sway-socket", help="sway's IPC socket, to find the window for the contrast measures")
    ap.add_argument("--disk", help="install on the disk whose row shows exactly this text: the rows' order follows "
                    "the devices' names, which the loop numbers free on this machine decide")
    args, texts, command = parse_walk_arguments(ap)
    args.encrypt = False
    args.until = None
    args.real = False
    args.progress_limit = 30
    table = install_with_taps() if args.scenario == "install" else with_manual_eye(CONFIGURE)
    passes = [("en", texts, table)] + [(code, catalogue(args.texts, code), None) for code in args.then_language]

    def body(wizard, pointer, empty):
        contrast = ContrastCheck(args.scale, args.sway_socket, APP_ID)
        faults = []
        for n, (language, t, steps) in enumerate(passes):
            shots = args.shots
            if n > 0:
                wizard = start_again(command, args.shots, empty)
                shots = os.path.join(args.shots, language)
                os.makedirs(shots, exist_ok=True)
                steps = in_language(table, t)
                print("the walk again in %s" % language, flush=True)
            contrast.language = language
            w = Measuring(t, shots, pointer, args.scale, language, contrast)
            code = walk(wizard, w, adapt(steps, args), args, empty)
            if code != 0:
                return code
            if args.scenario == "install" and not w.reason_seen:
                raise Failure("in %s the disk page never showed the too-small disk's reason" % language)
            if args.scenario == "install" and not w.encrypt_tapped:
                raise Failure("in %s the walk never tapped the encryption switch" % language)
            if args.scenario == "configure" and not w.eye_tapped:
                raise Failure("in %s the walk never reached the manual network's eye" % language)
            faults += w.faults
        if faults:
            raise Failure("too small for a finger or an eye:\n  " + "\n  ".join(faults))
        if contrast.faults:
            raise Failure("too faint against what is behind:\n  " + "\n  ".join(contrast.faults))
        return 0
    return run_session(command, args.shots, body, args.pointer)


if __name__ == "__main__":
    sys.exit(main())
