"""Files selected in Explorer under Wine, as far as Wine's shell answers: what the capture flow makes of the
context shortcut pressed over Wine's own Explorer, and over a window of the real Explorer's class while
Wine's shell views and its PowerShell answer nothing.

What Wine answers (Wine 8.0, checked by the cases below):
- Wine's Explorer window is of class "ExplorerWClass", not the real Explorer's "CabinetWClass", so the
  program takes it for an ordinary application: it asks no shell view and copies the selection with Ctrl+C,
  to which Wine's folder view puts nothing on the clipboard.
- CoCreateInstance(CLSID_ShellWindows) succeeds (served by Wine's desktop process, ~100 ms a call), but
  IShellWindows::get_Count answers E_NOTIMPL, so no folder view can be found.
- Wine's powershell.exe is a stub that prints nothing and ends.
In every case the user sees the chat window with nothing attached (the screenshot step is off here), within
the flow's limits: the shell worker's 150 ms, PowerShell's 1.2 s, and the clipboard probe's poll.

The test plays the chat page as web/src/app/chat does (pending start, capture outcome).
"""
import re
import subprocess
import time
from pathlib import Path

from harness import E2EError, wait_for

CONTEXT = ("Ctrl+Alt+K", "ctrl+alt+k")  # (the setting's accelerator, the same on the X keyboard)
FOLDER = "e2e-files"
FILES = ("alpha.txt", "beta.txt")
E_NOTIMPL = 0x80004001
STAND_IN = "CabinetWClass"
USERS_CLIPBOARD = "KEEP"
# How long a shortcut may take from the key to the outcome: the flow's own limits are below a second and a
# half; the rest is room for the hops under load, far short of anything that would count as hanging.
OUTCOME_LIMIT = 5


def hotkeys(file_selection_method):
    """register_hotkeys as web/src/bridge/shortcuts.ts sends it: selected text and Explorer files on, the
    screenshot step off, so that the outcome tells only what the files' search found."""
    return {"captureAccelerator": CONTEXT[0], "resumeAccelerator": None, "blankAccelerator": None, "chips": [],
            "captureScreenshot": False, "screenshotMethod": "overlay", "fileSelectionMethod": file_selection_method,
            "shortcutMethod": "auto", "useSelectedText": True, "useExplorerFiles": True}


def start_program(desk, file_selection_method):
    app = desk.start_program()
    app.wait_window(lambda ws: "main" in ws, "the main window")
    # As a user who turned diagnostics on: the records tell which way the flow went.
    app.call("main", "diagnostics_set_enabled", {"enabled": True})
    app.call("main", "diagnostics_set_log_level", {"level": "debug"})
    register(app, file_selection_method)
    return app


def register(app, file_selection_method):
    warnings = app.call("main", "register_hotkeys", {"args": hotkeys(file_selection_method)})
    if warnings != {}:
        raise E2EError(f"the shortcut was not registered: {warnings}")


# The program drops a firing of a shortcut that comes within 300 ms of its previous one, as a user's double
# press; the cases' presses are meant as separate ones.
DEBOUNCE = 0.3


def press_shortcut(desk, app, after=None):
    """Presses the context shortcut; the capture window's outcome, the seconds it took from the key, the
    diagnostics records written meanwhile, and the moment by which the program had taken this press (for the
    next press: `after`)."""
    if after is not None:
        time.sleep(max(0.0, after + DEBOUNCE + 0.05 - time.monotonic()))
    before, records = set(app.windows()), len(desk.diagnostics())
    pressed = time.monotonic()
    desk.key(CONTEXT[1])
    label = app.wait_new_chat(before, "the capture window after the shortcut", "capture=1")
    # The window opens once the press passed the debounce, so the program's record of it is older than this.
    taken = time.monotonic()
    startup = app.call(label, "take_pending_startup")
    if not startup or startup.get("kind") != "capture":
        raise E2EError(f"{label}: the pending start is {startup!r}, not a capture")
    outcome = wait_for(lambda: app.call(label, "take_capture_outcome", {"sequence": startup["sequence"]}),
                       "the capture outcome", OUTCOME_LIMIT)
    took = time.monotonic() - pressed
    # The page shows its window for this outcome; the window must answer.
    app.call(label, "show_chat_window")
    app.wait_window(lambda ws: ws[label]["visible"], f"{label} visible")
    # The records are written by a thread of their own: the one of the probe that ran is awaited.
    wait_for(lambda: len(selection_records(desk, records)) >= 1, "the selection's diagnostics record", 10)
    return outcome, took, selection_records(desk, records), taken


def selection_records(desk, since):
    return [r["message"] for r in desk.diagnostics()[since:] if r.get("module") == "selection"]


def bring_to_front(desk, xid, window_class):
    """A click into the window, as a user brings it to the front; Wine makes it the foreground window."""
    def clicked():
        desk.xdotool("mousemove", "--window", xid, 60, 60, "click", 1)
        return desk.foreground_class() == window_class
    wait_for(clicked, f"the {window_class} window in front", 10, interval=0.2)


def x_window(desk, title, timeout=60):
    """The visible X window named `title` (letters, digits, spaces and dashes), once there is one."""
    def found():
        # xdotool ends with 1 while nothing matches yet.
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=desk.env,
                                 capture_output=True, text=True, timeout=30).stdout.split()
        return windows[0] if windows else None
    return wait_for(found, f"the X window {title!r}", timeout)


def test_files_selected_in_wines_explorer(desk):
    """Two files selected with X clicks in Wine's own Explorer, then the shortcut: Wine's Explorer is no
    Explorer to the program, and Ctrl+C in its folder view copies nothing, so no files arrive."""
    folder = Path(desk.env["WINEPREFIX"]) / "drive_c" / FOLDER
    folder.mkdir(exist_ok=True)
    for name in FILES:
        (folder / name).write_text(name)
    explorer = subprocess.Popen(["wine", "explorer", f"C:\\{FOLDER}"], env=desk.env, stdout=desk.wine_log,
                                stderr=desk.wine_log)
    try:
        xid = x_window(desk, FOLDER)
        wait_for(lambda: desk.foreground_class() == "ExplorerWClass", "Wine's Explorer in front", 10)
        app = start_program(desk, "shell")
        # The first file, then the second with Shift+Down; the list's first row lies this far into the window.
        x, y = (int(v) for v in re.search(r"Position: (\d+),(\d+)", desk.xdotool("getwindowgeometry", xid)).groups())
        # (No --sync: with the pointer already there, as in a repeated run, it waits for a move that never comes.)
        desk.xdotool("mousemove", x + 196, y + 89, "click", 1)
        desk.key("shift+Down")
        wait_for(lambda: desk.foreground_class() == "ExplorerWClass", "Wine's Explorer in front", 10)
        desk.shot("two files selected in Wine's Explorer")
        desk.set_clipboard(USERS_CLIPBOARD)

        outcome, took, records, _ = press_shortcut(desk, app)
        desk.shot("after the shortcut")
        if outcome != {"kind": "reveal"}:
            raise E2EError(f"the chat window was handed {outcome!r}, not a plain reveal")
        # No shell view was asked; the clipboard probe's Ctrl+C left the clipboard as it was ("changed=false"),
        # and the user's clipboard is still there afterwards.
        if len(records) != 1 or not re.fullmatch(r"selection poll=\d+ms sends=\d+ changed=false status=none", records[0]):
            raise E2EError(f"the selection records are {records}, not one clipboard probe that found nothing")
        wait_for(lambda: desk.clipboard() == USERS_CLIPBOARD, "the user's clipboard given back", 5)
        return {"shortcut to outcome": took, "probe": records[0]}
    finally:
        # Closed as its close button does: a killed Explorer leaves Wine unable to open the next one.
        try:
            desk.probe("close ExplorerWClass")
            explorer.wait(10)
        except (E2EError, subprocess.TimeoutExpired):
            explorer.kill()
            explorer.wait(30)


def test_shell_views_and_powershell_answer_nothing(desk):
    """A window of the real Explorer's class in front (a stand-in: Wine has none), the shortcut once per
    file-selection method. The shell's method finds no view and falls back to nothing; the PowerShell
    method gets no answer from Wine's stub and falls back to the clipboard probe."""
    shell = desk.probe("shell-windows")
    if shell["create"] != 0 or shell["count"] != E_NOTIMPL:
        raise E2EError(f"Wine's ShellWindows answered {shell}: creation S_OK and get_Count E_NOTIMPL were expected; "
                       "update this test and the notes above to what Wine answers now")
    desk.probe(f"window {STAND_IN}")
    try:
        bring_to_front(desk, x_window(desk, f"e2e {STAND_IN}"), STAND_IN)
        app = start_program(desk, "shell")
        desk.shot("a window of Explorer's class in front")
        notes = {"ShellWindows creation": f"{shell['createMs']} ms, get_Count 0x{shell['count']:08X}"}
        # (method, the records the flow must leave): the shell's worker ends at its 150 ms budget either way
        # (get_Count's E_NOTIMPL, or the creation's ~100 ms under Wine running past the budget), with no
        # fallback; the PowerShell method leaves no record of its own and hands over to the clipboard probe.
        taken = None
        for method, expected in (("shell", r"shell selection took=(\d+)ms status=(com_failed|timeout)"),
                                 ("clipboard", r"selection poll=\d+ms sends=\d+ changed=false status=none")):
            register(app, method)
            outcome, took, records, taken = press_shortcut(desk, app, after=taken)
            desk.shot(f"after the shortcut, {method} method")
            if outcome != {"kind": "reveal"}:
                raise E2EError(f"{method}: the chat window was handed {outcome!r}, not a plain reveal")
            if len(records) != 1 or not (match := re.fullmatch(expected, records[0])):
                raise E2EError(f"{method}: the selection records are {records}")
            if method == "shell" and int(match.group(1)) > 250:
                raise E2EError(f"the shell worker was waited for {match.group(1)} ms, not its 150 ms")
            notes[f"{method} method"] = f"{records[0]}; shortcut to outcome {took * 1000:.0f} ms"
        return notes
    finally:
        desk.probe(f"close {STAND_IN}")
