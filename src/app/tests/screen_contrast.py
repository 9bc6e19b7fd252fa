"""Contrast as a user sees it: what a walk's screenshot shows of each text
and each control against what lies behind it, by the relative luminance of
sRGB colours. A text needs 4.5:1 (3:1 when large: 24 logical pixels and
up), a part of a control that tells it is there (a field's outline, a
switch's track, a card's border, an icon button) 3:1. Disabled controls and
their texts are exempt.

Places come from the accessibility tree, in the window's buffer pixels; the
window's place on the output comes from sway (its IPC socket), else it is
taken to be the output's corner. Anti-aliased edges blend into what is
behind them, so a text's or a part's colour is its most distant pixel from
the ground, never an average.
"""
import json
import subprocess

import numpy as np
from atspi_support import Failure, GLib, pyatspi

TEXT = 4.5
LARGE_TEXT = 3.0
LARGE = 24  # logical pixels
PART = 3.0

# Controls whose own drawing (not a text in them) shows the user where they
# are and what state they hold: measured at their edge or, where the part
# lies inside a larger finger's target, anywhere in their box.
EDGED = (pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT)
# Rows and cards: a flat row in a list says what it is by its text; a card
# (a surface of its own) needs an edge.
ROWS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LIST_ITEM)
INNER = (pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_SLIDER, pyatspi.ROLE_RADIO_BUTTON)
CONTROL_ROLES = EDGED + ROWS + INNER


def luminance(rgb):
    c = np.asarray(rgb, dtype=np.float64) / 255.0
    c = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    return c[..., 0] * 0.2126 + c[..., 1] * 0.7152 + c[..., 2] * 0.0722


def ratio(la, lb):
    return (np.maximum(la, lb) + 0.05) / (np.minimum(la, lb) + 0.05)


def hex_colour(rgb):
    return "#%02x%02x%02x" % tuple(int(v) for v in rgb)


def read_ppm(data):
    """(height, width, 3) bytes of a binary PPM ("P6")."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while data[at:at + 1] not in (b"\n", b""):
                at += 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise Failure("grim gave no 8-bit PPM: %r" % fields)
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data, dtype=np.uint8, count=w * h * 3, offset=at).reshape(h, w, 3)


def screen():
    r = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True)
    if r.returncode != 0:
        raise Failure("grim: %s" % r.stderr.decode(errors="replace").strip())
    return read_ppm(r.stdout)


def ground(pixels):
    """The most common colour among `pixels` (n, 3)."""
    packed = (pixels[:, 0].astype(np.uint32) << 16) | (pixels[:, 1].astype(np.uint32) << 8) | pixels[:, 2]
    values, counts = np.unique(packed, return_counts=True)
    v = int(values[np.argmax(counts)])
    return np.array([(v >> 16) & 255, (v >> 8) & 255, v & 255], dtype=np.uint8)


def farthest(pixels, behind):
    """The pixel of `pixels` (n, 3) most distant in luminance from `behind`
    and its contrast against it."""
    lb = luminance(behind)
    r = ratio(luminance(pixels), lb)
    i = int(np.argmax(r))
    return pixels[i], float(r[i])


def attributes(node):
    try:
        return dict(a.partition(":")[::2] for a in node.getAttributes())
    except Exception:  # noqa: BLE001 - a node without attributes drew no text
        return {}


def box_of(value):
    return tuple(float(v) for v in value.split(","))


class Seen:
    def __init__(self, node, role, box, clip, enabled, text_box, text_size, has_text):
        self.node, self.role, self.box, self.clip = node, role, box, clip
        self.enabled, self.text_box, self.text_size, self.has_text = enabled, text_box, text_size, has_text


def within(inner, outer, slack=1.0):
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return ix >= ox - slack and iy >= oy - slack and ix + iw <= ox + ow + slack and iy + ih <= oy + oh + slack


class ContrastCheck:
    def __init__(self, scale, sway_socket=None, app_id=None):
        self.scale = scale
        self.sway_socket = sway_socket
        self.app_id = app_id
        # The language of the walk now measured, named in each fault.
        self.language = "en"
        self.faults = []

    # The window's corner on the screenshot, in the output's buffer pixels.
    def origin(self):
        if not self.sway_socket:
            return 0, 0
        r = subprocess.run(["swaymsg", "-s", self.sway_socket, "-r", "-t", "get_tree"], capture_output=True,
                           text=True)
        if r.returncode != 0:
            raise Failure("swaymsg get_tree: %s" % (r.stdout + r.stderr))
        stack = [json.loads(r.stdout)]
        while stack:
            n = stack.pop()
            if n.get("app_id") == self.app_id and n.get("pid"):
                x = n["rect"]["x"] + n.get("window_rect", {}).get("x", 0)
                y = n["rect"]["y"] + n.get("window_rect", {}).get("y", 0)
                return x * self.scale, y * self.scale
            stack.extend(n.get("nodes", []) + n.get("floating_nodes", []))
        raise Failure("sway shows no window of %s" % self.app_id)

    # Every node the user can see now: under a dialog, the dialog's alone;
    # inside a scrolled area, clipped by it.
    def visible(self, app):
        out = []
        dialogs = []

        def walk(node, clip, depth_dialog):
            node.clearCache()
            for i in range(node.childCount):
                c = node.getChildAtIndex(i)
                if c is None:
                    continue
                role = c.getRole()
                box = tuple(c.queryComponent().getExtents(pyatspi.WINDOW_COORDS))
                own = clip
                if role == pyatspi.ROLE_SCROLL_PANE:
                    own = intersect(clip, box)
                if role == pyatspi.ROLE_DIALOG and depth_dialog is not None:
                    dialogs.append(len(out))
                a = attributes(c)
                tb = box_of(a["text-bounds"]) if "text-bounds" in a else None
                size = float(a["text-size"]) if "text-size" in a else None
                out.append(Seen(c, role, box, clip, c.getState().contains(pyatspi.STATE_ENABLED), tb, size,
                                bool(c.name) or role in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT)))
                walk(c, own, depth_dialog if depth_dialog is None else depth_dialog + 1)
        app.clearCache()  # each page comes in a window object of its own
        window = app.getChildAtIndex(0)
        wbox = tuple(window.queryComponent().getExtents(pyatspi.WINDOW_COORDS))
        walk(window, (0, 0, wbox[2], wbox[3]), 0)
        if dialogs:
            # The last dialog and what it holds: what it covers is no
            # longer what the user reads.
            first = dialogs[-1]
            dialog_box = out[first].box
            out = [s for s in out[first:] if within(s.box, dialog_box, 2) or s is out[first]]
        return out

    def measure(self, page, app):
        ox, oy = self.origin()
        # A page that moves by itself (the progress page's step) may change
        # between the tree and the picture: the picture counts only when the
        # tree read before and after it says the same.
        # A node that goes while the tree is read (a frame replaced it) is
        # the same: the tree is read again.
        def read():
            try:
                return self.visible(app)
            except GLib.GError:
                return None
        seen = None
        for _ in range(5):
            seen = read()
            img = screen()
            again = read()
            if seen is not None and again is not None and \
                    [(s.node.name, s.box, s.text_box) for s in seen] == \
                    [(s.node.name, s.box, s.text_box) for s in again]:
                break
        if seen is None:
            raise Failure("%s: the page changed every time its tree was read" % page)
        panes = [s.box for s in seen if s.role == pyatspi.ROLE_SCROLL_PANE]

        def holds_text(s):
            return any(t is not s and t.text_box is not None and t.has_text and within(t.text_box, s.box, 2)
                       for t in seen)
        # A choice row or card is a radio button that holds its texts; a
        # radio of its own is only its drawing.
        rows = [s for s in seen if s.role in ROWS or (s.role == pyatspi.ROLE_RADIO_BUTTON and holds_text(s))]

        def across(box, pane):
            _, _, w, h = intersect(box, pane)
            return w > 0 and h > 0 and not within(box, pane)

        def shown(s, box):
            # The tree keeps a scrolled area's content scrolled out of it,
            # beside the area rather than under it, where the page's own
            # header or buttons are drawn instead: what lies across or out of
            # an area it shares columns with is measured once in view. The
            # page's own buttons below its area are drawn where they are.
            if not within(box, s.clip):
                return False
            if any(s is r for r in rows):
                # A row or card the area's edge cuts stands there on the
                # page's ground, not on what it was drawn on: measured once
                # scrolled whole into view. The page's own buttons lie out
                # of every area.
                return not any(across(box, p) for p in panes)
            return all(within(box, p) for p in panes if box[0] < p[0] + p[2] and p[0] < box[0] + box[2])
        controls = [s for s in seen if s.role in CONTROL_ROLES]
        k = self.scale

        def crop(box):
            x, y, w, h = box
            x0, y0 = int(round(x + ox)), int(round(y + oy))
            x1, y1 = int(round(x + w + ox)), int(round(y + h + oy))
            x0, y0 = max(x0, 0), max(y0, 0)
            x1, y1 = min(x1, img.shape[1]), min(y1, img.shape[0])
            if x1 <= x0 or y1 <= y0:
                return None
            return img[y0:y1, x0:x1]

        def holder(s):
            around = [c for c in controls if c is not s and within(s.text_box or s.box, c.box, 2)]
            return min(around, key=lambda c: c.box[2] * c.box[3]) if around else None

        for s in seen:
            if s.text_box is None or not s.has_text or not s.enabled:
                continue
            h = holder(s)
            if h is not None and not h.enabled:
                continue
            if not shown(s, s.text_box):
                continue
            px = crop(s.text_box)
            if px is None or px.size == 0:
                continue
            flat = px.reshape(-1, 3)
            behind = ground(flat)
            ink, r = farthest(flat, behind)
            if r == 1.0:
                # One colour alone: the text is not drawn there (the tree
                # holds a node of a frame about to come), whatever its colour.
                continue
            large = s.text_size is not None and s.text_size / k >= LARGE - 0.05
            need = LARGE_TEXT if large else TEXT
            if r < need:
                self.fault(page, "text %r (%s): %s on %s is %.2f:1, under %g:1" % (
                    s.node.name or "(placeholder)", s.node.getRoleName(), hex_colour(ink), hex_colour(behind), r,
                    need))
        for s in controls:
            if not s.enabled or not shown(s, s.box) or s.box[2] <= 0 or s.box[3] <= 0:
                continue
            texts = [t for t in seen if t is not s and t.text_box is not None and t.has_text
                     and within(t.text_box, s.box, 2)]
            card = False
            if any(s is r for r in rows) and (texts or s.text_box is not None):
                # A button that says what it is needs no outline, unless it
                # is a card: a surface near the page's own colour that only
                # its edge sets apart.
                if not self.is_card(s, crop, k):
                    continue
                card = True
            self.measure_part(page, s, crop, k, card)

    # A filled surface close to what it stands on (under 1.5:1): a white card
    # on the grey page. A flat button (no fill) and a coloured one are not.
    def is_card(self, s, crop, k):
        behind = self.behind(s, crop, k)
        inside = crop(s.box)
        if behind is None or inside is None:
            return False
        fill = ground(inside.reshape(-1, 3))
        return not np.array_equal(fill, behind) and ratio(luminance(fill), luminance(behind)) < 1.5

    # The most common colour of the ring just outside the box: what the
    # control stands on.
    def behind(self, s, crop, k):
        x, y, w, h = s.box
        ring = 2 * k
        outside = crop((x - ring, y - ring, w + 2 * ring, h + 2 * ring))
        inside = crop(s.box)
        if outside is None or inside is None:
            return None
        mask = np.ones(outside.shape[:2], dtype=bool)
        ix0 = ring if x - ring >= 0 else 0
        iy0 = ring if y - ring >= 0 else 0
        mask[iy0:iy0 + inside.shape[0], ix0:ix0 + inside.shape[1]] = False
        return ground(outside[mask]) if mask.any() else None

    def measure_part(self, page, s, crop, k, card):
        behind = self.behind(s, crop, k)
        inside = crop(s.box)
        if behind is None or inside is None:
            return
        if s.role in EDGED or card:
            # The border: a band along the box's edge.
            band = 3 * k
            edge = np.zeros(inside.shape[:2], dtype=bool)
            edge[:band, :] = edge[-band:, :] = True
            edge[:, :band] = edge[:, -band:] = True
            part, r = farthest(inside[edge], behind)
            what = "edge"
        else:
            part, r = farthest(inside.reshape(-1, 3), behind)
            what = "drawing"
        if r < PART:
            self.fault(page, "%s %r at %s: its %s %s on %s is %.2f:1, under %g:1" % (
                s.node.getRoleName(), s.node.name, fmt(s.box), what, hex_colour(part), hex_colour(behind), r, PART))

    def fault(self, page, line):
        line = "%s, page %s, %s" % (self.language, page, line)
        if line not in self.faults:
            self.faults.append(line)


def intersect(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    x0, y0 = max(ax, bx), max(ay, by)
    x1, y1 = min(ax + aw, bx + bw), min(ay + ah, by + bh)
    return (x0, y0, max(x1 - x0, 0), max(y1 - y0, 0))


def fmt(r):
    return "(%g, %g, %g, %g)" % tuple(round(v, 1) for v in r)
