#!/usr/bin/python3
"""Walks the real wizard from its splash to its last page, as a user with a
keyboard would, under a compositor the caller started.

The page on screen is read through the accessibility tree (AT-SPI): each
page is known by its title, or by texts it shows when it has none. Controls
are pressed with keys sent by `wtype`: Tab first, and where Tab reaches no
control (the wizard's buttons are not in the tab order) the screen reader's
way of moving focus, then Return. Text fields get the focus the screen
reader's way and their text as keys. With `--pointer` the disk target is
clicked at the middle of its bounds instead. Every page is saved as a
screenshot (grim) and must differ from the one before.

Run and exit status as walker.py says.
"""
import argparse
import json
import os
import sys

# The walker and the tables, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import CONFIGURE, HOST, INSTALL, LANGUAGE, PASSWORD, USER, configure_real, with_manual_eye  # noqa: E402
from screen_contrast import ContrastCheck  # noqa: E402
from walker import APP_ID, Failure, TextCheck, Walker, adapt, catalogue, in_language, run_session, start_again, \
    walk, parse_walk_arguments  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", choices=("install", "configure", "configure-real"), required=True)
    # The real configure walk's entries (the caller checks them on the system).
    ap.add_argument("--language", default="English", help="the language picked, by the name it is listed under")
    ap.add_argument("--user", default=USER)
    ap.add_argument("--host", default=HOST)
    ap.add_argument("--password", default=PASSWORD)
    ap.add_argument("--encrypt", action="store_true",
                    help="switch encryption on: in the real configure walk, and on the install's account page")
    ap.add_argument("--no-account", action="store_true", help="the real configure walk shows no account page")
    ap.add_argument("--until", help="stop once this page (title key) is reached")
    ap.add_argument("--pointer", help="zem-test-pointer, to press some controls with a pointer")
    ap.add_argument("--by-pointer", action="store_true",
                    help="press every control and focus every field with the pointer (needs --pointer)")
    ap.add_argument("--by-keyboard", action="store_true",
                    help="reach every control with Tab and press it with Return or space, type into fields "
                    "reached with Tab and submit the account with Return; no pointer, no focus moved another way")
    ap.add_argument("--disk", help="install on the disk whose row shows exactly this text, and on no other")
    ap.add_argument("--real", action="store_true",
                    help="the wizard runs without --test: the restart on the last page ends it with status 0")
    ap.add_argument("--progress-limit", type=float, default=30,
                    help="seconds the page after one that moves on by itself may take (a real install)")
    ap.add_argument("--language-code", help="the catalogue code of the language chosen on the language page "
                    "by its own name (its texts are --texts); English unless told")
    ap.add_argument("--check-texts", action="store_true",
                    help="fail on text running out of its control or the screen, and on keys shown untranslated")
    ap.add_argument("--page-shots", help="also save each page as <dir>/<page>.png")
    ap.add_argument("--fit", action="store_true",
                    help="fail on a picture reaching past the page's side margins, a text cut by the window's bottom, "
                         "or a page title or subtitle cut by the edge of its scrolled area")
    ap.add_argument("--turn", help="on this page (title key) turn the output to landscape and back; "
                    "needs --sway-socket")
    ap.add_argument("--sway-socket", help="sway's IPC socket, to change its output (--turn)")
    ap.add_argument("--scale", type=int, default=1, help="the output's scale, for the pointer's logical places")
    ap.add_argument("--restart-on", help="on this page (title key) kill the wizard and start it again with the "
                    "same command line: it must come back on that same page")
    ap.add_argument("--release", help="a file holding the install back: removed once the wizard started again "
                    "(--restart-on) is back on its page, so the install goes on only then")
    ap.add_argument("--then-language", action="append", default=[], metavar="CODE",
                    help="once the walk has ended, start the wizard again and walk it once more in this language "
                    "(its catalogue beside --texts), chosen on the language page by its own name; repeatable")
    ap.add_argument("--contrast", action="store_true",
                    help="measure every page's texts and controls against what is behind them on screen "
                    "(with --sway-socket, where the window is)")
    ap.add_argument("--flip-encryption", action="store_true",
                    help="on the account page, turn the encryption switch on and off again after the user name")
    ap.add_argument("--cancel-question", metavar="HOLD",
                    help="on the progress page open the cancel question and answer it to go on, the install held "
                    "while the file HOLD exists (the wizard's TAVIX_TEST_INSTALL_HOLD); HOLD is removed then")
    args, texts, command = parse_walk_arguments(ap)
    args.command = command
    if args.scenario == "configure-real":
        steps = configure_real(args.language, args.user, args.host, args.password, args.encrypt,
                               not args.no_account)
    else:
        steps = INSTALL if args.scenario == "install" else CONFIGURE
    if args.cancel_question:
        steps = [(p, [("cancel-question", args.cancel_question)] if p == "progress.title" else c) for p, c in steps]
    if args.scenario == "configure" and args.by_keyboard:
        # By keys, the manual network's password revealed with its eye.
        steps = with_manual_eye(steps)
    if args.language_code:
        # Chosen by its own name, as a user finds it in the list.
        own_name = [("button-text", texts["_meta.endonym"])]
        steps = [(p, own_name if p is LANGUAGE else c) for p, c in steps]
    check = None
    if args.check_texts:
        with open(os.path.join(os.path.dirname(args.texts), "en.json"), encoding="utf-8") as f:
            check = TextCheck(args.language_code or "en", texts, json.load(f))
    if args.page_shots:
        os.makedirs(args.page_shots, exist_ok=True)

    if args.flip_encryption:
        # On, then off: the switch must still be where the keys left it once
        # what it brings shows above it. The account goes on unencrypted.
        flips = [("switch", "account.encrypt_title"), ("switch", "account.encrypt_title")]
        steps = [(p, c[:1] + flips + c[1:] if p == "account.title" and c and c[0] == ("type", "account.username", USER)
                  else c) for p, c in steps]
    base = steps
    steps = adapt(steps, args)
    passes = [(args.language_code or "en", texts, steps, check)] + [
        (code, t, adapt(in_language(base, t), args), None)
        for code, t in ((c, catalogue(args.texts, c)) for c in args.then_language)]

    def body(wizard, pointer, empty):
        contrast = ContrastCheck(args.scale, args.sway_socket, APP_ID) if args.contrast else None
        for n, (language, t, table, text_check) in enumerate(passes):
            shots = args.shots
            if n > 0:
                wizard = start_again(command, args.shots, empty)
                shots = os.path.join(args.shots, language)
                os.makedirs(shots, exist_ok=True)
                print("the walk again in %s" % language, flush=True)
            if contrast is not None:
                contrast.language = language
            w = Walker(t, shots, pointer, args.by_pointer, text_check, args.page_shots, args.fit,
                       (args.turn, args.sway_socket) if args.turn else None, args.scale, args.by_keyboard,
                       contrast)
            code = walk(wizard, w, table, args, empty)
            if code != 0:
                return code
        if check is not None and check.faults:
            raise Failure("texts cut off, overflowing or untranslated:\n  " + "\n  ".join(check.faults))
        if contrast is not None and contrast.faults:
            raise Failure("too faint against what is behind:\n  " + "\n  ".join(contrast.faults))
        return 0
    return run_session(command, args.shots, body, args.pointer)


if __name__ == "__main__":
    sys.exit(main())
