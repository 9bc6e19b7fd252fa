"""A walk's session around the wizard: the wizard started, killed and
started again, the options every walk script takes, the table of a walk
adapted to them, and `walk`, which walks a table from the splash to its end.
"""
import argparse
import json
import os
import signal
import subprocess
import traceback

from walk_tree import APP_ID, ENDS, POINTER, Failure, GLib, NothingToPick, Pointer, find_app, grab, page_name, \
    set_enabled, wait_for


# What every walk does around the wizard: a keyboard held for the whole walk
# (each wtype adds its own only for a moment, and the wizard must already
# hold the seat's keyboard when the first key arrives), the pointer parked
# in a corner, away from anything a hover would change, the screen before
# the wizard taken (its cursor included), the screen reader's side switched
# on and the wizard started; `body(wizard, pointer, empty)` then walks it and
# gives the exit status. A failure is 1 ("FAIL: ..."), a compositor grim
# cannot take 77; the wizard and the helpers end on the way out.
# Every wizard the session started: the session ends those still running.
STARTED = []


def start_wizard(command):
    wizard = subprocess.Popen(command)
    STARTED.append(wizard)
    return wizard


def run_session(command, shots, body, pointer_program=None, keyboard=True):
    holder = subprocess.Popen(["wtype", "-s", "600000", "-k", "Shift_L"]) if keyboard else None
    pointer = None
    try:
        if pointer_program:
            pointer = Pointer(pointer_program)
            pointer.send("move 0 0")
        empty = grab(os.path.join(shots, "00-empty.png"))
        if empty is None:
            print("SKIP: grim cannot take screenshots of the compositor", flush=True)
            return 77
        set_enabled()
        return body(start_wizard(command), pointer, empty)
    except Failure as f:
        print("FAIL: %s" % f, flush=True)
        return 1
    except Exception:  # noqa: BLE001 - any fault of the walk fails it
        # On standard output, where the walk's pages are, so a log that
        # keeps only its head still says where and why the walk stopped.
        print("FAIL: the walk stopped on\n%s" % traceback.format_exc(), flush=True)
        return 1
    finally:
        for wizard in STARTED:
            if wizard.poll() is None:
                wizard.kill()
                wizard.wait()
        if pointer is not None:
            pointer.close()
        if holder is not None:
            holder.kill()
            holder.wait()


# The options every walk script takes besides its own: the catalogue, the
# screenshots' folder and, after "--", the wizard's command line. Returns
# the options, the catalogue's texts and the wizard's command line, the
# folder made.
def parse_walk_arguments(ap):
    ap.add_argument("--texts", required=True, help="the English catalogue (locales/en.json)")
    ap.add_argument("--shots", required=True)
    ap.add_argument("wizard", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.wizard[1:] if args.wizard[:1] == ["--"] else args.wizard
    with open(args.texts, encoding="utf-8") as f:
        texts = json.load(f)
    os.makedirs(args.shots, exist_ok=True)
    return args, texts, command


# A wizard in test mode stays on its last page until told to go: it must
# still be running, and end cleanly on SIGTERM.
def end_by_sigterm(wizard):
    if wizard.poll() is not None:
        raise Failure("the wizard ended on its own (status %r)" % wizard.poll())
    wizard.send_signal(signal.SIGTERM)
    # Only a hang reaches the deadline; an exit under the sanitizers (the
    # leak check walks the whole heap) on a busy machine takes a while.
    try:
        code = wizard.wait(timeout=60)
    except subprocess.TimeoutExpired:
        code = None
    if code != 0:
        raise Failure("exit status on SIGTERM: %r" % code)


# The walk's table with the options' changes: the named disk and nothing
# else, the confirmation checked to name it; encryption switched on.
def adapt(steps, args):
    out = []
    for page, controls in steps:
        if controls and args.disk is not None and controls[0][0] == "each-row":
            controls = [("row-showing", args.disk, POINTER)] + controls[1:-1] + [("shows", args.disk), controls[-1]]
        if args.encrypt and args.scenario == "install" and page == "account.title" and controls:
            controls = controls[:-1] + [("switch-on", "account.encrypt_title")] + controls[-1:]
        if getattr(args, "by_keyboard", False) and page == "account.title" and controls \
                and len(controls) > 1 and controls[-1] == ("button", "common.continue") \
                and controls[-2][0] in ("type", "replace"):
            # Return in the last field typed into, instead of Continue.
            controls = controls[:-1] + [("submit",)]
        out.append((page, controls))
    return out


def window_shown(wizard, shots, empty):
    """Waits until the wizard's window shows something else than the empty
    screen `empty`, while the wizard runs."""
    if not wait_for(lambda: wizard.poll() is None and grab(os.path.join(shots, "00-empty.png"))
                    not in (None, empty), 20):
        raise Failure("the wizard's window never showed (status %r)" % wizard.poll())


# The splash's brand colour, which fills the window's bottom corner.
SPLASH_COLOUR = (10, 3, 46)


def shows_splash(png):
    """Whether the screenshot `png` shows the splash's colour in its bottom
    left corner (the top has the pointer, and a title bar in a window)."""
    r = subprocess.run(["convert", "png:-", "-gravity", "SouthWest", "-crop", "1x1+4+4", "-depth", "8", "txt:-"],
                       input=png, capture_output=True)
    if r.returncode != 0:
        raise Failure("convert: %s" % r.stderr.decode(errors="replace").strip())
    # "0,0: (10,3,46)  #0A032E  srgb(10,3,46)"
    line = r.stdout.decode(errors="replace").splitlines()[-1]
    rgb = [int(v) for v in line[line.index("(") + 1:line.index(")")].split(",")[:3]]
    return all(abs(a - b) <= 3 for a, b in zip(rgb, SPLASH_COLOUR))


def on_the_bus(w):
    """Waits until the wizard is on the accessibility bus with its tree, and
    keeps it in `w.app`."""
    def appeared():
        w.app = find_app(APP_ID)
        return w.app is not None and w.app.childCount > 0
    if not wait_for(appeared, 20):
        raise Failure("the wizard never appeared on the accessibility bus")


def restart_wizard(wizard, w, args, empty):
    """Kills the wizard as a crash or a user's kill would (no chance to
    cancel anything) and starts it again with the same command line; the new
    one is on screen and on the bus when this returns."""
    wizard.kill()
    wizard.wait()
    if not wait_for(lambda: find_app(APP_ID) is None and grab(os.path.join(args.shots, "00-empty.png")) == empty, 20):
        raise Failure("the killed wizard's window or accessible stayed")
    again = start_wizard(args.command)
    window_shown(again, args.shots, empty)
    # What the screen showed before this window was nothing.
    w.last_shot = empty
    on_the_bus(w)
    return again


# The wizard ended by its walk, started once more with the same command line
# for a walk in another language under the same compositor: once the last
# one's window and accessible are gone, so that the next walk finds the new.
def start_again(command, shots, empty):
    if not wait_for(lambda: find_app(APP_ID) is None and grab(os.path.join(shots, "00-empty.png")) == empty, 20):
        raise Failure("the last wizard's window or accessible stayed after it ended")
    return start_wizard(command)


# The steps of a walk in the catalogue `texts`: its language chosen on the
# language page by its own name, as its user finds it there.
def in_language(steps, texts):
    own_name = [("button-text", texts["_meta.endonym"])]
    return [(p, own_name if page_name(p) == "language" else c) for p, c in steps]


# The catalogue of `code` beside the English one given as --texts.
def catalogue(english_path, code):
    with open(os.path.join(os.path.dirname(english_path), code + ".json"), encoding="utf-8") as f:
        return json.load(f)


def walk(wizard, w, steps, args, empty):
    restarted = False
    try:
        window_shown(wizard, args.shots, empty)
        # The splash: the brand colour alone, no title; it leaves by itself,
        # on a loaded machine sometimes before its picture is taken. A
        # picture of the page after it is no splash to hold that page
        # against (it would not differ from itself).
        w.last_shot = w.shot("splash")
        if not shows_splash(w.last_shot):
            w.last_shot = None
        on_the_bus(w)

        # The disk step tries the listed disks in turn: one the plan check
        # refuses brings the disk page back, with its reason in a dialog,
        # once the account page is left.
        disk_step = next((i for i, (_, c) in enumerate(steps) if c and c[0][0] == "each-row"), None)
        named = next((i for i, (_, c) in enumerate(steps) if c and c[0][0] == "row-showing"), None)
        row = 0
        i = 0
        came_back = False
        while i < len(steps):
            page, controls = steps[i]
            if page == ENDS:
                return wait_end(wizard, w)
            back_to = steps[disk_step][0] if disk_step is not None and i > disk_step else None
            if named is not None and i > named:
                # The one disk named: coming back to the disk page is a failure.
                back_to = steps[named][0]
            limit = 120 if controls == [] else 30
            if i > 0 and steps[i - 1][1] == []:
                limit = max(limit, args.progress_limit)
            if not came_back and w.arrive(page, limit, back_to) != page:
                if args.disk is not None:
                    raise Failure("back on the disk page instead of %r; labels: %r" % (page_name(page), w.labels()))
                row += 1
                if row >= w.row_count():
                    raise NothingToPick("no disk listed here passes the plan check; labels: %r" % w.labels())
                i = disk_step
                came_back = True
                continue
            came_back = False
            if getattr(args, "restart_on", None) == page_name(page) and not restarted:
                # A wizard started again while the install runs follows it
                # from where it stands: this page again, not the first one.
                restarted = True
                wizard = restart_wizard(wizard, w, args, empty)
                first = steps[0][0]
                if w.arrive(page, 30, first) != page:
                    raise Failure("the wizard started again during the install opened on %r; labels: %r"
                                  % (page_name(first), w.labels()))
                # The install was held until now, so that it could not end
                # before the wizard came back to follow it.
                release = getattr(args, "release", None)
                if release:
                    os.remove(release)
            if args.until == page_name(page):
                break
            if not controls:
                i += 1
                continue
            if controls[0][0] == "each-row":
                if w.on_page("disk.error_title"):
                    w.press(("button", "disk.error_dismiss"))
                    if not wait_for(lambda: not w.on_page("disk.error_title"), 15):
                        raise Failure("the plan check's error stayed after OK; labels: %r" % w.labels())
                if row >= w.row_count():
                    raise NothingToPick("this machine lists no disk to install on")
                controls = [("row", row, POINTER)] + controls[1:]
            if args.real and i == len(steps) - 1:
                # Without --test the restart ends the wizard: status 0.
                for wanted in controls:
                    w.press(wanted)
                try:
                    code = wizard.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    raise Failure("the wizard did not end after %r; labels: %r" % (controls, w.labels()))
                if code != 0:
                    raise Failure("the wizard ended with status %r after %r" % (code, controls))
                print("OK: %d screens, the wizard ended with status 0" % w.count)
                return 0
            if args.scenario == "install" and i == len(steps) - 1:
                # In test mode the restart only moves to the last page, which
                # shows this same view: the wizard must still be there.
                # That page comes in a window object of its own, which a
                # read right after the press may find half swapped: it is
                # waited for.
                for wanted in controls:
                    w.press(wanted)
                if not wait_for(lambda: w.on_page(page), 15) or wizard.poll() is not None:
                    raise Failure("the wizard did not stay after restarting in test mode (status %r, labels %r)"
                                  % (wizard.poll(), w.labels()))
                break
            # A press that did not land (a key that came before the focus)
            # is pressed again; the page is left only once. Text is typed
            # once: a password field cannot show whether it holds it.
            # A switch is flipped once too; a press that failed (its control
            # went first) did neither, so it is made again.
            left = False
            done = set()
            # The last press before the wizard ends waits for the end of the
            # scenario, which applies the language to the system first.
            ending = i + 1 < len(steps) and steps[i + 1][0] == ENDS
            resume = 0
            for attempt in range(3):
                try:
                    for k, wanted in enumerate(controls):
                        if k < resume or (k in done and wanted[0] in ("type", "replace", "switch")):
                            continue
                        resume = k
                        w.press(wanted)
                        done.add(k)
                    resume = 0
                except GLib.GError as e:
                    # The control found went with a frame drawn before it was
                    # pressed: it is looked up and pressed again. The presses
                    # before it landed (one of them may have opened the
                    # dialog it sits in), so they are not made again.
                    print("press of %r found a control already gone (%s); again" % (controls, e.message), flush=True)
                    continue
                if wait_for(lambda: wizard.poll() is not None or not w.on_page(page), 120 if ending else 15):
                    left = True
                    break
            if not left:
                raise Failure("pressing %r did not leave %r; labels: %r" % (controls, page_name(page), w.labels()))
            i += 1
        end_by_sigterm(wizard)
        print("OK: %d screens" % w.count)
        return 0
    except NothingToPick as f:
        # The test gives the wizard a disk of its own that suits the plan
        # check: finding none is a fault of the walk, never a reason to skip.
        print("FAIL: %s" % f, flush=True)
        return 1


# Outside test mode the wizard ends the process itself on its last page:
# status 0, within the time the end of the scenario takes (the language
# applied to the system, the account staged).
def wait_end(wizard, w):
    try:
        code = wizard.wait(timeout=180)
    except subprocess.TimeoutExpired:
        raise Failure("the wizard did not end after its last page; labels: %r" % w.labels())
    if code != 0:
        raise Failure("the wizard ended with status %r" % code)
    print("OK: %d screens, the wizard ended by itself" % w.count)
    return 0
