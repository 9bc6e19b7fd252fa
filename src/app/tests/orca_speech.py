"""What Orca must say on the keyboard walks, as one table: for each page
and moment, the words Orca must speak in one utterance (or running on into
the next), in order.

A page is its title key as in scenarios.py ("language" for the language
list). A moment is ARRIVE (from the key that left the page before, until
the page shows), DURING (while the page is shown, until the next one
arrives: a page that moves on by itself), NEVER (from the page's first
arrival to the walk's end, Orca must not say it), ("focus", kind, what) when Tab
brings the focus to the control the scenario names so, or ("after", kind,
what) once that control was pressed or typed into.

Words are a catalogue key's text (`K`), the start of one whose end holds a
value (`Head`), Orca's own words (a plain string, in Orca's language,
English here), one of a few (`Either`), a pattern (`Pattern`), the
characters of a text echoed one by one as typed (`Echo`), or words said in
one utterance and no other (`Once`).

A `Shows` row holds Orca's braille line instead of its speech: at that
moment the line shows the page's window (`Window`).
"""
import re

from scenarios import PASSWORD, USER

ARRIVE = "arrive"
DURING = "during"
# Never, from the page's first arrival to the walk's end: what a screen
# reader must not say.
NEVER = "never"
# Over the whole walk after the language page: the language Orca is asked
# to speak the wizard's texts in (the text's "language" attribute, which is
# what Orca 43 reads to pick a voice's language).
LANGUAGE_PAGE_LEFT = "from the first page after the language page on"
ANY_PAGE = "any page"
# The language row the walk picks: the catalogue's own name for its language.
OWN_LANGUAGE = "the walk's language"
# The disk the install walk chooses, named by its label.
WALK_DISK = "the walk's disk"
# The disk page's partition editor worked by keys: (EDITOR, what) is the
# moment after the key that did `what` (opened a dialog, moved a slider,
# accepted, staged a delete, applied; "too-small": Tab reached the disk no
# system fits on).
EDITOR = "partition editor"


class K:
    def __init__(self, key):
        self.key = key

    def text(self, t):
        return t(self.key)


class Head:
    """The text of a key up to its first value ("Erase data on %{target}?"
    is "Erase data on")."""

    def __init__(self, key):
        self.key = key

    def text(self, t):
        return t(self.key).split("%{")[0].strip()


class Between:
    """The longest text of a key between its values ("%{size} is too
    small: the system needs at least %{need}" is "is too small: the system
    needs at least")."""

    def __init__(self, key):
        self.key = key

    def text(self, t):
        return max(re.split(r"%\{\w+\}", t(self.key)), key=lambda p: len(p.strip())).strip()


class Either:
    def __init__(self, *words):
        self.words = words


class Pattern:
    def __init__(self, pattern):
        self.pattern = re.compile(pattern)


class Language:
    """The language of the catalogue the walk chose, and no other."""


class Count:
    """`word` said on its own at least `times` times (a hidden character
    Orca says by its name, once per character typed)."""

    def __init__(self, times, *words):
        self.times = times
        self.words = words


class Once:
    """`word` said in one utterance of the moment and in no other (a page's
    title said as its window is presented, not again as the window's new
    name)."""

    def __init__(self, word):
        self.word = word


class Unsaid:
    """`word` in no utterance of the moment. Held after the moment's other
    rows, once Orca said what they wait for."""

    def __init__(self, word):
        self.word = word


class Window:
    """A braille line that shows the window titled by a key's text, the
    window itself and no control in it: the place Orca's focus is after a
    page change by a key, where nothing on the new page is focused."""

    def __init__(self, key):
        self.key = key


class Echo:
    """Every character of `text` spoken on its own, in order, as it is typed."""

    def __init__(self, text):
        self.chars = list(text)


def find(utterance, word, t, start):
    """Where `word` ends in `utterance` from `start` on, or -1."""
    low = utterance.lower()
    if isinstance(word, Either):
        ends = [find(utterance, w, t, start) for w in word.words]
        ends = [e for e in ends if e >= 0]
        return min(ends) if ends else -1
    if isinstance(word, Pattern):
        m = word.pattern.search(utterance, start)
        return m.end() if m else -1
    text = word.text(t) if isinstance(word, (K, Head, Between)) else word
    at = low.find(text.lower(), start)
    return at + len(text) if at >= 0 else -1


def say_words(word, t):
    if isinstance(word, Either):
        return " or ".join(say_words(w, t) for w in word.words)
    if isinstance(word, Pattern):
        return "/%s/" % word.pattern.pattern
    return repr(word.text(t) if isinstance(word, (K, Head, Between)) else word)


class Say:
    def __init__(self, scenarios, page, moment, *words):
        self.scenarios = scenarios
        self.page = page
        self.moment = moment
        self.words = words

    def heard(self, said, t):
        if len(self.words) == 1 and isinstance(self.words[0], Once):
            return sum(1 for u in said if find(u, self.words[0].word, t, 0) >= 0) == 1
        if len(self.words) == 1 and isinstance(self.words[0], Unsaid):
            return not any(find(u, self.words[0].word, t, 0) >= 0 for u in said)
        if len(self.words) == 1 and isinstance(self.words[0], Count):
            alone = [u.strip().lower().rstrip(".") for u in said]
            return sum(1 for u in alone if u in self.words[0].words) >= self.words[0].times
        if len(self.words) == 1 and isinstance(self.words[0], Echo):
            chars = self.words[0].chars
            got = [u.strip() for u in said if len(u.strip()) == 1]
            it = iter(got)
            return all(any(c == g for g in it) for c in chars)
        # Orca splits what it says of one control where the voice changes
        # (a radio's "PIN." then "not selected radio button"): the words may
        # run on into the utterance right after the one they start in.
        for i, utterance in enumerate(said):
            text = " ".join(said[i:i + 2])
            if find(utterance, self.words[0], t, 0) < 0:
                continue
            at = 0
            for word in self.words:
                at = find(text, word, t, at)
                if at < 0:
                    break
            if at >= 0:
                return True
        return False

    def describe(self, t):
        if len(self.words) == 1 and isinstance(self.words[0], Once):
            return "%s once" % say_words(self.words[0].word, t)
        if len(self.words) == 1 and isinstance(self.words[0], Unsaid):
            return "anything without %s" % say_words(self.words[0].word, t)
        if len(self.words) == 1 and isinstance(self.words[0], Count):
            return "%r at least %d times" % (self.words[0].words, self.words[0].times)
        if len(self.words) == 1 and isinstance(self.words[0], Echo):
            return "each of %r echoed" % "".join(self.words[0].chars)
        return " then ".join(say_words(w, t) for w in self.words)


class Shows(Say):
    """What the braille line shows at a moment: the lines Orca put on the
    display since it began, one of which is the window."""

    def heard(self, lines, t):
        window = self.words[0]
        return any(line.rstrip().endswith(" %s frame" % t(window.key)) for line in lines)

    def describe(self, t):
        return "on the braille line the window %r" % t(self.words[0].key)


def arrives(scenarios, title, subtitle):
    """A page reached by a key: Orca presents its window anew, its title
    then its description (the page's subtitle), the title once while the
    page shows, and the braille line shows the window, not a control of the
    page before."""
    return [Say(scenarios, title, ARRIVE, K(title), K(subtitle)),
            Say(scenarios, title, DURING, Once(K(title))),
            Shows(scenarios, title, ARRIVE, Window(title))]


INSTALL, CONFIGURE = "install", "configure"
BOTH = (INSTALL, CONFIGURE)

BUTTON = "push button"
# A row or card that is one of a list of choices: Orca says its kind.
CHOICE = Either("radio button", "list item", "push button")
# A field Orca names by its label, then its kind; a password field's kind
# says its text is hidden.
ENTRY = Either("entry", "text")
PASSWORD_FIELD = "password text"
# A choice made: "selected", never "not selected".
SELECTED = Pattern(r"(?<!not )\bselected\b")


def focus(kind, what):
    return ("focus", kind, what)


def after(kind, what):
    return ("after", kind, what)


def editor(what):
    return (EDITOR, what)


# A size as the wizard writes it ("53.6 GB", "266 MB"; a comma in German),
# its number and unit joined by a no-break space.
SIZE = Pattern(r"\b\d+(?:[.,]\d+)?[ \u00a0][kMGT]B\b")


def button(scenarios, page, key):
    return Say(scenarios, page, focus("button", key), K(key), BUTTON)


SPEECH = [
    Say(BOTH, ANY_PAGE, LANGUAGE_PAGE_LEFT, Language()),
    # The list of languages: no title; the walk's language, by its own name.
    Say(BOTH, "language", focus("button-text", OWN_LANGUAGE), K("_meta.endonym"), CHOICE),
    Say(BOTH, "welcome.title", ARRIVE, K("welcome.title")),
    # A page reached by a key (a row of the list, Continue, Back) is read
    # whole: the window presented anew with its description, and shown on
    # the braille line.
    *arrives(BOTH, "welcome.title", "welcome.subtitle"),
    button(BOTH, "welcome.title", "welcome.cta"),
    # KP_Enter is Orca's "where am I": the focused button again, by name and kind.
    Say(BOTH, "welcome.title", ("where-am-i", "button", "welcome.cta"), K("welcome.cta"), BUTTON),
    # The disk page: the walk's one loop disk, chosen with space, then the
    # erase confirmation's question and warning when Continue is pressed.
    Say((INSTALL,), "disk.title", ARRIVE, K("disk.title")),
    *arrives((INSTALL,), "disk.title", "disk.subtitle"),
    Say((INSTALL,), "disk.title", focus("row-showing", WALK_DISK), Pattern(r"\bloop\d+"), CHOICE),
    Say((INSTALL,), "disk.title", after("row-showing", WALK_DISK), SELECTED),
    # Said once as space chooses it (then the walk asks where it is).
    Say((INSTALL,), "disk.title", ("chosen", "row-showing", WALK_DISK), Once(SELECTED)),
    # Asked where it is, on the chosen row, Orca says it is the chosen one.
    Say((INSTALL,), "disk.title", ("where-am-i", "row-showing", WALK_DISK), Pattern(r"\bloop\d+"), SELECTED),
    button((INSTALL,), "disk.title", "common.continue"),
    # The partition editor by keys: each dialog read as one, the slider's
    # every step heard as a size and never as a fraction of its track, the
    # focus back on the row the change made (a new partition, a resize's
    # "old → new") or left dimmed (a staged delete, described), and the
    # applied batch's result; a disk too small heard with its reason.
    Say((INSTALL,), "disk.title", editor("add"), K("disk.add_title"), "dialog", K("disk.add_subtitle")),
    Say((INSTALL,), "disk.title", editor("slider"), SIZE),
    Say((INSTALL,), "disk.title", NEVER, Pattern(r"(?<![\d.,])0[.,]\d+(?![\d.,]|[ \u00a0]?[kMGT]B)")),
    Say((INSTALL,), "disk.title", editor("added"), K("disk.partition_new"), SIZE, BUTTON),
    # The first change staged brings Apply and Discard below the list: said
    # as news the user did not ask for (held once over the editor by the walk).
    Say((INSTALL,), "disk.title", editor("added"), K("disk.staged")),
    # Tab on to Apply once the dialog closed: the button of the page, not
    # one inside the dialog gone.
    Say((INSTALL,), "disk.title", editor("tab-apply"), K("disk.apply"), BUTTON),
    Say((INSTALL,), "disk.title", editor("tab-apply"), Unsaid("dialog")),
    Say((INSTALL,), "disk.title", editor("resize"), K("disk.resize_title"), "dialog"),
    Say((INSTALL,), "disk.title", editor("resized"), Head("disk.partition"), Pattern(r"\d(?:[.,]\d+)?[ \u00a0][kMGT]B → \d")),
    Say((INSTALL,), "disk.title", editor("deleted"), Head("disk.partition"), K("disk.deleting")),
    Say((INSTALL,), "disk.title", editor("apply"), K("disk.confirm_title"), "dialog"),
    Say((INSTALL,), "disk.title", editor("applied"), K("disk.applied")),
    Say((INSTALL,), "disk.title", editor("too-small"), Pattern(r"\bloop\d+"), Between("disk.too_small")),
    # The confirmation is said by the time the user is on its button.
    Say((INSTALL,), "disk.title", focus("button", "disk.dialog_accept"), Head("disk.install_confirm_title")),
    Say((INSTALL,), "disk.title", focus("button", "disk.dialog_accept"), K("disk.install_confirm_subtitle")),
    button((INSTALL,), "disk.title", "disk.dialog_accept"),
    # The account: each field by its label and kind; a name that starts
    # wrong (the walk types "W" first) gets its hint said, the name typed
    # over it is echoed character by character, the password never (its
    # digits are typed nowhere else), the mismatch is said while the
    # repeated password is incomplete, and so is the warning that comes with
    # encryption on a machine without a TPM.
    Say(BOTH, "account.title", ARRIVE, K("account.title")),
    # Coming from the erase question, the window is activated anew and Orca
    # reads it whole: its title, then its description, the page's subtitle;
    # so it does reached by the welcome page's button, and by Back from the
    # Wi-Fi page.
    Say((INSTALL,), "account.title", ARRIVE, K("account.title"), K("account.subtitle")),
    *arrives(BOTH, "account.title", "account.subtitle"),
    Say(BOTH, "account.title", focus("type", "account.username"), K("account.username"), ENTRY),
    Say(BOTH, "account.title", after("type", "account.username"), K("account.username_hint_start")),
    Say(BOTH, "account.title", after("replace", "account.username"), Echo(USER)),
    Say(BOTH, "account.title", NEVER, Echo("".join(c for c in PASSWORD if c.isdigit()))),
    Say(BOTH, "account.title", focus("type", "account.password"), K("account.password"), PASSWORD_FIELD),
    # A password's characters are heard as hidden ones as they are typed
    # (Orca may drop one echo while it speaks something else), and counted
    # when the field is passed again; the characters themselves never
    # (above).
    Say(BOTH, "account.title", after("type", "account.password"), Count(1, "star", "*")),
    Say((CONFIGURE,), "account.title", focus("button", "common.continue"), K("account.password"), PASSWORD_FIELD,
        Pattern(r"\b%d star characters" % len(PASSWORD))),
    Say(BOTH, "account.title", focus("type", "account.password_confirm"), K("account.password_confirm"), PASSWORD_FIELD),
    # A repeat typed right is heard as its hidden characters, and never
    # interrupted by a mismatch while it is still the password's start.
    Say(BOTH, "account.title", after("type", "account.password_confirm"), Count(1, "star", "*")),
    Say(BOTH, "account.title", NEVER, K("account.password_mismatch")),
    Say((INSTALL,), "account.title", focus("switch-on", "account.encrypt_title"), K("account.encrypt_title"),
        Either("toggle button", "check box", "switch"), Either("not pressed", "not checked", "off")),
    Say((INSTALL,), "account.title", after("switch-on", "account.encrypt_title"), K("account.encrypt_no_tpm")),
    # The install follows itself: its title, then its progress as a
    # percentage.
    Say((INSTALL,), "progress.title", ARRIVE, K("progress.title")),
    *arrives((INSTALL,), "progress.title", "progress.subtitle"),
    Say((INSTALL,), "progress.title", DURING, Pattern(r"\b\d+ percent")),
    Say((INSTALL,), "finish.install_title", ARRIVE, K("finish.install_title")),
    button((INSTALL,), "finish.install_title", "finish.install_cta"),
    # The configure scenario's own pages.
    Say((CONFIGURE,), "wireless.title", ARRIVE, K("wireless.title")),
    # Reached by Continue, twice.
    *arrives((CONFIGURE,), "wireless.title", "wireless.subtitle"),
    button((CONFIGURE,), "wireless.title", "common.back"),
    button((CONFIGURE,), "wireless.title", "wireless.use_cellular"),
    button((CONFIGURE,), "account.title", "common.continue"),
    Say((CONFIGURE,), "navigation.title", ARRIVE, K("navigation.title")),
    *arrives((CONFIGURE,), "navigation.title", "navigation.subtitle"),
    Say((CONFIGURE,), "navigation.title", focus("button", "navigation.gestures_title"), K("navigation.gestures_title"),
        CHOICE),
    Say((CONFIGURE,), "navigation.title", after("button", "navigation.gestures_title"), SELECTED),
    button((CONFIGURE,), "navigation.title", "common.continue"),
    Say((CONFIGURE,), "storage.title", ARRIVE, K("storage.title")),
    Say((CONFIGURE,), "storage.title", focus("button", "storage.local"), K("storage.local"), CHOICE),
    Say((CONFIGURE,), "permissions.title", ARRIVE, K("permissions.title")),
    # Reached by Return on the storage page's row, which chooses and moves on.
    *arrives((CONFIGURE,), "permissions.title", "permissions.subtitle"),
    button((CONFIGURE,), "permissions.title", "common.continue"),
    Say((CONFIGURE,), "security.title", ARRIVE, K("security.title")),
    *arrives((CONFIGURE,), "security.title", "security.subtitle"),
    Say((CONFIGURE,), "security.title", focus("button", "security.pin_title"), K("security.pin_title"), CHOICE),
    Say((CONFIGURE,), "security.title", after("button", "security.pin_title"), SELECTED),
    button((CONFIGURE,), "security.title", "security.cta"),
    Say((CONFIGURE,), "finish.title", ARRIVE, K("finish.title")),
    button((CONFIGURE,), "finish.title", "finish.cta"),
    Say((CONFIGURE,), "tutorial_gestures.intro_title", ARRIVE, K("tutorial_gestures.intro_title")),
    button((CONFIGURE,), "tutorial_gestures.intro_title", "tutorial_gestures.intro_cta"),
    # Each step by its title, not by its number drawn above it.
    Say((CONFIGURE,), "tutorial_gestures.step_1_title", ARRIVE, K("tutorial_gestures.step_1_title")),
    # A permission's text is said after its switch.
    Say((CONFIGURE,), "permissions.title", focus("button", "common.continue"), K("permissions.location_title"),
        Either("toggle button", "check box", "switch"), K("permissions.location_sub")),
    button((CONFIGURE,), "tutorial_gestures.step_1_title", "common.next"),
    Say((CONFIGURE,), "tutorial_gestures.step_2_title", ARRIVE, K("tutorial_gestures.step_2_title")),
    *arrives((CONFIGURE,), "tutorial_gestures.step_2_title", "tutorial_gestures.step_2_subtitle"),
    Say((CONFIGURE,), "tutorial_gestures.step_3_title", ARRIVE, K("tutorial_gestures.step_3_title")),
    button((CONFIGURE,), "tutorial_gestures.step_3_title", "common.done"),
    Say((CONFIGURE,), "tutorial_trovex.intro_title", ARRIVE, K("tutorial_trovex.intro_title")),
    Say((CONFIGURE,), "tutorial_trovex.step_1_title", ARRIVE, K("tutorial_trovex.step_1_title")),
    Say((CONFIGURE,), "tutorial_trovex.step_2_title", ARRIVE, K("tutorial_trovex.step_2_title")),
    Say((CONFIGURE,), "tutorial_trovex.step_3_title", ARRIVE, K("tutorial_trovex.step_3_title")),
    button((CONFIGURE,), "tutorial_trovex.step_3_title", "common.done"),
]


def expectations(scenario):
    """The rows of the table for a walk of `scenario`."""
    return [e for e in SPEECH if scenario in e.scenarios]

