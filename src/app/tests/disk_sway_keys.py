"""The disk page's rows by keys, as a keyboard user moves through a long
list: one Tab stop a disk, arrows from row to row. Used by disk_sway.py.
"""
from walker import Failure, key, wait_for


# A disk's rows are one Tab stop, as a list is: from the disk's row
# Continue is a few Tabs away (before, one for each row and each row's
# buttons); Down goes from row to row, one press a row, passing over the
# rows' own buttons; End and Home go to the last and first row; Tab
# away and Shift+Tab back come back to the row that had the focus; and
# Shift+Tab from Continue goes back exactly the way Tab came.
def groups_by_keys(w, page):
    def disk_row():
        return next(n for n, t in page.rows() if t[0] == page.disk_label)

    def step(name):
        now = w.focused()
        key(name)
        return wait_for(lambda: w.focused() != now, 1.5 if name not in ("Tab", "ISO_Left_Tab") else 20)

    def name_of(node):
        return node.name if node is not None else None

    def to_disk_row():
        """Tab to the row the disk's group stands on, then Home to the
        disk's own row."""
        names = [n.name for n, t in page.rows()]
        for _ in range(60):
            if name_of(w.focused()) in names:
                break
            step("Tab")
        if name_of(w.focused()) != disk_row().name:
            step("Home")
        return w.is_focused(disk_row())

    if not to_disk_row():
        raise Failure("Tab and Home never reach the disk's row (at %r)" % name_of(w.focused()))
    cont = w.control(("button", "common.continue"))
    tabs = 0
    while not w.is_focused(cont):
        tabs += 1
        if tabs > 4 or not step("Tab"):
            f = w.focused()
            raise Failure("Continue is not within 4 Tabs of the disk's row (at %d: %r)"
                          % (tabs, f.name if f is not None else None))
    print("from the disk's row to Continue: %d Tabs" % tabs, flush=True)

    # From the disk's row down through its rows, each Down on a row (never
    # on a row's own button), until the last.
    if not to_disk_row():
        raise Failure("Tab does not come back to the disk's row")
    rows = [n.name for n, t in page.rows() if t[0] != page.disk_label]
    every_row = [n.name for n, t in page.rows()]
    seen = []
    for _ in range(len(every_row) + 2):
        if not step("Down"):
            break
        seen.append(name_of(w.focused()))
    missing = [r for r in rows if r not in seen]
    not_rows = [r for r in seen if r not in every_row]
    if missing or not_rows:
        raise Failure("Down from the disk's row goes %r, not row by row through %r" % (seen, rows))
    print("Down goes row by row through the disk: %r" % seen, flush=True)
    last = name_of(w.focused())
    if not step("Home") or not w.is_focused(disk_row()):
        raise Failure("Home does not go to the disk's row (at %r)" % name_of(w.focused()))
    if not step("End") or name_of(w.focused()) != last:
        raise Failure("End does not go to the disk's last row %r (at %r)" % (last, name_of(w.focused())))
    # Away and back: the row that had the focus, not the disk's first.
    if not step("Up"):
        raise Failure("Up from the last row goes nowhere")
    left = name_of(w.focused())
    if not step("ISO_Left_Tab") or not step("Tab") or name_of(w.focused()) != left:
        raise Failure("Shift+Tab and Tab come back to %r, not to %r" % (name_of(w.focused()), left))
    cont_tabs = 0
    while not w.is_focused(cont):
        cont_tabs += 1
        if cont_tabs > 6 or not step("Tab"):
            raise Failure("Tab from %r never leaves the disk for Continue" % left)
    for _ in range(6):
        if not step("ISO_Left_Tab") or name_of(w.focused()) == left:
            break
    if name_of(w.focused()) != left:
        raise Failure("Shift+Tab from Continue never comes back to %r" % left)
    print("Tab and Shift+Tab come back to the row left: %r" % left, flush=True)

    # Shift+Tab from Continue retraces Tab stop by stop, the rows' own
    # buttons included: from the last row (the free space, with its "+")
    # Tab goes through its buttons to Continue, and back the same way.
    if not step("End"):
        raise Failure("End from %r goes nowhere" % left)
    last = name_of(w.focused())
    forwards = [last]
    while not w.is_focused(cont):
        if len(forwards) > 8 or not step("Tab"):
            raise Failure("Tab from %r never reaches Continue: %r" % (last, forwards))
        forwards.append(name_of(w.focused()))
    backwards = [name_of(w.focused())]
    while backwards[-1] != last:
        if len(backwards) > 8 or not step("ISO_Left_Tab"):
            break
        backwards.append(name_of(w.focused()))
    if backwards[::-1] != forwards:
        raise Failure("Shift+Tab from Continue goes %r, not back the way Tab came %r" % (backwards, forwards))
    print("Shift+Tab retraces Tab: %r" % forwards, flush=True)
