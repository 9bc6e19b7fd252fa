"""The walker's view of the screen: screenshots of each page once it has
settled, a page arrived at told by its title, the texts and pictures
checked to fit the window, and the output turned on a page. Mixed into
`walker.Walker`.
"""
import json
import os
import subprocess

from walk_tree import PAGE_MARGIN, SLACK, Failure, Shows, extents, fmt, grab, page_id, page_name, pyatspi, \
    text_bounds, wait_for


class ScreenWalk:
    def shot(self, name, unlike=None):
        self.count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.count, name))
        # The tree holds a new page as soon as it is laid out; the screen
        # shows it once the compositor has taken the frame, later on a busy
        # machine. A page arrived at is grabbed once it shows something else
        # than the page before (the caller fails when it never does).
        if unlike is not None:
            wait_for(lambda: grab(path) != unlike, 15)
        # A page that is still settling (a fade, a spinner) is saved as it is
        # once two screenshots in a row agree, or after a few seconds.
        data = [None]

        def settled():
            a = grab(path)
            b = grab(path)
            data[0] = b
            return a is not None and a == b
        wait_for(settled, 5)
        if data[0] is None:
            raise Failure("no screenshot of %s" % name)
        print("page %s: %s" % (name, path), flush=True)
        if self.page_shots is not None and self.page not in self.saved:
            # A stable name per page; a page seen again (a disk the plan check
            # refused, with its reason over it) keeps its first look.
            self.saved.add(self.page)
            # Walks run side by side save the pages they share (the install
            # and the configure walk of one language) into one folder, at
            # the same moment: each writes a file of its own and moves it
            # into place, so neither moves or cuts the other's.
            target = os.path.join(self.page_shots, "%s.png" % self.page)
            part = "%s.%d.part" % (target, os.getpid())
            with open(part, "wb") as f:
                f.write(data[0])
            os.replace(part, target)
        return data[0]

    # The texts on screen now, as the page `self.page` shows them.
    def check_texts(self):
        if self.check is None or self.app is None:
            return
        nodes = self.nodes()
        # A screen already checked (a page come back to) is not read again:
        # every node costs the bus several round trips.
        seen = (self.page, tuple(n.name for n in nodes))
        if seen in self.checked:
            return
        self.checked.add(seen)
        width = extents(self.app.getChildAtIndex(0))[2] if self.app.childCount else 0
        self.check.check(self.page, nodes, width)

    # Waits for the page `page`, or for `back_to` when that page may come
    # back instead (a plan check refusing the chosen disk); which one showed.
    def arrive(self, page, timeout=30, back_to=None):
        def shown():
            return self.on_page(page) or (back_to is not None and self.on_page(back_to))
        if not wait_for(shown, timeout):
            raise Failure("page %r (%r) never showed; labels: %r"
                          % (page_name(page), self.describe(page), self.labels()))
        got = page if self.on_page(page) else back_to
        name = page_name(got)
        self.page = page_id(name)
        self.page_key = None if isinstance(got, Shows) else got
        img = self.shot(name.replace(".", "-", 1), unlike=self.last_shot)
        self.check_texts()
        if self.contrast is not None:
            self.contrast.measure(self.page, self.app)
        self.check_fit()
        if img == self.last_shot:
            raise Failure("the screen did not change on reaching %r" % got)
        # A page that went on while it was pictured (a short install's
        # progress on a busy machine) may be pictured as the next one: the
        # next page is then not held to look different from it.
        self.last_shot = img if self.on_page(got) else None
        if self.turn is not None and self.turn[0] == name:
            self.turn_screen(name)
        return got

    # Where the pictures on screen are now.
    def pictures(self):
        return [extents(n) for n in self.nodes() if n.getRole() == pyatspi.ROLE_IMAGE]

    # Each picture must lie inside the page's side margins: a page draws
    # nothing of its content there, so a picture reaching into them (laid
    # out for a wider screen than this one) is cut at both sides.
    def check_fit(self):
        if not self.fit:
            return
        _, _, ww, wh = extents(self.window())
        margin = PAGE_MARGIN * self.scale
        for x, y, w, h in self.pictures():
            if w > 0 and (x < margin - SLACK or x + w > ww - margin + SLACK):
                raise Failure("on %s a picture at %s reaches past the page's margins (%d of %d), where it is cut"
                              % (self.page, fmt((x, y, w, h)), margin, ww))
        self.check_vertical_fit(wh)

    # The texts that say what the page is: its title and, where the
    # catalogue has one beside it, its subtitle.
    def headings(self):
        if self.page_key is None:
            return set()
        keys = [self.page_key]
        if self.page_key.endswith("title"):
            keys.append(self.page_key[:-len("title")] + "subtitle")
        return {self.texts[k] for k in keys if k in self.texts}

    # A text cut vertically: across the window's bottom, where nothing can
    # show the rest, or, for the page's title and subtitle, across the top
    # or bottom edge of the scrolled area it shows through (the tree's scroll
    # panes), cut mid-glyph while the page is at rest. Other texts may lie
    # across a scrolled area's edge, as a long list's rows do.
    def check_vertical_fit(self, window_height):
        nodes = self.nodes()
        panes = [extents(n) for n in nodes if n.getRole() == pyatspi.ROLE_SCROLL_PANE]
        headings = self.headings()

        def across(top, bottom, edge):
            return top < edge - SLACK and bottom > edge + SLACK
        for n in nodes:
            bounds = text_bounds(n)
            if bounds is None or not n.name:
                continue
            x, y, w, h = bounds
            beside = [(px, py, pw, ph) for px, py, pw, ph in panes if x + w > px and x < px + pw]
            # A text of a scrolled area's content is cut by its edges, which
            # lie inside the window, and the tree keeps the texts scrolled
            # below them, where they are not drawn: below a scrolled area's
            # top, the window's bottom cuts nothing the area does not.
            if not any(y + h > py for _, py, _, _ in beside) and across(y, y + h, window_height):
                raise Failure("on %s the text %r drawn at %s is cut by the window's bottom (%d)"
                              % (self.page, n.name, fmt(bounds), window_height))
            if n.name not in headings:
                continue
            for px, py, pw, ph in beside:
                if across(y, y + h, py) or across(y, y + h, py + ph):
                    raise Failure("on %s the text %r drawn at %s is cut by the edge of its scrolled area %s"
                                  % (self.page, n.name, fmt(bounds), fmt((px, py, pw, ph))))

    # The phone turned to landscape and back (the output's mode swapped):
    # the page must be laid out again for each size, its pictures inside
    # the screen, and come back as it was.
    def turn_screen(self, name):
        sock = self.turn[1]

        def swaymsg(*args):
            r = subprocess.run(["swaymsg", "-s", sock] + list(args), capture_output=True, text=True)
            if r.returncode != 0:
                raise Failure("swaymsg %s: %s" % (" ".join(args), r.stdout + r.stderr))
            return r.stdout

        def window_size():
            return extents(self.window())[2:]

        def sizes(boxes):
            return [b[2:] for b in boxes]
        output = json.loads(swaymsg("-r", "-t", "get_outputs"))[0]
        width, height = output["current_mode"]["width"], output["current_mode"]["height"]
        before = window_size()
        portrait = self.pictures()
        for (w, h), label in (((height, width), "turned"), ((width, height), "turned-back")):
            was = window_size()
            swaymsg("output", output["name"], "mode", "%dx%d" % (w, h))
            if not wait_for(lambda: window_size() != was, 15):
                raise Failure("the window kept its size %r when the output became %dx%d" % (was, w, h))
            # The tree holds the new layout once a frame of it was drawn: laid
            # out for the new size, the pictures take other sizes, not only
            # other places.
            if label == "turned" and not wait_for(lambda: sizes(self.pictures()) != sizes(portrait), 15):
                raise Failure("on %s the pictures kept their sizes %r after the screen turned to %r"
                              % (self.page, sizes(portrait), window_size()))
            if label == "turned-back" and not wait_for(lambda: self.pictures() == portrait, 15):
                raise Failure("on %s the pictures are at %r, not back at %r, once the screen turned back"
                              % (self.page, self.pictures(), portrait))
            self.check_fit()
            self.shot("%s-%s" % (name.replace(".", "-", 1), label))
        if window_size() != before:
            raise Failure("the window is %r after turning back, not %r" % (window_size(), before))
