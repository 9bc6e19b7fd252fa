"""The walks as data: one table of (page, controls) per scenario, in the
vocabulary walker.py describes. A page that gets new controls changes its
row here."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from walker import ENDS, POINTER, Shows  # noqa: E402

# Every language is listed under its own name: the page has no title.
LANGUAGE = Shows("language", ["English", "Español", "Français", "Deutsch"])

# A valid account: the account page moves on only with one. The device
# name is filled in already. Fields are found by their labels.
USER = "walker"
PASSWORD = "walk1234"
ACCOUNT = [("type", "account.username", USER), ("type", "account.password", PASSWORD),
           ("type", "account.password_confirm", PASSWORD), ("button", "common.continue")]

INSTALL = [
    (LANGUAGE, [("button-text", "English")]),
    ("welcome.title", [("button", "welcome.cta")]),
    # The first disk the plan check takes: the machine may list disks too
    # small for its own system (loop devices of other tests). Going on asks
    # for a confirmation first.
    ("disk.title", [("each-row",), ("button", "common.continue"), ("button", "disk.dialog_accept")]),
    ("account.title", ACCOUNT),
    ("progress.title", []),  # the simulated install moves on by itself
    ("finish.install_title", [("button", "finish.install_cta")]),
]

# Both tutorials, after the configure scenario's finish page.
TUTORIALS = [
    ("tutorial_gestures.intro_title", [("button", "tutorial_gestures.intro_cta")]),
    ("tutorial_gestures.step_1_title", [("button", "common.next")]),
    ("tutorial_gestures.step_2_title", [("button", "common.next")]),
    ("tutorial_gestures.step_3_title", [("button", "common.done")]),
    ("tutorial_trovex.intro_title", [("button", "tutorial_trovex.intro_cta")]),
    ("tutorial_trovex.step_1_title", [("button", "common.next")]),
    ("tutorial_trovex.step_2_title", [("button", "common.next")]),
    ("tutorial_trovex.step_3_title", [("button", "common.done")]),
]

CONFIGURE = [
    (LANGUAGE, [("button-text", "English")]),
    ("welcome.title", [("button", "welcome.cta")]),
    ("account.title", ACCOUNT),
    # Back once, with the space bar, and forward again: the fields kept
    # what was typed.
    ("wireless.title", [("button", "common.back", "space")]),
    ("account.title", [("button", "common.continue")]),
    # No network here: Continue waits for one, cellular data goes on.
    ("wireless.title", [("button", "wireless.use_cellular")]),
    ("navigation.title", [("button", "navigation.gestures_title"), ("button", "common.continue")]),
    # A row moves on when pressed with Return (or tapped); space only chooses.
    ("storage.title", [("button", "storage.local", "Return")]),
    ("permissions.title", [("button", "common.continue")]),
    ("security.title", [("button", "security.pin_title"), ("button", "security.cta")]),
    ("finish.title", [("summary",), ("button", "finish.cta")]),
] + TUTORIALS + [
    # In test mode the end of the scenario shows the finish page and stays.
    ("finish.title", None),
]

# The second time on the Wi-Fi page, before going on with cellular data,
# the "add network manually" dialog is opened, a password typed and its eye
# pressed ("manual-eye", which each walk presses its own way).
def with_manual_eye(table):
    out = []
    wireless = 0
    for page, controls in table:
        if page == "wireless.title":
            wireless += 1
            if wireless == 2:
                controls = [("manual-eye",)] + controls
        out.append((page, controls))
    return out


# Outside test mode, on an installed system, with a choice on every page
# that has one: another language, a host name of its own, the buttons
# navigation, the outside account with its form, two permissions switched
# on, the fingerprint with both of its pages. What was entered is checked
# afterwards on the system, so the caller passes the same values.
HOST = "walkbox"


def configure_real(language, user, host, password, encrypt=False, account=True):
    # The account page's one switch asks for the root to be encrypted.
    switch = [("switch", "account.encrypt_title")] if encrypt else []
    # Without the image's user there is no account to ask for.
    account_step = [("account.title", [("type", "account.username", user), ("replace", "account.hostname", host),
                                       ("type", "account.password", password),
                                       ("type", "account.password_confirm", password)] + switch
                     + [("button", "common.continue")])]
    return [
        # The language is tapped, as on a touch screen.
        (LANGUAGE, [("button-text", language, POINTER)]),
        ("welcome.title", [("button", "welcome.cta")]),
    ] + (account_step if account else []) + [
        ("wireless.title", [("button", "wireless.use_cellular")]),
        ("navigation.title", [("button", "navigation.buttons_title"), ("button", "common.continue")]),
        ("storage.title", [("button", "storage.proton", "Return")]),
        ("proton.title", [("type", "proton.full_name", "Ada Walker"), ("type", "proton.email", "ada@example.com"),
                          ("type", "proton.password", "proton-pw1"), ("button", "proton.submit")]),
        ("permissions.title", [("switch", "permissions.location_title"), ("switch", "permissions.camera_title"),
                               ("button", "common.continue")]),
        ("security.title", [("button", "security.fingerprint_title")]),  # the fingerprint moves on by itself
        ("security.fingerprint_register_title", [("button", "common.continue")]),
        ("security.fingerprint_done_title", [("button", "security.fingerprint_finish")]),
        ("finish.title", [("summary",), ("button", "finish.cta")]),
    ] + TUTORIALS + [
        (ENDS, None),
    ]
