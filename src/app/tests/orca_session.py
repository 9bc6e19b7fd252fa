"""A real screen reader beside the wizard: Orca speaking through a private
speech-dispatcher with the espeak-ng voice, on sway's Xwayland display,
with what it says read back from its debug log.

It runs inside the walk's private session bus (dbus-run-session), where the
AT-SPI bus and registry are the walk's own. Orca, speech-dispatcher and
their settings live in a directory of the caller's; nothing of the machine's
user settings is read or written.

    with OrcaSession(work_dir, sway_pid) as orca:
        mark = orca.speech.mark()
        ... a key ...
        orca.speech.wait_for(lambda said: "Continue push button." in said, mark, 10)

Orca's debug file is a terminal (the far side of a pseudo-terminal this
module reads): Orca writes it line by line then, where a plain file would
hold its lines in a buffer until it filled.
"""
import os
import pty
import re
import shutil
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "zem", "tests", "a11y"))
from atspi_support import Failure, skip, wait_for  # noqa: E402

# The programs the walk needs besides the wizard's.
TOOLS = ("orca", "speech-dispatcher", "Xwayland", "xhost", "unshare")
ESPEAK_MODULE = "sd_espeak-ng"
MODULE_DIRS = ("/usr/lib/x86_64-linux-gnu/speech-dispatcher-modules", "/usr/lib/aarch64-linux-gnu/speech-dispatcher-modules",
               "/usr/lib/speech-dispatcher-modules")


def missing():
    """Why Orca cannot speak here (a program or the espeak-ng module missing),
    else None."""
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return "%s is missing" % tool
    if module_dir() is None:
        return "speech-dispatcher's espeak-ng module is missing"
    return None


def module_dir():
    for d in MODULE_DIRS:
        if os.access(os.path.join(d, ESPEAK_MODULE), os.X_OK):
            return d
    return None


def x_display(sway_pid, timeout=20):
    """The X display sway's Xwayland serves: the display whose lock file
    names sway's process (Xwayland starts on the first client; the sockets
    and their lock are sway's from its start)."""
    found = []

    def look():
        for name in os.listdir("/tmp"):
            m = re.fullmatch(r"\.X(\d+)-lock", name)
            if not m:
                continue
            try:
                with open(os.path.join("/tmp", name)) as f:
                    if int(f.read().strip(" \n\0") or 0) == sway_pid:
                        found.append(":" + m.group(1))
                        return True
            except (OSError, ValueError):
                continue
        return False
    if not wait_for(look, timeout):
        raise Failure("sway (pid %d) serves no X display: is Xwayland installed?" % sway_pid)
    return found[0]


def admit(display):
    """Lets this process's user onto `display`. sway runs as nobody, and its
    Xwayland lets only nobody's clients in until told otherwise; xhost, run
    as nobody, tells it."""
    import pwd
    me = pwd.getpwuid(os.getuid()).pw_name
    r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "xhost",
                        "+si:localuser:" + me], env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                                     "DISPLAY": display}, capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("xhost on %s: %s" % (display, (r.stdout + r.stderr).strip()))


class SpeechLog:
    """What Orca said, read from its debug log as it is written: the
    utterances in order (`said`), each with the voice Orca gave it, the
    languages Orca's speech generator was asked for to speak a text in
    (`languages`), the objects whose gaining the focus Orca is done
    with (`focus`, each a role and a name), and the lines Orca put on the
    braille display (`braille`), whether or not one is connected.
    The whole log is kept in `path` for a reader after the walk."""

    # The utterance in quotes, then the voice: another than the default one
    # by its name, and its settings (a dictionary; a key's echo has a space
    # before it).
    SPEECH = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '(.*)'((?: voice=\w+)? ?(?:\{.*\})?)$")
    # An utterance holding a line break runs on over the lines after it,
    # indented, until one ends it as a one-line utterance ends.
    SPEECH_START = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '(.*)$")
    SPEECH_END = re.compile(r"^(.*)'((?: voice=\w+)? ?(?:\{.*\})?)$")
    LANGUAGE = re.compile(r"voice requested with language='([^']*)', dialect='([^']*)'")
    # When Orca said it: the time of day that begins the line.
    SPEECH_TIME = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: ")
    BRAILLE = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - BRAILLE LINE:  '(.*)'$")
    # An event Orca takes in is logged with its object on the next line, and
    # once Orca is done with it (has said what it says of it) with a line
    # of its own.
    FOCUS = re.compile(r" - OBJECT EVENT: object:state-changed:focused \(1, ")
    OBJECT = re.compile(r"^\s+app\.name='.*' name='(.*)' role='([^']*)'$")
    FOCUS_DONE = re.compile(r"^\^+ PROCESS OBJECT EVENT object:state-changed:focused \^+$")
    # A key Orca got from the registry: its press, then its name lines later.
    KEY_PRESS = re.compile(r"^KEYBOARD_EVENT:\s+type=ATSPI_KEY_PRESSED_EVENT")
    KEY_NAME = re.compile(r"^\s+keyval_name=\((.*)\)$")

    def __init__(self, master, path):
        self.master = master
        self.path = path
        self.lock = threading.Lock()
        self.said = []  # (text, the rest of the line: the voice)
        self.said_at = []  # when each was said, in seconds of the day
        self.speaking_at = 0.0
        self.speaking = None  # the lines so far of an utterance that runs on
        self.languages = []  # (utterance index it came before, language, dialect)
        self.focus = []  # (role, name)
        self.focus_next = False  # the line before began a focus event
        self.focusing = None  # (role, name) of the focus event Orca is on
        self.keys = []  # the names of the keys pressed, as Orca got them
        self.braille = []  # the braille lines, in order
        self.key_press = False  # a key press began and its name is to come
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        rest = b""
        with open(self.path, "wb") as out:
            while True:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:  # the far side closed: Orca ended
                    break
                if not chunk:
                    break
                out.write(chunk)
                out.flush()
                rest += chunk
                *lines, rest = rest.split(b"\n")
                for raw in lines:
                    self.take(raw.decode("utf-8", "replace").rstrip("\r"))

    def take(self, line):
        with self.lock:
            if self.speaking is not None:
                self.speaking.append(line.strip())
                m = self.SPEECH_END.match(" ".join(self.speaking))
                if m:
                    self.said.append((m.group(1), m.group(2).strip()))
                    self.said_at.append(self.speaking_at)
                    self.speaking = None
                elif len(self.speaking) > 50:  # no end came: not an utterance
                    self.speaking = None
                return
            t = self.SPEECH_TIME.match(line)
            at = t and int(t.group(1)) * 3600 + int(t.group(2)) * 60 + float(t.group(3))
            m = self.SPEECH.match(line)
            if m:
                self.said.append((m.group(1), m.group(2).strip()))
                self.said_at.append(at)
                return
            m = self.SPEECH_START.match(line)
            if m:
                self.speaking = [m.group(1)]
                self.speaking_at = at
                return
            m = self.BRAILLE.match(line)
            if m:
                self.braille.append(m.group(1))
                return
            m = self.LANGUAGE.search(line)
            # "None": a voice asked for Orca's own words (a role, a state),
            # not for a text; a text without a language asks for ''.
            if m and m.group(1) != "None":
                self.languages.append((len(self.said), m.group(1), m.group(2)))
                return
            if self.focus_next:
                self.focus_next = False
                m = self.OBJECT.match(line)
                self.focusing = m and (m.group(2), m.group(1))
                return
            if self.KEY_PRESS.match(line):
                self.key_press = True
                return
            m = self.key_press and self.KEY_NAME.match(line)
            if m:
                self.keys.append(m.group(1))
                self.key_press = False
                return
            if self.focusing and self.FOCUS_DONE.match(line):
                self.focus.append(self.focusing)
                self.focusing = None
                return
            self.focus_next = bool(self.FOCUS.search(line))

    def mark(self):
        """Where the speech stands now: what is said from here on is `since`."""
        with self.lock:
            return (len(self.said), len(self.languages), len(self.focus), len(self.keys), len(self.braille))

    def since(self, mark):
        with self.lock:
            return [t for t, _ in self.said[mark[0]:]]

    def timed_since(self, mark):
        """What was said since `mark`, each with when (seconds of the day)."""
        with self.lock:
            return [(at, t) for at, (t, _) in zip(self.said_at[mark[0]:], self.said[mark[0]:])]

    def languages_since(self, mark):
        with self.lock:
            return [(lang, dialect) for _, lang, dialect in self.languages[mark[1]:]]

    def keys_since(self, mark):
        with self.lock:
            return list(self.keys[mark[3]:])

    def braille_since(self, mark):
        with self.lock:
            return list(self.braille[mark[4]:])

    def focused_since(self, mark):
        with self.lock:
            return list(self.focus[mark[2]:])

    def wait_for(self, pred, mark, timeout):
        """Waits until `pred(what was said since mark)` holds, running the bus
        meanwhile; whether it did."""
        return wait_for(lambda: pred(self.since(mark)), timeout)


# What Orca says before presenting a window that has dialogs it finds not
# active ("1 unfocused dialog"), in the languages the walks run in.
UNFOCUSED = re.compile(r"unfocused dialog|ohne Fokus", re.IGNORECASE)


def counted_unfocused(speech, since):
    """What Orca said since `since` that counted a dialog of the wizard as
    one without the focus: a dialog the wizard opens is read as the
    window's own, not counted first as another."""
    return [u for u in speech.since(since) if UNFOCUSED.search(u)]


def settled(speech, since, quiet=3.0, longest=30.0):
    """Until Orca said nothing new for `quiet` seconds (at most `longest`)."""
    start = time.monotonic()
    last, at = len(speech.since(since)), time.monotonic()
    while time.monotonic() - start < longest:
        wait_for(lambda: len(speech.since(since)) != last, 0.5)
        now = len(speech.since(since))
        if now != last:
            last, at = now, time.monotonic()
        elif time.monotonic() - at >= quiet:
            return


class OrcaSession:
    """speech-dispatcher and Orca, started in `work_dir`, for the sway whose
    process is `sway_pid`. Orca runs in a process namespace of its own: it
    refuses to start beside another Orca of the same user, and walks run
    side by side."""

    def __init__(self, work_dir, sway_pid, language=None):
        why = missing()
        if why:
            skip(why)
        self.dir = work_dir
        self.sway_pid = sway_pid
        self.language = language
        self.procs = []
        self.speech = None
        self.slave = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        display = x_display(self.sway_pid)
        admit(display)
        home = os.path.join(self.dir, "orca-home")
        for sub in ("config", "data", "cache", "speechd/modules"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        socket = os.path.join(home, "speechd.sock")
        self.start_speech_dispatcher(os.path.join(home, "speechd"), socket)

        env = dict(os.environ)
        env.update({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "DISPLAY": display, "GDK_BACKEND": "x11", "SPEECHD_ADDRESS": "unix_socket:" + socket,
            "NO_AT_BRIDGE": "1",  # Orca's own windows stay off the bus it reads
        })
        env.pop("WAYLAND_DISPLAY", None)
        if self.language:
            env["LANG"] = env["LC_ALL"] = self.language
        master, slave = pty.openpty()
        tty.setraw(slave)  # lines as written, no carriage returns added
        self.speech = SpeechLog(master, os.path.join(self.dir, "orca-debug.log"))
        log = open(os.path.join(self.dir, "orca.out"), "wb")
        orca = subprocess.Popen(["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "orca",
                                 "--debug-file", os.ttyname(slave)], env=env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
        # The near side stays open while Orca runs: a terminal no one holds
        # open reads as ended.
        self.slave = slave
        self.procs.append(orca)
        # Orca says it is on once its speech and its registry are up.
        if not wait_for(lambda: orca.poll() is None and any(
                "Screen reader on" in t for t in self.speech.since((0, 0, 0, 0))), 60):
            raise Failure("Orca did not start speaking (status %r): %s" % (orca.poll(), self.tail()))

    def start_speech_dispatcher(self, conf, socket):
        # One output module, espeak-ng, speaking into ALSA's null device:
        # the voice is made, and goes nowhere. Without a sound output that
        # takes it the module stalls, and so, waiting on it, does Orca.
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write('AddModule "espeak-ng" "%s" "espeak-ng.conf"\n' % ESPEAK_MODULE)
            f.write('DefaultModule espeak-ng\n')
            f.write('AudioOutputMethod "alsa"\n')
            f.write('AudioALSADevice "null"\n')
            f.write('LogLevel 3\n')
            f.write('LogDir "%s"\n' % conf)
            if self.language:
                f.write('DefaultLanguage "%s"\n' % self.language.split(".")[0].split("_")[0])
        open(os.path.join(conf, "modules", "espeak-ng.conf"), "w").close()
        log = open(os.path.join(conf, "speech-dispatcher.out"), "wb")
        sd = subprocess.Popen(["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", conf,
                               "--module-dir", module_dir(), "--communication-method", "unix_socket",
                               "--socket-path", socket, "--pid-file", os.path.join(conf, "pid")],
                              stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        self.procs.append(sd)
        if not wait_for(lambda: sd.poll() is not None or os.path.exists(socket), 20) or sd.poll() is not None:
            raise Failure("speech-dispatcher did not start (status %r)" % sd.poll())

    def tail(self):
        """The end of what Orca wrote outside its debug log."""
        try:
            with open(os.path.join(self.dir, "orca.out"), errors="replace") as f:
                out = f.read()[-2000:]
        except OSError:
            out = ""
        return out

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None
        if self.speech is not None:
            self.speech.thread.join(timeout=5)
