"""The disk page's rows by keys, as a keyboard user moves through a list:
Tab through every row and every row's own button, arrows from row to row.
Used by disk_sway.py.
"""
from walker import Failure, key, pyatspi, wait_for


def lists(page, disk, partitions):
    """The disks are a list, each disk's item holding a list of its other
    rows, each row in an item of its own: a screen reader says the list and
    its size as the focus comes in, and a row's place among its list's rows
    (through the list's node relations, since a row's item holds its
    buttons too)."""
    def list_of(row):
        item = row.parent
        lst = item.parent if item is not None else None
        if item is None or item.getRole() != pyatspi.ROLE_LIST_ITEM or lst is None \
                or lst.getRole() != pyatspi.ROLE_LIST:
            raise Failure("%r is no row in a list item of a list (its parent: %r)"
                          % (row.name, item.getRoleName() if item is not None else None))
        return lst

    def items(lst):
        return [c for c in lst if c is not None and c.getRole() == pyatspi.ROLE_LIST_ITEM]

    def relation(node, kind):
        return [r.getTarget(i) for r in node.getRelationSet() if r.getRelationType() == kind
                for i in range(r.getNTargets())]
    disks = list_of(disk)
    if len(items(disks)) != 1:
        raise Failure("the list of disks holds %d items, not the one disk" % len(items(disks)))
    inner = list_of(partitions[0])
    if inner.parent is None or disk not in list(inner.parent):
        raise Failure("the partitions' list is not inside the disk's item")
    if len(items(inner)) != len(partitions):
        raise Failure("the disk's list holds %d items, not its %d rows" % (len(items(inner)), len(partitions)))
    for at, row in enumerate(partitions):
        if list_of(row) != inner or relation(row, pyatspi.RELATION_NODE_CHILD_OF) != [inner] \
                or relation(inner, pyatspi.RELATION_NODE_PARENT_OF).index(row) != at:
            raise Failure("%r is not row %d of its disk's list" % (row.name, at + 1))
    print("the disk is a list of one, its %d rows a list inside it" % len(partitions), flush=True)


# Tab stops on every control, a list's rows as any other: from the disk's
# row Tab goes through each of the disk's rows in page order, each followed
# by its own buttons (each partition's Delete, the free space's Add), and
# only then to Continue, so a user of Tab alone reaches every action; Down
# goes from row to row, one press a row, passing over the rows' own
# buttons; End and Home go to the last and first row; Tab from a row the
# arrows reached goes on to that row's own buttons; and Shift+Tab from
# Continue goes back exactly the way Tab came.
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
        """Tab to a row of the disk, then Home to the disk's own row."""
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
    rows = [n.name for n, t in page.rows()]
    lists(page, disk_row(), [n for n, t in page.rows() if t[0] != page.disk_label])

    def named(text_key, num=None):
        text = w.text(text_key).replace("%{disk}", page.disk_label)
        return text.replace("%{num}", num) if num is not None else text
    deletes = [named("disk.op_delete", n) for n in ("1", "2")]
    add = named("disk.add_named")
    tabbed = [name_of(w.focused())]
    while not w.is_focused(cont):
        if len(tabbed) > 20 or not step("Tab"):
            raise Failure("Tab from the disk's row never reaches Continue: %r" % tabbed)
        tabbed.append(name_of(w.focused()))
    print("from the disk's row to Continue by Tab: %r" % tabbed, flush=True)
    in_order = [n for n in tabbed if n in rows]
    if in_order != rows:
        raise Failure("Tab from the disk's row passes the rows %r, not each of %r in order" % (in_order, rows))
    missing = [b for b in deletes + [add] if b not in tabbed]
    if missing:
        raise Failure("Tab from the disk's row to Continue never reaches %r: %r" % (missing, tabbed))
    for b in deletes + [add]:
        # Each button right after its row or its row's other button.
        at = tabbed.index(b)
        before = tabbed[:at]
        row = max(i for i, n in enumerate(before) if n in rows)
        if any(n in rows for n in tabbed[row + 1:at]):
            raise Failure("%r does not follow its row for Tab: %r" % (b, tabbed))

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
    # Tab from a row the arrows reached goes on to its own buttons.
    if not step("Home") or not step("Down") or not step("Down"):
        raise Failure("Home and Down stop short of the second partition")
    left = name_of(w.focused())
    own = tabbed[tabbed.index(left) + 1] if left in tabbed[:-1] else None
    if own in every_row or not step("Tab") or name_of(w.focused()) != own:
        raise Failure("Tab from %r goes to %r, not to its own button %r" % (left, name_of(w.focused()), own))
    print("Tab from %r goes on to %r" % (left, name_of(w.focused())), flush=True)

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
