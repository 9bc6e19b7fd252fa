#!/usr/bin/python3
"""A full-screen wizard followed through its install by keys while Orca
speaks beside it.

From its start, the window must carry the product's name: sway's tree
titles it so, and the first time the application is on the accessibility
bus its window is not named after the toolkit. On the progress
page, with the simulated install held in its copy (the hold file
`--hold`), Orca's "where am I" (KP_Enter from the keyboard with the
standard keymap) must say the step and the percentage, first with no
control focused as the page comes, then with Tab on Cancel.
The hold is then removed and the install runs to its end with the focus on
Cancel (with `--unfocused`, on nothing; with `--landing`, Tab reaches
Cancel only once the install moves, as a user who has not heard the bar
for a while): Orca must say every percentage it
says once, never twice in two forms ("15%" as a notification, then "15
percent."), at its own pace for a moving bar, not at each step; Cancel's
words only at a change of step, the window's never while the install runs;
and the bar, read as Orca reads it, must stand at the percentage the page
shows. Past the last point to cancel, Cancel goes: the sentence that says
it is too late is said once, and the focus Cancel held is on a named object
of the page, Orca's with it. The percentage heard as the page comes (in
its window) and as the focus comes to Cancel is not said again by the bar
within a second.

Options as orca_walk.py's, with `--sway-socket` (sway's IPC socket),
`--hold`, `--unfocused` and `--landing`. Run and exit status as walker.py says.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orca_session import OrcaSession, settled  # noqa: E402
from orca_walk import SPEECH_WAIT, OrcaWalker  # noqa: E402
from scenarios import INSTALL  # noqa: E402
from walker import POINTER, Failure, GLib, adapt, on_the_bus, parse_walk_arguments, pyatspi, run_session, wait_for, \
    window_shown  # noqa: E402
from walk_tree import key  # noqa: E402

APP_ID = "net.tavix.Installer"
TITLE = "Tavix Installer (test)"
# A percentage as the page writes it or as Orca words a progress bar's value.
PERCENT = re.compile(r"\b(\d+)(?:%| percent)")
# Less than Orca's pace for a progress bar's news (ten seconds unless set).
PACE = 5.0
# A bar's value as Orca words it, and a percentage as the page writes it.
BAR_SAID = re.compile(r"\b\d+ percent")
SHOWN = re.compile(r"\b\d+%")
# The install's steps: partition, format, copy, boot loader, finishing.
STEPS = 5
# Orca's pace for a progress bar's news, its default: a bar it has not said
# for this long is said at its next move.
ORCA_PACE = 10.0
# The bar's value said this soon after a percentage heard with the focus
# (or the page's window) is the same news heard twice.
NEAR = 1.0


def time_of_day():
    """Now as Orca's log times it: seconds of the local day."""
    t = time.time()
    lt = time.localtime(t)
    return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t % 1.0)


def said_again(timed):
    """Each percentage heard in a description (the page's "N%") that the
    bar's value followed within `NEAR`: (the description, the bar's words,
    seconds between)."""
    out = []
    for i, (at, u) in enumerate(timed):
        if not SHOWN.search(u):
            continue
        for later, v in timed[i + 1:]:
            if later - at >= NEAR:
                break
            if BAR_SAID.search(v):
                out.append((u, v, round(later - at, 2)))
    return out


def says_percent(text, percent):
    return any(int(m.group(1)) == percent for m in PERCENT.finditer(text))


def bar_and_percentage(w):
    """The progress bar's percentage as Orca reads it (what is past the
    point dropped) and the percentage the page shows, read twice around
    it; either None when it could not be read still."""
    def shown():
        found = [int(t[:-1]) for t in w.labels() if re.fullmatch(r"\d+%", t or "")]
        return found[0] if len(found) == 1 else None
    before = shown()
    bars = [n for n in w.nodes() if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    if len(bars) != 1:
        return None, None
    v = bars[0].queryValue()
    span = v.maximumValue - v.minimumValue
    bar = int(v.currentValue / span * 100) if span > 0 else None
    return bar, (before if shown() == before else None)


def sway_titles(socket):
    """The titles of the wizard's windows in sway's tree."""
    r = subprocess.run(["swaymsg", "-s", socket, "-r", "-t", "get_tree"], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("swaymsg get_tree: %s" % r.stderr.strip())
    found = []

    def visit(node):
        if node.get("app_id") == APP_ID:
            found.append(node.get("name"))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            visit(child)
    visit(json.loads(r.stdout))
    return found


def first_window():
    """The wizard's window as the bus shows it the first time the
    application is there: (its name, how many children it has)."""
    seen = []

    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.name != APP_ID or app.childCount == 0:
                    continue
                window = app.getChildAtIndex(0)
                seen.append((window.name, window.childCount))
                return True
            except Exception:  # an application that went while it was read
                continue
        return False
    if not wait_for(look, 60):
        raise Failure("the wizard never came on the accessibility bus")
    return seen[0]


def to_held_progress(w, steps):
    """To the progress page by keys, as the install walk goes, on the first
    disk listed, until the install held in its copy shows where it stands;
    the step it shows."""
    for page, controls in steps:
        if page == "progress.title":
            break
        w.arrive(page, 30)
        for wanted in controls:
            w.press(("row", 0, POINTER) if wanted == ("each-row",) else wanted)
    w.arrive("progress.title", 60)
    step = w.text("progress.phase_copy")
    if not wait_for(lambda: step in w.labels() and "10%" in w.labels(), 60):
        raise Failure("the progress page never stood at %r, 10%%; labels %r" % (step, w.labels()))
    return step


def progress(wizard, w, args, steps, empty):
    misses = []
    name, children = first_window()
    print("the window first read on the bus: %r with %d children" % (name, children), flush=True)
    # The splash draws nothing to read: its window is named, not a
    # placeholder of the toolkit's.
    if name in ("", "zem"):
        misses.append("a screen reader first found a window named %r (%d children)" % (name, children))
    titles = sway_titles(args.sway_socket)
    print("sway titles the window %r" % titles, flush=True)
    if titles != [TITLE]:
        misses.append("sway titles the wizard's window %r, not %r" % (titles, TITLE))

    window_shown(wizard, args.shots, empty)
    on_the_bus(w)
    arrival = w.speech.mark()
    step = to_held_progress(w, steps)
    # As the page comes, no control holds the focus: "where am I" reads the
    # window, which must tell where the install stands too.
    focused = w.focused()
    print("focused on arrival: %r" % (focused and (focused.getRoleName(), focused.name)), flush=True)
    since = w.standard_key("KP_Enter")
    if not w.speech.wait_for(lambda said: step in " ".join(said) and says_percent(" ".join(said), 10), since,
                             SPEECH_WAIT):
        misses.append("where am I with no control focused did not say %r and 10%%; Orca said %r"
                      % (step, w.speech.since(since)))
    settled(w.speech, since)
    print("orca where am I on arrival: %s" % " | ".join(w.speech.since(since)), flush=True)
    cancel = w.text("progress.cancel")
    holder = "nothing" if args.unfocused else repr(cancel)
    if args.landing:
        land_on_moving_cancel(w, cancel, arrival, args.hold)
    elif not args.unfocused:
        w.reach(lambda n: n == cancel, cancel)
        since = w.standard_key("KP_Enter")
        if not w.speech.wait_for(lambda said: any(step in u and "10%" in u for u in said), since, SPEECH_WAIT):
            misses.append("where am I on %r did not say %r and 10%%; Orca said %r"
                          % (cancel, step, w.speech.since(since)))
        settled(w.speech, since)
        print("orca where am I on %s: %s" % (cancel, " | ".join(w.speech.since(since))), flush=True)

    # The percentage heard as the page came, and as the focus came to
    # Cancel, is not said again by the bar right after it.
    again = said_again(w.speech.timed_since(arrival))
    if again:
        misses.append("the percentage heard with the page or the focus, said again by the bar at once: %r" % again)

    # Released, the install runs to its end while Cancel (or nothing) holds
    # the focus.
    since = w.speech.mark()
    if not args.landing:
        os.remove(args.hold)
    # The bar read as Orca reads it beside the percentage the page shows.
    read_apart = []
    too_late = w.text("progress.too_late")
    # What holds the focus once Cancel went, as the page says it is too
    # late, at each reading: (role, name), or None for nothing.
    after_cancel = []

    def read_bar():
        try:
            bar, shown = bar_and_percentage(w)
            if too_late in w.labels():
                f = w.focused()
                after_cancel.append(f and (f.getRoleName(), f.name))
        except (RuntimeError, GLib.GError):  # the page changed as it was read
            return False
        if bar is not None and shown is not None and bar != shown:
            read_apart.append((bar, shown))
        return w.on_page("finish.install_title")
    if not wait_for(read_bar, 120):
        raise Failure("the install never finished; labels %r" % w.labels())
    if read_apart:
        misses.append("the bar read as a screen reader reads it, beside the percentage shown: %r" % read_apart)
    settled(w.speech, since)
    said = w.speech.since(since)
    # Orca says a moving bar at its own pace (every ten seconds by
    # default); each percentage said as it came, they came a third of a
    # second apart. Cancel's own words (the step and "N%") are news at a
    # change of step alone, of which the install has five.
    timed = w.speech.timed_since(since)
    times = [at for at, u in timed if BAR_SAID.search(u)]
    hurried = [(a, b) for a, b in zip(times, times[1:]) if b - a < PACE]
    if hurried:
        misses.append("with the focus on %s, the bar was said %r seconds apart, not at Orca's pace"
                      % (holder, [round(b - a, 2) for a, b in hurried]))
    # The page's percentage said is a description read again: Cancel's,
    # news at a change of step alone; the window's, never news while the
    # install runs (its step is said as the page's own news), but said once
    # as the focus comes to it after Cancel went.
    described = [u for _, u in timed if SHOWN.search(u)]
    steps_said = [SHOWN.sub("", u).strip() for u in described]
    window_read = [u for u in described if not u.startswith(step)]
    if args.unfocused and described:
        misses.append("with the focus on nothing, the page's percentage was said: %r" % described)
    elif len(described) > STEPS or len(set(steps_said)) != len(steps_said) or len(window_read) > 1:
        misses.append("with the focus on %r, the percentage was said other than at each change of step: %r"
                      % (cancel, described))
    late = [u for u in said if too_late in u]
    if len(late) != 1:
        misses.append("past the last point to cancel, Orca said %r %d times; it said %r" % (too_late, len(late), said))
    if not after_cancel:
        misses.append("the page never said %r" % too_late)
    # The first reading, as the sentence came: a later one may read the
    # finish page's window, where nothing is focused yet.
    elif not args.unfocused and not (after_cancel[0] and after_cancel[0][1] and after_cancel[0][1] != cancel):
        misses.append("with Cancel gone and %r shown, the focus was on %r" % (too_late, list(dict.fromkeys(after_cancel))))
    if not args.unfocused:
        took = [f for f in w.speech.focused_since(since) if f and f[1] and f[1] != cancel]
        if not took:
            misses.append("Orca's focus stayed on the gone %r; it took %r" % (cancel, w.speech.focused_since(since)))
    print("orca while the install ran: %s" % " | ".join(said), flush=True)
    print("the focus with Cancel gone: %r" % list(dict.fromkeys(after_cancel)), flush=True)
    heard = {}
    for utterance in said:
        for m in PERCENT.finditer(utterance):
            heard.setdefault(int(m.group(1)), []).append(utterance)
    if not heard:
        misses.append("Orca said no percentage while the install ran; it said %r" % said)
    twice = {p: u for p, u in heard.items() if len(u) > 1}
    if twice:
        misses.append("Orca said percentages more than once: %r" % twice)
    if misses:
        raise Failure("\n  ".join(misses))
    print("OK: the window titled and read from its start, the progress said once, at Orca's pace, as shown, "
          "and in where am I")
    return 0


def land_on_moving_cancel(w, cancel, arrival, hold):
    """Tab to Cancel, the page's one control, as a user who has not heard
    the bar for a while (so that Orca says its next move at once), and let
    the install go at once: it moves on as Orca says Cancel. Until Orca
    said Cancel's percentage and a second more passed."""
    def bar_quiet():
        times = [at for at, u in w.speech.timed_since(arrival) if BAR_SAID.search(u)]
        return not times or time_of_day() - times[-1] > ORCA_PACE + 1.0
    if not wait_for(bar_quiet, ORCA_PACE + 10.0):
        raise Failure("Orca kept saying the bar on the held page: %r" % w.speech.since(arrival))
    since = w.speech.mark()
    key("Tab")
    os.remove(hold)

    def landed():
        timed = w.speech.timed_since(since)
        named = [i for i, (_, u) in enumerate(timed) if cancel in u]
        return named and next((at for at, u in timed[named[0]:] if SHOWN.search(u)), None)
    if not wait_for(landed, SPEECH_WAIT):
        raise Failure("Orca never said %r with the percentage as Tab reached it; it said %r"
                      % (cancel, w.speech.since(since)))
    at = landed()
    # Past the time Orca had to say the bar right after Cancel.
    wait_for(lambda: time_of_day() - at > NEAR + 0.5, NEAR + 5.0)
    f = w.focused()
    if not (f and f.name == cancel):
        raise Failure("Tab did not reach %r; the focus is on %r" % (cancel, f and (f.getRoleName(), f.name)))
    print("orca as Tab reached %s: %s" % (cancel, " | ".join(w.speech.since(since))), flush=True)


def walk_simulated_install(walk):
    """Runs `walk(wizard, walker, args, steps, empty)` beside Orca on a
    wizard whose simulated install the test holds in its copy, keys only;
    the walk's exit status."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--sway-pid", type=int, required=True, help="the sway whose Xwayland Orca runs on")
    ap.add_argument("--sway-socket", required=True, help="sway's IPC socket")
    ap.add_argument("--work", required=True, help="Orca's and speech-dispatcher's home, and Orca's debug log")
    ap.add_argument("--keyboard", required=True, help="zem-test-keyboard: keys with the standard keymap")
    ap.add_argument("--hold", required=True, help="the file that holds the simulated install in its copy")
    ap.add_argument("--unfocused", action="store_true", help="the install runs with no control focused")
    ap.add_argument("--landing", action="store_true", help="Tab reaches Cancel as the install moves")
    args, texts, command = parse_walk_arguments(ap)
    args.by_keyboard = True
    args.encrypt = False
    args.real = False
    args.progress_limit = 30
    args.scenario = "install"
    args.disk = None
    steps = adapt(INSTALL, args)

    with OrcaSession(args.work, args.sway_pid) as orca:
        w = OrcaWalker(texts, args.shots, orca.speech, [], args.keyboard)
        return run_session(command, args.shots, lambda wizard, pointer, empty: walk(wizard, w, args, steps, empty))


def main():
    return walk_simulated_install(progress)


if __name__ == "__main__":
    sys.exit(main())
