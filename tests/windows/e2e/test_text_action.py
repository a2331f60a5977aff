"""Text actions end to end under Wine: Wine's notepad holds a selected text, the program's shortcut is
pressed on the X keyboard, the selection is copied out of notepad, and the answer the test gives as
the page is pasted back into notepad, with the user's clipboard given back afterwards.

The pages are played by the test through the driver channel, calling what the real pages call
(web/src/pill/HeadlessChip.tsx and headlessRun.ts for the pill, web/src/app/chat for a chat window).
Each case gets a fresh program and a fresh notepad; `desk` is the run's harness.Desktop.
"""
import time

from harness import E2EError, Refused, wait_for

SELECTED = "teh text"
ANSWER = "the text"
USERS_CLIPBOARD = "KEEP"

# Ctrl+Alt and a letter: Wine hands it to the program's hot key, and the Alt release that follows
# does not open notepad's menu (Ctrl was held with it).
FIX_CHIP = ("Ctrl+Alt+J", "ctrl+alt+j")  # (the setting's accelerator, the same on the X keyboard)
CONTEXT = ("Ctrl+Alt+K", "ctrl+alt+k")

# settings.general's sound fields, which the pill hands over with its start; no sound under Wine here.
SIGNALS = {"soundEnabled": False, "soundStyle": "clean", "soundVolume": 60}

# The user's clipboard comes back 2 s after a paste; the wait leaves room for a loaded machine.
RESTORE_WAIT = 10


def register_hotkeys_args():
    """What web/src/bridge/shortcuts.ts sends for settings with the fix chip and the context shortcut on."""
    return {
        "captureAccelerator": CONTEXT[0],
        "resumeAccelerator": None,
        "blankAccelerator": None,
        "chips": [{"id": "fix", "accelerator": FIX_CHIP[0]}],
        # No screenshot: a chat opened without a selection would otherwise start the screenshot tool.
        "captureScreenshot": False,
        "screenshotMethod": "overlay",
        "fileSelectionMethod": "shell",
        "shortcutMethod": "auto",
        "useSelectedText": True,
        "useExplorerFiles": False,
    }


def prepare(desk):
    """Notepad holds SELECTED, all of it selected and in front; the clipboard holds USERS_CLIPBOARD; the
    program runs with the shortcuts registered by its main page."""
    pad = desk.start_notepad()
    desk.type(SELECTED)
    desk.key("ctrl+a")
    wait_for(lambda: pad.text() == SELECTED and pad.selection() == (0, len(SELECTED)),
             f"notepad holding {SELECTED!r}, all selected", 10)
    desk.set_clipboard(USERS_CLIPBOARD)
    app = desk.start_program()
    app.wait_window(lambda ws: "main" in ws, "the main window")
    # As a user who turned diagnostics on: the program's records tell how the copy and the paste went.
    app.call("main", "diagnostics_set_enabled", {"enabled": True})
    app.call("main", "diagnostics_set_log_level", {"level": "debug"})
    warnings = app.call("main", "register_hotkeys", {"args": register_hotkeys_args()})
    if warnings != {}:
        raise E2EError(f"the shortcuts were not all registered: {warnings}")
    pad.focus()
    desk.shot("notepad with the selection, program ready")
    return pad, app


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


def start_pill(desk, app, pad, hold_modifiers=False):
    """Presses the fix chip's shortcut in notepad; the pill's label once its page holds the selection, the
    instant the shortcut was pressed and the instant the page had the selection. With `hold_modifiers`,
    Ctrl and Alt stay down until the selection was copied, as when a user lets go of the letter first."""
    before = set(app.windows())
    modifiers, letter = FIX_CHIP[1].rsplit("+", 1)
    pressed = time.monotonic()
    if hold_modifiers:
        desk.xdotool("keydown", modifiers)
        desk.xdotool("key", letter)
    else:
        desk.key(FIX_CHIP[1])
    try:
        label = app.wait_new_chat(before, "the pill window after the shortcut", "headless=fix")
        outcome = take_capture(app, label)
        captured = time.monotonic()
    finally:
        if hold_modifiers:
            desk.xdotool("keyup", modifiers)
    if outcome != {"kind": "text", "text": SELECTED}:
        raise E2EError(f"the pill was handed {outcome!r}, not the selection {SELECTED!r}")
    app.listen(label, "headless-escape")
    app.call(label, "headless_feedback", {"feedback": "started", "signals": SIGNALS})
    desk.shot("pill holds the selection")
    # Copying the selection must not cost the user their clipboard, nor change notepad.
    wait_for(lambda: desk.clipboard() == USERS_CLIPBOARD, "the clipboard given back after the copy", 5)
    if pad.text() != SELECTED:
        raise E2EError(f"notepad changed while its selection was read: {pad.text()!r}")
    return label, pressed, captured


def refused_with(app, label, text):
    """apply_text from `label` must be refused with exactly `text`."""
    try:
        answer = app.call(label, "apply_text", {"text": ANSWER})
    except Refused as refusal:
        answer = refusal
    if not isinstance(answer, Refused) or answer.text != text:
        raise E2EError(f"apply_text from {label} answered {answer!r}, not the refusal {text!r}")


def finish_pill(app, label, feedback):
    """The pill's closing steps (headlessRun.ts): the feedback, hiding, and the end of the page."""
    app.call(label, "headless_feedback", {"feedback": feedback})
    app.call(label, "headless_feedback", {"feedback": "hide"})
    app.call(label, "headless_complete")
    app.wait_window(lambda ws: label not in ws, f"{label} destroyed after it completed")


def wait_restored(desk, pad, pasted_sequence):
    """Waits for the user's clipboard to come back after a paste; the instant it was first seen. Only the
    sequence number is polled until then: a poll that opened the clipboard could be what keeps the
    program's restore from opening it. The pasted text must stay in notepad meanwhile."""
    text, restored = desk.wait_clipboard_change(pasted_sequence, "the clipboard's change after the paste",
                                                RESTORE_WAIT)
    if text != USERS_CLIPBOARD:
        raise E2EError(f"the clipboard holds {text!r} after the paste, not the user's {USERS_CLIPBOARD!r}")
    if pad.text() != ANSWER:
        raise E2EError(f"notepad no longer holds the answer after the restore: {pad.text()!r}")
    return restored


def pill_answer_replaces_the_selection(desk, hold_modifiers):
    pad, app = prepare(desk)
    label, pressed, captured = start_pill(desk, app, pad, hold_modifiers)

    applying_at = time.monotonic()
    applying = app.call_async(label, "apply_text", {"text": ANSWER})
    pasted = pad.wait_text(ANSWER)
    result, applied = app.finish_timed(applying)
    pasted_sequence = desk.clipboard_sequence()
    desk.shot("answer pasted into notepad")
    if result != "inserted":
        raise E2EError(f"apply_text answered {result!r}, not 'inserted'")
    restored = wait_restored(desk, pad, pasted_sequence)
    desk.shot("clipboard given back")
    finish_pill(app, label, "inserted")
    # Three copies: the capture, and the insertion's two looks at the selection before it pastes.
    return {"shortcut to answer pasted": pasted - pressed, "answer applied to clipboard restored": restored - applied,
            "shortcut to selection in the pill": captured - pressed, "apply_text to answer pasted": pasted - applying_at,
            **how_it_went(desk, copies=3)}


def test_pill_answer_replaces_the_selection(desk):
    """The fix chip's shortcut in notepad; the pill's answer replaces the selection there, and the user's
    clipboard comes back."""
    return pill_answer_replaces_the_selection(desk, hold_modifiers=False)


def test_pill_copies_while_the_user_still_holds_ctrl_alt(desk):
    """The copy goes out while the user still holds Ctrl and Alt: the program lifts Alt and lets the user's
    Ctrl make the Ctrl+C. Letting go of them afterwards must not leave notepad in its menu, or the paste
    would not land."""
    return pill_answer_replaces_the_selection(desk, hold_modifiers=True)


def test_chat_window_insert_goes_to_notepad(desk):
    """The context shortcut opens a chat window with notepad's selection; its Insert replaces the selection
    in notepad, the last application the user worked in."""
    pad, app = prepare(desk)
    before = set(app.windows())
    desk.key(CONTEXT[1])
    label = app.wait_new_chat(before, "the chat window after the context shortcut", "capture=1")
    outcome = take_capture(app, label)
    if outcome != {"kind": "text", "text": SELECTED}:
        raise E2EError(f"the chat window was handed {outcome!r}, not the selection {SELECTED!r}")
    app.call(label, "show_chat_window")
    app.wait_window(lambda ws: ws[label]["visible"], f"{label} visible")
    wait_for(lambda: desk.clipboard() == USERS_CLIPBOARD, "the clipboard given back after the copy", 5)
    desk.shot("chat window open with the selection")

    applying = time.monotonic()
    result, applied = app.finish_timed(app.call_async(label, "apply_text", {"text": ANSWER, "html": None}))
    if result != "inserted":
        raise E2EError(f"the chat window's Insert answered {result!r}, not 'inserted'")
    pasted = pad.wait_text(ANSWER)
    pasted_sequence = desk.clipboard_sequence()
    desk.shot("chat answer inserted into notepad")
    restored = wait_restored(desk, pad, pasted_sequence)
    desk.shot("clipboard given back")
    # Two copies: the chat's capture, and the insertion's look at the selection before it pastes.
    return {"insert to answer pasted": pasted - applying, "answer applied to clipboard restored": restored - applied,
            **how_it_went(desk, copies=2)}


def test_escape_in_notepad_cancels_the_running_pill(desk):
    """Escape pressed in notepad while the pill works reaches the program's keyboard hook, which tells the
    pill ("headless-escape"); the cancelled action inserts nothing and the user's clipboard stays."""
    pad, app = prepare(desk)
    label, _, _ = start_pill(desk, app, pad)
    pressed = time.monotonic()
    desk.key("Escape")
    app.wait_event(label, "headless-escape", "the pill told of Escape", timeout=5)
    told = time.monotonic()
    app.call(label, "headless_feedback", {"feedback": "cancelled"})
    refused_with(app, label, "This text action cannot insert again.")
    finish_pill(app, label, "cancelled")
    desk.shot("pill cancelled, notepad unchanged")
    if pad.text() != SELECTED or desk.clipboard() != USERS_CLIPBOARD:
        raise E2EError(f"the cancelled action changed something: notepad {pad.text()!r}, "
                       f"clipboard {desk.clipboard()!r}")
    return {"Escape to the pill told": told - pressed}


def test_pill_answer_for_a_closed_notepad_stays_on_the_clipboard(desk):
    """Notepad goes between the shortcut and the answer: nothing is typed anywhere else, and the answer is
    left on the clipboard for the user ("copied"), as insertion does for a target that changed."""
    pad, app = prepare(desk)
    label, _, _ = start_pill(desk, app, pad)
    pad.kill()
    desk.shot("notepad closed before the answer")

    result = app.call(label, "apply_text", {"text": ANSWER})
    if result != "copied":
        raise E2EError(f"apply_text for a closed notepad answered {result!r}, not 'copied'")
    clipboard = desk.clipboard()
    if clipboard != ANSWER:
        raise E2EError(f"the answer is not on the clipboard after the target closed: {clipboard!r}")
    insertion = records(desk, "insertion", message="Insertion not confirmed")[-1]["fields"]
    ended = (insertion.get("result"), insertion.get("reason"), insertion.get("detail"))
    if ended != ("clipboard_only", "frozen_invalid", "The target identity changed; the text is on the clipboard."):
        raise E2EError(f"the insertion for a closed notepad ended as {ended!r}")
    # A second answer from the same pill is refused: its one insertion was used.
    refused_with(app, label, "This text action cannot insert again.")
    finish_pill(app, label, "failed")
    desk.shot("answer left on the clipboard")



def records(desk, module, count=1, message=None):
    """The program's diagnostics records of `module` (with `message`, when given), once there are `count`
    (a thread of its own writes them)."""
    def written():
        found = [r for r in desk.diagnostics()
                 if r.get("module") == module and (message is None or r.get("message") == message)]
        return found if len(found) >= count else None
    return wait_for(written, f"{count} diagnostics record(s) of {module}", 10)


def how_it_went(desk, copies=1, pastes=1):
    """What the program logged of its selection copies and its pastes, for the run's report."""
    notes = {f"copy {i + 1}": r["message"].removeprefix("selection ")
             for i, r in enumerate(records(desk, "selection", copies))}
    for i, r in enumerate(records(desk, "insertion", pastes, "Insertion not confirmed") if pastes else []):
        f = r["fields"]
        notes[f"paste {i + 1}"] = f"{f.get('result')} {f.get('reason')} via {f.get('method')} in {f.get('insertMs')} ms"
    return notes
