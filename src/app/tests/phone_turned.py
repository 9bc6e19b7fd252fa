"""Stretches of the phone's walk (phone_sway.py) that look at where things
lie on a small screen: the account form's last field tapped where the
form's edge cuts it, and the welcome, account, progress and finish pages
with the phone turned. Each returns what it checked, said as (what,
whether it held).
"""
import json
import os
import re
import subprocess

from walker import Failure, extents, pyatspi, text_bounds, wait_for

# The account the walk types; the repeat is typed by the caller once the
# field was tapped.
USER = "walker"
PASSWORD = "walk1234"
# Less of the field than this showing, in logical pixels, is not there to
# tap.
SLIVER_MIN = 3


def fmt(box):
    return "(%d, %d, %d x %d)" % tuple(int(v) for v in box)


def panes(w):
    return [extents(n) for n in w.nodes() if n.getRole() == pyatspi.ROLE_SCROLL_PANE]


def pane_of(w, box):
    """The scrolled area across whose width and height `box` lies."""
    x, y, bw, bh = box
    for p in panes(w):
        px, py, pw, ph = p
        if x < px + pw and x + bw > px and y < py + ph and y + bh > py:
            return p
    return None


def whole_in(box, area):
    x, y, bw, bh = box
    ax, ay, aw, ah = area
    return x >= ax - 1 and y >= ay - 1 and x + bw <= ax + aw + 1 and y + bh <= ay + ah + 1


def repeat_tapped(w):
    """The user name and password typed, the repeat's field cut by the
    scrolled form's bottom edge (the form's hint under it takes that room)
    is tapped where it shows: it takes the focus and comes into view whole,
    before a key is typed into it."""
    w.press(("type", "account.username", USER))
    w.press(("type", "account.password", PASSWORD))
    wanted = ("type", "account.password_confirm", "")
    field = w.control(wanted)
    box = extents(field)
    pane = pane_of(w, box)
    if pane is None:
        raise Failure("the repeat's field at %s lies in no scrolled area: %r" % (fmt(box), panes(w)))
    _, y, _, h = box
    _, py, _, ph = pane
    top, bottom = max(y, py), min(y + h, py + ph)
    k = w.scale
    cut = SLIVER_MIN * k <= bottom - top < h
    w.shot("account-repeat-cut")
    out = [("the repeat's field %s is cut by the form's edge %s, as a sliver to tap" % (fmt(box), fmt(pane)), cut)]
    if not cut:
        return out
    x, _, fw, _ = box
    w.pointer.send("click %d %d" % ((x + fw // 2) // k, (top + bottom) // 2 // k))
    w.pointer.send("move 0 0")
    _, _, ww, wh = extents(w.window())

    def shown():
        now = w.control(wanted)
        now.clearCache()
        return w.is_focused(now) and whole_in(extents(now), pane) and whole_in(extents(now), (0, 0, ww, wh))
    ok = wait_for(shown, 10)
    w.shot("account-repeat-tapped")
    out.append(("the tapped repeat's field focused and whole in the form (now at %s)"
                % fmt(extents(w.control(wanted))), ok))
    return out


def turn(w, sock, landscape):
    """The phone's output to landscape (or back), once the window took the
    new size."""
    def swaymsg(*args):
        r = subprocess.run(["swaymsg", "-s", sock] + list(args), capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("swaymsg %s: %s" % (" ".join(args), r.stdout + r.stderr))
        return r.stdout
    output = json.loads(swaymsg("-r", "-t", "get_outputs"))[0]
    mode = output["current_mode"]
    long_side, short_side = max(mode["width"], mode["height"]), min(mode["width"], mode["height"])
    width, height = (long_side, short_side) if landscape else (short_side, long_side)
    was = extents(w.window())[2:]
    swaymsg("output", output["name"], "mode", "%dx%d" % (width, height))
    if not wait_for(lambda: extents(w.window())[2:] != was, 15):
        raise Failure("the window kept its size %r when the output became %dx%d" % (was, width, height))


def unshown(w, texts, controls):
    """What of the page does not lie whole where it shows: each of `texts`
    (and each picture) inside the page's scrolled area and the window, each
    control named in `controls` inside the window."""
    _, _, ww, wh = extents(w.window())
    window = (0, 0, ww, wh)
    nodes = w.nodes()
    faults = []
    for t in texts:
        box = next((text_bounds(n) for n in nodes if n.name == t and text_bounds(n) is not None), None)
        if box is None:
            faults.append("%r is not on the page" % t)
            continue
        pane = pane_of(w, box)
        if not whole_in(box, window) or (pane is not None and not whole_in(box, pane)):
            faults.append("%r at %s, outside %s" % (t, fmt(box), fmt(pane or window)))
    for n in nodes:
        if n.getRole() != pyatspi.ROLE_IMAGE:
            continue
        box = extents(n)
        pane = pane_of(w, box)
        if not whole_in(box, window) or (pane is not None and not whole_in(box, pane)):
            faults.append("a picture at %s, outside %s" % (fmt(box), fmt(pane or window)))
    for name in controls:
        found = [extents(n) for n in nodes if n.name == name and n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        if not found:
            faults.append("no button %r" % name)
        elif not whole_in(found[0], window):
            faults.append("the button %r at %s, outside the window" % (name, fmt(found[0])))
    return faults


WELCOME_KEYS = ["welcome.title", "welcome.subtitle", "welcome.bullet_1", "welcome.bullet_2", "welcome.bullet_3",
                "welcome.bullet_4", "welcome.duration"]


def turned_and_back(w, sock, what, fits):
    """The phone turned to landscape on the page it shows, `fits` (giving
    the faults it finds) asked until it finds none, and the phone turned
    upright again."""
    turn(w, sock, True)
    faults = []

    def held():
        faults[:] = fits()
        return not faults
    ok = wait_for(held, 15)
    w.shot(what.replace(" ", "-") + "-turned")
    turn(w, sock, False)
    return [("the turned %s whole in the window%s" % (what, "" if ok else ": %s" % "; ".join(faults)), ok)]


def check_turned_welcome(w, sock):
    """The welcome page's every text, its logo and its button whole in the
    turned window."""
    return turned_and_back(w, sock, "welcome page",
                           lambda: unshown(w, [w.text(k) for k in WELCOME_KEYS], [w.text("welcome.cta")]))


def check_turned_account(w, sock):
    """The account page's title and its first field, with the field's name,
    whole in the turned window and the form's scrolled area."""
    def fits():
        faults = unshown(w, [w.text("account.title"), w.text("account.username")], [])
        field = w.control(("type", "account.username", ""))
        field.clearCache()
        box = extents(field)
        _, _, ww, wh = extents(w.window())
        pane = pane_of(w, box)
        if not whole_in(box, (0, 0, ww, wh)) or pane is None or not whole_in(box, pane):
            faults.append("the user name's field at %s, outside %s" % (fmt(box), fmt(pane or (0, 0, ww, wh))))
        return faults
    return turned_and_back(w, sock, "account page", fits)


def percentage(w):
    return next((n.name for n in w.nodes() if re.fullmatch(r"\d+\s?%", n.name or "")), None)


def check_turned(w, sock, hold):
    """On the progress page, the install held in its copy by the file
    `hold`, the phone is turned: the page's title, subtitle, percentage
    and step, its bar and Cancel lie whole in the window. The install then
    ends, and the finish page shows its check mark, texts and buttons whole
    in the turned window too."""
    out = []
    w.arrive("progress.title", 60)
    turn(w, sock, True)
    faults = []

    def progress_fits():
        faults[:] = unshown(w, [w.text(k) for k in ("progress.title", "progress.subtitle", "progress.phase_copy")]
                            + [percentage(w) or "the percentage"], [w.text("progress.cancel")])
        bars = [extents(n) for n in w.nodes() if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
        _, _, ww, wh = extents(w.window())
        if not bars or not whole_in(bars[0], (0, 0, ww, wh)) or not whole_in(bars[0], pane_of(w, bars[0]) or bars[0]):
            faults.append("the bar at %r, not whole in the window" % [fmt(b) for b in bars])
        return not faults
    ok = wait_for(progress_fits, 15)
    w.shot("progress-turned")
    out.append(("the turned progress page whole in the window%s" % ("" if ok else ": %s" % "; ".join(faults)), ok))
    os.remove(hold)
    w.arrive("finish.install_title", 120)

    def finish_fits():
        faults[:] = unshown(w, [w.text(k) for k in ("finish.install_title", "finish.install_subtitle",
                                                    "finish.install_remove_medium")],
                            [w.text("finish.install_cta"), w.text("finish.install_disks")])
        return not faults
    ok = wait_for(finish_fits, 15)
    out.append(("the turned finish page whole in the window%s" % ("" if ok else ": %s" % "; ".join(faults)), ok))
    return out
