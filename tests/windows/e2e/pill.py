"""A text action's pill played as its page plays it (web/src/pill/HeadlessChip.tsx and headlessRun.ts), and a
double press of the action's shortcut in notepad with everything checked that the user would notice afterwards.
Shared by the cases in test_text_action.py and by scripts/double_press_campaign.py.
"""
import subprocess
import time
from dataclasses import dataclass, field

from harness import E2EError, Refused, wait_for

SELECTED = "teh text"
ANSWER = "the text"

# settings.general's sound fields, which the pill hands over with its start; no sound under Wine here.
SIGNALS = {"soundEnabled": False, "soundStyle": "clean", "soundVolume": 60}

# The user's clipboard comes back 2 s after a paste; the wait leaves room for a loaded machine.
RESTORE_WAIT = 10

# What the program answers a chip shortcut while another text action runs, as a notification.
ALREADY_RUNNING = "A text action is already running."

# (the setting's accelerator, the same on the X keyboard, the chip). The fix chip's default, and a Ctrl+Alt
# shortcut on another chip: Wine hands both to the program's hot keys.
ALT_DIGIT = ("Alt+4", "alt+4", "fix")
CTRL_ALT_LETTER = ("Ctrl+Alt+J", "ctrl+alt+j", "improve")

# A user's clipboard of several formats: text beyond ASCII, the HTML that browsers put beside it, and a
# private format whose bytes hold zeros and high bytes. Giving back only the text would show.
USERS_FORMATS = [
    (13, "Keep mine: Grüße ✓\0".encode("utf-16-le")),
    ("HTML Format", b"Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:0000000000\r\n"
                    b"EndFragment:0000000000\r\n<b>mine</b>"),
    ("Ruva e2e private", bytes([0, 1, 2, 0, 0xFF, 0x80, 0x7F, 0])),
]


def register_hotkeys_args(chips, context=None):
    """What web/src/bridge/shortcuts.ts sends for settings with these chip shortcuts ([(chip, accelerator)]) and
    the context shortcut (None: off)."""
    return {
        "captureAccelerator": context,
        "resumeAccelerator": None,
        "blankAccelerator": None,
        "chips": [{"id": chip, "accelerator": accelerator} for chip, accelerator in chips],
        # No screenshot: a chat opened without a selection would otherwise start the screenshot tool.
        "captureScreenshot": False,
        "screenshotMethod": "overlay",
        "fileSelectionMethod": "shell",
        "shortcutMethod": "auto",
        "useSelectedText": True,
        "useExplorerFiles": False,
    }


def start_program(desk, chips, context=None):
    """The program with these shortcuts registered by its main page, and diagnostics on at debug level, as a
    user who turned them on: the records tell how the copies and pastes went."""
    app = desk.start_program()
    app.wait_window(lambda ws: "main" in ws, "the main window")
    app.call("main", "diagnostics_set_enabled", {"enabled": True})
    app.call("main", "diagnostics_set_log_level", {"level": "debug"})
    warnings = app.call("main", "register_hotkeys", {"args": register_hotkeys_args(chips, context)})
    if warnings != {}:
        raise E2EError(f"the shortcuts were not all registered: {warnings}")
    return app


def start_notepad(desk):
    """Wine's notepad, moved clear of the corner where notification balloons show, so screenshots show its text."""
    pad = desk.start_notepad()
    desk.xdotool("windowmove", "--sync", pad.xid, 240, 160)
    pad.focus()
    return pad


def take_capture(app, label):
    """What the window's page does first: take its pending start, then the capture's outcome as soon as it
    is published (web/src/app/chat/captureOutcome.ts)."""
    startup = app.call(label, "take_pending_startup")
    if not startup or startup.get("kind") != "capture":
        raise E2EError(f"{label}: the pending start is {startup!r}, not a capture")
    sequence = startup["sequence"]
    app.listen(label, "capture-outcome-ready")

    def taken():
        outcome = app.call(label, "take_capture_outcome", {"sequence": sequence})
        if outcome is None and not any(e["event"] == "capture-outcome-ready" for e in app.events(label)):
            return None
        return outcome or app.call(label, "take_capture_outcome", {"sequence": sequence})
    return wait_for(taken, f"{label}: the capture outcome", 10)


def finish_pill(app, label, feedback):
    """The pill's closing steps (headlessRun.ts): the feedback, hiding, and the end of the page."""
    app.call(label, "headless_feedback", {"feedback": feedback})
    app.call(label, "headless_feedback", {"feedback": "hide"})
    app.call(label, "headless_complete")
    app.wait_window(lambda ws: label not in ws, f"{label} destroyed after it completed")


def pills(app):
    return {label for label, w in app.windows().items() if "headless=" in w["url"]}


def press_twice(desk, keys, spacing):
    """The user holds the shortcut's modifiers and taps its key twice, `spacing` seconds from press to press,
    then lets go: one xdotool run, so the spacing is not a process start's."""
    modifiers, key = keys.rsplit("+", 1)
    tap = 0.012  # xdotool's own delay between a key's press and release
    desk.xdotool("keydown", modifiers, "key", key, "sleep", f"{max(spacing - tap, 0):.3f}", "key", key,
                 "keyup", modifiers)


def wait_restored(desk, since):
    """After a paste: waits until the clipboard moved past sequence `since` and then stayed still for half a
    second, polling only the sequence number (a poll that opened the clipboard could be what keeps the
    program's restore out); the instant the move was first seen, or None when nothing moved in time."""
    try:
        moved = wait_for(lambda: desk.clipboard_sequence() != since and time.monotonic(),
                         "the clipboard's change after the paste", RESTORE_WAIT, interval=0.005)
    except E2EError:
        return None
    quiet(desk, 0.5)
    return moved


def quiet(desk, seconds, limit=5):
    """Waits until the clipboard's sequence number stays put for `seconds` (a late copy chord shows)."""
    last, since, deadline = desk.clipboard_sequence(), time.monotonic(), time.monotonic() + limit
    while time.monotonic() - since < seconds and time.monotonic() < deadline:
        time.sleep(0.02)
        now = desk.clipboard_sequence()
        if now != last:
            last, since = now, time.monotonic()


def format_changes(before, after):
    """What differs between two clipboard readings, format by format, as short notes."""
    if before == after:
        return []

    def shown(fmt):
        unicode_text = fmt[0] == 13 and fmt[2] is not None
        return repr(fmt[2].decode("utf-16-le", "replace").rstrip("\0") if unicode_text else fmt[2])

    notes = []
    for fmt in before:
        match = next((a for a in after if a[0] == fmt[0]), None)
        if match is None:
            notes.append(f"{fmt[1] or fmt[0]} gone")
        elif match[2] != fmt[2]:
            notes.append(f"{fmt[1] or fmt[0]} holds {shown(match)}")
    notes += [f"{a[1] or a[0]} added" for a in after if all(a[0] != b[0] for b in before)]
    return notes or ["the formats' order changed"]


@dataclass
class PressRun:
    """One double press and what it left: the faults a user would notice and how it went."""
    shortcut: str
    spacing: float
    handed: object = None          # what the pill was handed (None: no pill opened)
    applied: object = None         # apply_text's answer (None: not applied)
    text: str = ""                 # notepad's text at the end
    clipboard: list = field(default_factory=list)  # what differs from the user's clipboard at the end
    clipboard_text: object = None  # the clipboard's Unicode text at the end (None: none)
    # The second press: "already running", "second pill", or "not answered" (dropped by the debounce, or lost).
    second: str = "not answered"
    menu: bool = False             # notepad was left in its menu
    # "double": both presses before the pill opened (spacing from press to press); "during": the second press
    # while the insertion runs (spacing from the hand-over to apply_text).
    pattern: str = "double"

    @property
    def outcome(self):
        return "inserted" if self.text == ANSWER else "unchanged" if self.text == SELECTED else "other"

    def faults(self):
        found = {}
        if self.text not in (SELECTED, ANSWER):
            found["text"] = f"notepad holds {self.text!r}"
        # "copied" means the answer was left on the clipboard in place of the user's, and stays there:
        # only the answer itself is right then, the user's own formats gone with it.
        if self.applied == "copied":
            if self.clipboard_text != ANSWER:
                found["clipboard"] = f"applied 'copied', but the clipboard holds {self.clipboard_text!r}"
        elif self.clipboard:
            found["clipboard"] = "; ".join(self.clipboard)
        if self.handed != {"kind": "text", "text": SELECTED}:
            found["selection"] = "no pill opened" if self.handed is None else f"the pill was handed {self.handed!r}"
        if self.second == "second pill":
            found["second press"] = "it opened a second pill"
        if self.menu:
            found["menu"] = "notepad was left in its menu"
        if self.applied == "inserted" and self.text != ANSWER:
            found["lost"] = "apply_text answered inserted, but notepad never got the answer"
        return found

    def describe(self):
        faults = self.faults()
        return (f"{self.shortcut} {self.pattern} {self.spacing * 1000:.0f} ms: {self.outcome}, second press "
                f"{self.second}"
                + (f", applied {self.applied!r}" if self.applied not in (None, "inserted") else "")
                + ("; FAULTS " + "; ".join(f"{k}: {v}" for k, v in faults.items()) if faults else ""))


def open_pill(desk, app, shortcut):
    """Presses `shortcut` once in notepad; the pill's label once its page holds the selection and has started."""
    accelerator, keys, chip = shortcut
    before = pills(app)
    desk.key(keys)
    label = app.wait_new_chat(before, f"the pill after {accelerator}", f"headless={chip}")
    handed = take_capture(app, label)
    if handed != {"kind": "text", "text": SELECTED}:
        raise E2EError(f"the pill was handed {handed!r}, not the selection {SELECTED!r}")
    app.listen(label, "headless-escape")
    app.call(label, "headless_feedback", {"feedback": "started", "signals": SIGNALS})
    return label


def set_users_clipboard(desk):
    """The clipboard holds USERS_FORMATS; what it reads back then (the system may add formats it derives)."""
    desk.set_clipboard_formats(USERS_FORMATS)
    return desk.clipboard_formats()


def double_press(desk, app, pad, shortcut, spacing, press=press_twice):
    """One double press of `shortcut` (an entry like ALT_DIGIT) with notepad's whole text selected and the user's
    clipboard set; the pill is played to its end as its page plays it. Returns the PressRun."""
    accelerator, keys, chip = shortcut
    run = PressRun(accelerator, spacing)
    before, balloons_before, pills_before = prepare_run(desk, app, pad)
    press(desk, keys, spacing)
    opened = None
    try:
        opened = app.wait_new_chat(pills_before, f"the pill after {accelerator}", f"headless={chip}")
    except E2EError:
        pass
    if opened:
        start_run_pill(app, opened, run)
        if run.handed == {"kind": "text", "text": SELECTED}:
            try:
                run.applied = app.call(opened, "apply_text", {"text": ANSWER})
            except Refused as refusal:
                run.applied = refusal.text
    return finish_run(desk, app, pad, run, opened, before, balloons_before, pills_before)


def press_during(desk, app, pad, shortcut, delay):
    """The shortcut pressed once, and again, whole, `delay` seconds after the pill handed its answer to
    apply_text: while the insertion runs. Checked and returned as double_press does."""
    accelerator, keys, chip = shortcut
    run = PressRun(accelerator, delay, pattern="during")
    before, balloons_before, pills_before = prepare_run(desk, app, pad)
    desk.key(keys)
    opened = app.wait_new_chat(pills_before, f"the pill after {accelerator}", f"headless={chip}")
    start_run_pill(app, opened, run)
    if run.handed == {"kind": "text", "text": SELECTED}:
        # One xdotool run that waits on its own, started just before the hand-over: the press does not wait
        # for a process to start after it.
        presser = subprocess.Popen(["xdotool", "sleep", f"{delay:.3f}", "key", keys], env=desk.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        applying = app.call_async(opened, "apply_text", {"text": ANSWER})
        try:
            run.applied = app.finish(applying)
        except Refused as refusal:
            run.applied = refusal.text
        presser.wait(timeout=30)
    return finish_run(desk, app, pad, run, opened, before, balloons_before, pills_before)


def prepare_run(desk, app, pad):
    """Notepad's whole text selected, the user's clipboard set; what the run's checks compare with."""
    pad.set_text(SELECTED)
    pad.focus()
    before = set_users_clipboard(desk)
    return before, set(desk.balloons()), pills(app)


def start_run_pill(app, opened, run):
    run.handed = take_capture(app, opened)
    app.listen(opened, "headless-escape")
    app.call(opened, "headless_feedback", {"feedback": "started", "signals": SIGNALS})


def finish_run(desk, app, pad, run, opened, before, balloons_before, pills_before):
    """Waits for what the run's paste leaves (or for a quiet clipboard), plays the pill to its end and fills in
    what notepad, the clipboard and the balloons show."""
    if opened:
        if run.handed == {"kind": "text", "text": SELECTED}:
            pasted = desk.clipboard_sequence()
            if run.applied == "inserted":
                try:
                    pad.wait_text(ANSWER, timeout=3)
                except E2EError:
                    pass  # judged below by what notepad holds
                wait_restored(desk, pasted)
            else:
                quiet(desk, 2.5)  # nothing is given back after "copied"; a late copy would still show
        else:
            quiet(desk, 0.5)
        finish_pill(app, opened, "inserted" if run.applied == "inserted" else "failed")
    else:
        quiet(desk, 0.5)

    run.text = pad.text()
    after = desk.clipboard_formats()
    run.clipboard = format_changes(before, after)
    run.clipboard_text = next((data.decode("utf-16-le", "replace").rstrip("\0") for fmt, _, data in after
                               if fmt == 13 and data is not None), None)
    run.menu = desk.foreground_in_menu()
    if run.menu:
        desk.key("Escape")  # the next run starts with notepad out of its menu
    extra = pills(app) - pills_before - {opened}
    for label in extra:
        finish_pill(app, label, "cancelled")  # so the next run is not refused as "already running"
    if extra:
        run.second = "second pill"
    elif any(text == ALREADY_RUNNING for window, text in desk.balloons().items() if window not in balloons_before):
        run.second = "already running"
    return run
