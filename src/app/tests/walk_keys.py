"""The walker's keyboard: a control reached with Tab (round the whole order,
then through groups with arrows) and pressed with Return or space, the
manual network's password eye by keys, and what Tab reaching another
control says. Mixed into `walker.Walker`.
"""
import subprocess

from walk_tree import POINTER, Failure, extents, focusable, is_choice, key, pyatspi, wait_for


class KeyWalk:
    # By keys alone: Tab until the control has the focus, then a field gets
    # its text typed, a switch is turned with space, a choice row is pressed
    # with space and every other control with Return.
    def press_by_keys(self, node, wanted):
        if not self.focus_by_tab(node):
            raise self.unreachable(node, wanted)
        if wanted[0] in ("type", "replace"):
            self.type_into(node, wanted)
            return
        if wanted[0] in ("switch", "switch-on"):
            before = self.is_checked(node)
            if wanted[0] == "switch-on" and before:
                return
            key("space")
            if not wait_for(lambda: self.is_checked(self.control(wanted)) != before, 10):
                raise Failure("space did not turn %r" % (wanted,))
            return
        named = wanted[2] if len(wanted) > 2 and wanted[2] != POINTER else None
        key(named or ("space" if wanted[0] in ("row", "row-showing") or is_choice(node) else "Return"))

    # What Tab reaches instead of a control: the failure that says so.
    def unreachable(self, node, wanted):
        now = self.focused()
        return Failure("Tab never reaches %r (the %s at %r); focus on %r; in the tab order: %r" % (
            wanted, node.getRoleName(), extents(node), now and (now.getRoleName(), now.name, extents(now)),
            [(n.getRoleName(), n.name, extents(n)) for n in self.nodes() if focusable(n)]))

    # The manual network's dialog opened from its list row by keys, a
    # password typed, Tab on to the field's eye and space on it: the
    # password shows, as a user who cannot see the tap's target needs it to.
    def manual_eye_by_keys(self):
        self.press(("button", "wireless.add_manually"))
        if not wait_for(lambda: self.on_page("wireless.manual_title"), 15):
            raise Failure("the manual network dialog never opened; labels: %r" % self.labels())
        self.check_texts()
        self.press(("type", 1, "walk-pw"))
        eye = ("button", "common.password_show")
        node = self.pressable(eye)
        if not self.focus_by_tab(node):
            raise self.unreachable(node, eye)
        key("space")
        hide = ("button", "common.password_hide")
        if not wait_for(lambda: self.is_checked(self.control(hide)), 10):
            raise Failure("space on the eye did not show the password; in the tree: %r"
                          % [(n.getRoleName(), n.name) for n in self.nodes()])
        self.shot("wireless-manual-eye")
        # Back on the field by Shift+Tab: the eye's space and the way there
        # and back selected nothing and moved no caret.
        r = subprocess.run(["wtype", "-M", "shift", "-k", "Tab", "-m", "shift"], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure("wtype shift+Tab: %s" % r.stderr.strip())
        if not wait_for(lambda: self.is_focused(self.control(("type", 1))), 10):
            raise Failure("Shift+Tab from the eye did not go back to its field; focused: %r" % (self.focused(),))
        self.revealed_kept(("type", 1), "walk-pw", "space")
        self.cancel_manual_network()

    # The revealed password field `field` reads what was typed into it, and
    # the next key goes after it: `how` the eye was pressed changed neither
    # the text nor the caret.
    def revealed_kept(self, field, typed, how):
        def text():
            f = self.control(field)
            f.clearCache()
            t = f.queryText()
            return t.getText(0, t.characterCount)
        if not wait_for(lambda: text() == typed, 10):
            raise Failure("the revealed password reads %r, not the typed %r" % (text(), typed))
        self.type_text("9")
        if not wait_for(lambda: text() == typed + "9", 10):
            raise Failure("a key after the eye's %s left %r, not %r" % (how, text(), typed + "9"))
        self.shot("wireless-manual-revealed")

    def cancel_manual_network(self):
        self.press(("button", "disk.dialog_cancel"))
        if not wait_for(lambda: not self.on_page("wireless.manual_title"), 15):
            raise Failure("the manual network dialog stayed after Cancel")

    def is_focused(self, node):
        node.clearCache()
        return node.getState().contains(pyatspi.STATE_FOCUSED)

    def focus_by_tab(self, node, arrows=None):
        """Tab until `node` has the focus; with `arrows` (by keys, the
        default) a control in a focus group (a disk's rows)
        is then looked for with Right through each group, which passes the
        rows' own buttons too (Down goes from row to row)."""
        if self.by_tab(node):
            return True
        return (self.by_keyboard if arrows is None else arrows) and self.focus_in_groups(node)

    # Each Tab stop, and from it Right while Right moves the focus: a focus
    # group's members with the rows' own buttons, which Tab passes in one
    # step. Controls that take the arrows for themselves (sliders, texts)
    # are left alone.
    def focus_in_groups(self, node):
        own_arrows = (pyatspi.ROLE_SLIDER, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY)
        start = self.focused()
        first = start and (start.getRoleName(), start.name)
        for n in range(100):
            now = self.focused()
            in_group = False
            while now is not None and now.getRole() not in own_arrows:
                key("Right")
                if not wait_for(lambda: self.focused() != now, 1.5):
                    break
                if self.is_focused(node):
                    return True
                if not in_group:
                    # A group: walked from its first row, whichever row
                    # Tab came in on (the one the focus last left).
                    in_group = True
                    here = self.focused()
                    key("Home")
                    if wait_for(lambda: self.focused() != here, 1.5) and self.is_focused(node):
                        return True
                now = self.focused()
            now = self.focused()
            self.tab(lambda: self.focused() != now, 20)
            if self.is_focused(node):
                return True
            now = self.focused()
            if n > 0 and now is not None and (now.getRoleName(), now.name) == first:
                break
        return self.is_focused(node)

    def by_tab(self, node):
        if self.is_focused(node):
            return True
        before = self.focused()
        # Nothing in the tab order leaves the focus where it was. By keys
        # alone that is a failure, so a slow wizard (a loaded machine, the
        # sanitizers) gets all the time it needs; otherwise the focus is
        # then moved the screen reader's way, and waiting long would be paid
        # on every control outside the tab order.
        if not self.tab(lambda: self.focused() not in (None, before), 20 if self.by_keyboard else 1.5):
            return False
        reachable = len([n for n in self.nodes() if n.getState().contains(pyatspi.STATE_FOCUSABLE)])
        # By keys the tree holds only the controls in view: those below the
        # fold come in as the focus scrolls them in, so the order is walked
        # round until the focus is back where it started.
        start = self.focused()
        first = start and (start.getRoleName(), start.name)
        for n in range(100 if self.by_keyboard else reachable):
            if self.is_focused(node):
                return True
            now = self.focused()
            if self.by_keyboard and n > 0 and now is not None and (now.getRoleName(), now.name) == first:
                break
            # A Tab sent before the last one landed could carry the focus
            # past the control; with two or more in the order each Tab moves
            # it, so the wait ends at once unless the wizard is slow.
            self.tab(lambda: self.focused() != now, 20)
        return self.is_focused(node)

    def tab(self, moved, timeout):
        """One Tab, then until `moved()` holds: whether it did."""
        key("Tab")
        return wait_for(moved, timeout)
