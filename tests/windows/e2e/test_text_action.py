"""Text actions end to end under Wine: Wine's notepad holds a selected text, the program's shortcut is
pressed on the X keyboard, the selection is copied out of notepad, and the answer the test gives as
the page is pasted back into notepad, with the user's clipboard given back afterwards.

The pages are played by the test through the driver channel, calling what the real pages call
(web/src/pill/HeadlessChip.tsx and headlessRun.ts for the pill, web/src/app/chat for a chat window).
Each case gets a fresh program and a fresh notepad; `desk` is the run's harness.Desktop.
"""
import time
import uuid
from datetime import datetime, timezone

from harness import E2EError, Refused, wait_for
from pill import (ALT_DIGIT, ANSWER, CTRL_ALT_LETTER, RESTORE_WAIT, SELECTED, SIGNALS, double_press, finish_pill,
                  format_changes, open_pill, pills, press_during, quiet, set_users_clipboard, start_notepad,
                  start_program, take_capture, wait_restored as wait_clipboard_back)

USERS_CLIPBOARD = "KEEP"

# Ctrl+Alt and a letter: Wine hands it to the program's hot key, and the Alt release that follows
# does not open notepad's menu (Ctrl was held with it).
FIX_CHIP = ("Ctrl+Alt+J", "ctrl+alt+j")  # (the setting's accelerator, the same on the X keyboard)
CONTEXT = ("Ctrl+Alt+K", "ctrl+alt+k")


def prepare(desk):
    """Notepad holds SELECTED, all of it selected and in front; the clipboard holds USERS_CLIPBOARD; the
    program runs with the shortcuts registered by its main page."""
    pad = desk.start_notepad()
    desk.type(SELECTED)
    desk.key("ctrl+a")
    wait_for(lambda: pad.text() == SELECTED and pad.selection() == (0, len(SELECTED)),
             f"notepad holding {SELECTED!r}, all selected", 10)
    desk.set_clipboard(USERS_CLIPBOARD)
    app = start_program(desk, [("fix", FIX_CHIP[0])], CONTEXT[0])
    pad.focus()
    desk.shot("notepad with the selection, program ready")
    return pad, app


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
    """The user still holds Ctrl and Alt until the pill has the selection: the copy waits up to a second for
    them, then lifts Alt and lets the user's Ctrl make the Ctrl+C. Letting go of them afterwards must not
    leave notepad in its menu, or the paste would not land."""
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


# From press to press: within the 300 ms debounce, at its edge, and beyond it.
SPACINGS = (0.05, 0.15, 0.3, 0.6)
DOUBLE_PRESS_ROUNDS = 2


def test_double_presses_of_chip_shortcuts_reach_only_the_program(desk):
    """The user holds a chip shortcut's modifiers and taps its key twice. The first tap runs the text action; the
    second is dropped by the debounce or answered "already running", and never reaches notepad as a key of its own.
    Notepad ends unchanged or with the answer, and the user's clipboard comes back format by format."""
    pad = start_notepad(desk)
    app = start_program(desk, [(ALT_DIGIT[2], ALT_DIGIT[0]), (CTRL_ALT_LETTER[2], CTRL_ALT_LETTER[0])])
    runs = []
    for _ in range(DOUBLE_PRESS_ROUNDS):
        for shortcut in (ALT_DIGIT, CTRL_ALT_LETTER):
            for spacing in SPACINGS:
                runs.append(double_press(desk, app, pad, shortcut, spacing))
                desk.shot(f"{shortcut[1]} {spacing * 1000:.0f} ms {runs[-1].outcome}")
    # Beyond the debounce the second tap must be answered: a silent one went to notepad or nowhere.
    unanswered = [r for r in runs if r.spacing > 0.35 and r.second != "already running"]
    if unanswered or any(r.faults() for r in runs):
        raise E2EError("double presses went wrong:\n  " + "\n  ".join(r.describe() for r in runs))
    return {f"run {i + 1}": r.describe() for i, r in enumerate(runs)}


# From the hand-over to apply_text to the second press: while the insertion re-reads the selection and pastes.
DURING_SPACINGS = (0.03, 0.05, 0.08, 0.1)
DURING_ROUNDS = 2


def test_a_second_press_while_the_insertion_runs_leaves_notepad_out_of_its_menu(desk):
    """Alt+4 runs the fix chip; Alt+4 again while its answer is being inserted is the program's, and its Alt must
    not reach notepad as a lone tap: notepad is never left in its menu, and an answer apply_text calls inserted is
    in notepad."""
    pad = start_notepad(desk)
    app = start_program(desk, [(ALT_DIGIT[2], ALT_DIGIT[0])])
    runs = []
    for _ in range(DURING_ROUNDS):
        for delay in DURING_SPACINGS:
            runs.append(press_during(desk, app, pad, ALT_DIGIT, delay))
            desk.shot(f"{ALT_DIGIT[1]} again {delay * 1000:.0f} ms into the insertion, {runs[-1].outcome}")
    if any(r.faults() for r in runs):
        raise E2EError("second presses during the insertion went wrong:\n  " + "\n  ".join(r.describe() for r in runs))
    return {f"run {i + 1}": r.describe() for i, r in enumerate(runs)}


def test_a_copy_the_user_makes_after_a_press_that_found_nothing_is_theirs(desk):
    """The fix chip pressed in notepad with nothing selected: the program's copy chords find nothing to copy,
    and for a few seconds the program watches for one carried out late. The user then selects the text and
    copies it themselves: that copy is theirs, and stays on the clipboard."""
    pad = start_notepad(desk)
    desk.type(SELECTED)
    wait_for(lambda: pad.text() == SELECTED and pad.selection()[0] == pad.selection()[1],
             f"notepad holding {SELECTED!r}, nothing selected", 10)
    desk.set_clipboard(USERS_CLIPBOARD)
    app = start_program(desk, [("fix", FIX_CHIP[0])], CONTEXT[0])
    pad.focus()
    before = set(app.windows())
    desk.key(FIX_CHIP[1])
    label = app.wait_new_chat(before, "the window after the shortcut with nothing selected")
    handed = take_capture(app, label)
    desk.shot(f"the shortcut with nothing selected, the page was handed {handed.get('kind')}")
    pad.focus()
    desk.key("ctrl+a")
    desk.key("ctrl+c")
    wait_for(lambda: desk.clipboard() == SELECTED, "the user's own copy on the clipboard", 10)
    # Past the end of the watch for late copies (5 s after the press), read without opening the clipboard
    # the watch may be about to open: nobody changed the copy since.
    copied = desk.clipboard_sequence()
    quiet(desk, 6, limit=6)
    if desk.clipboard_sequence() != copied or desk.clipboard() != SELECTED:
        raise E2EError(f"the user's copy was replaced: the clipboard holds {desk.clipboard()!r}")
    desk.shot("the user's own copy kept")
    return {"handed": handed.get("kind")}


# Another program's read of the clipboard, as clipboard managers make after every change.
HOLD_MS = 400
# When the hold starts, after apply_text answered: the restore is due 2 s after the insertion scheduled it,
# just before the answer, so the hold covers it.
HOLD_FROM = 1.85
HOLD_ROUNDS = 3


def test_restore_waits_out_another_program_holding_the_clipboard(desk):
    """Another program has the clipboard open for a moment just when the user's clipboard is due back after a
    paste: it still comes back, format by format, once the other program closes it."""
    pad = start_notepad(desk)
    app = start_program(desk, [(CTRL_ALT_LETTER[2], CTRL_ALT_LETTER[0])])
    notes, wrong = {}, []
    for round_number in range(1, HOLD_ROUNDS + 1):
        pad.set_text(SELECTED)
        pad.focus()
        before = set_users_clipboard(desk)
        label = open_pill(desk, app, CTRL_ALT_LETTER)
        result, applied = app.finish_timed(app.call_async(label, "apply_text", {"text": ANSWER}))
        pasted = desk.clipboard_sequence()
        time.sleep(max(applied + HOLD_FROM - time.monotonic(), 0))
        desk.hold_clipboard(HOLD_MS)
        held = time.monotonic()
        restored = wait_clipboard_back(desk, pasted)
        desk.shot(f"round {round_number} after the held restore")
        changes = format_changes(before, desk.clipboard_formats())
        finish_pill(app, label, "inserted")
        seen = "never" if restored is None else f"{(restored - held) * 1000:.0f} ms after the hold began"
        notes[f"round {round_number}"] = f"apply_text {result!r}, the user's clipboard back {seen}"
        if result != "inserted" or pad.text() != ANSWER:
            wrong.append(f"round {round_number}: apply_text answered {result!r}, notepad holds {pad.text()!r}")
        if changes:
            wrong.append(f"round {round_number}: the user's clipboard did not come back ({'; '.join(changes)}), "
                         f"seen {seen}")
        elif restored is not None and restored < held:
            notes[f"round {round_number}"] += " (before the hold: this round did not test the wait)"
    if wrong:
        failed = [r["fields"]["status"] for r in desk.diagnostics() if r.get("message") == "Deferred clipboard restore failed"]
        raise E2EError("; ".join(wrong) + (f"; the program's records: restore failed {failed}" if failed else ""))
    return notes


# (answer, what notepad must hold then): an edit control breaks lines only at CR LF, and a NUL would end the
# clipboard's text for every reader.
SPECIAL_ANSWERS = [
    ("the\0 text", "the text"),
    ("first line\nsecond line", "first line\r\nsecond line"),
    ("one\r\ntwo\n\nfour", "one\r\ntwo\r\n\r\nfour"),
]
SPECIAL_ROUNDS = 2


def test_answers_with_a_nul_or_line_breaks_land_in_notepad_as_written(desk):
    """An answer holding a NUL is inserted without it, not lost; an answer's "\\n" line breaks are lines in
    notepad (CR LF there), and CR LF already in it stays as it is. The user's clipboard comes back each time."""
    pad = start_notepad(desk)
    app = start_program(desk, [(CTRL_ALT_LETTER[2], CTRL_ALT_LETTER[0])])
    wrong = []
    for _ in range(SPECIAL_ROUNDS):
        for answer, shown in SPECIAL_ANSWERS:
            pad.set_text(SELECTED)
            pad.focus()
            before = set_users_clipboard(desk)
            label = open_pill(desk, app, CTRL_ALT_LETTER)
            try:
                result = app.call(label, "apply_text", {"text": answer})
            except Refused as refusal:
                result = refusal.text
            pasted = desk.clipboard_sequence()
            try:
                pad.wait_text(shown, timeout=3)
            except E2EError:
                pass  # reported with the others below
            wait_clipboard_back(desk, pasted)
            desk.shot(f"answer {answer!r} in notepad")
            changes = format_changes(before, desk.clipboard_formats())
            finish_pill(app, label, "inserted")
            if result != "inserted" or pad.text() != shown or changes:
                wrong.append(f"{answer!r}: apply_text {result!r}, notepad holds {pad.text()!r} (not {shown!r})"
                             + (f", the user's clipboard: {'; '.join(changes)}" if changes else ""))
    if wrong:
        raise E2EError("; ".join(wrong))


# Notepad's text with a lone high half and a lone low half, as Windows lets an edit control hold them, and what
# the program hands the page for it: U+FFFD for each lone half, the rest as it was.
LONE_SELECTED = "teh \ud83d text \udc00 end"
LONE_HANDED = "teh \ufffd text \ufffd end"


def stored_turn(app, label, session_id, question, answer, action):
    """The text action's turn as the pill's chat controller writes it: the question with its action, then the
    answer."""
    now = datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
    def message(role, content, **fields):
        return {"id": f"m-{uuid.uuid4()}", "role": role, "content": content, "contextJson": "[]", "errorJson": None,
                "modelSlot": None, "providerName": None, "model": None, "sourcesJson": "[]", "searchNote": None,
                "activityJson": "[]", "reasoning": None, "branchId": None, "action": None, "actionOutput": None,
                "displayContent": None, "createdAt": now, "attachments": [], **fields}
    messages = [message("user", question, action=action), message("assistant", answer)]
    request = {"sessionId": session_id, "title": action, "titleKind": "provisional", "startedAt": now,
               "updatedAt": now, "slot": "quick", "model": "e2e-model", "newMessages": messages,
               "visiblePath": [m["id"] for m in messages], "branches": []}
    app.call(label, "persist_session_turn", {"request": request, "order": {"page": label, "seq": 0}})


def test_selection_with_lone_surrogates_through_a_text_action(desk):
    """Notepad holds a text with a lone high and a lone low surrogate (pasted there from the clipboard, as any
    program can put them); the improve chip's shortcut hands the pill that text with U+FFFD for each lone half,
    the answer replaces the selection in notepad, and the turn is stored with U+FFFD where the halves were."""
    pad = start_notepad(desk)
    app = start_program(desk, [(CTRL_ALT_LETTER[2], CTRL_ALT_LETTER[0])])
    units = (LONE_SELECTED + "\0").encode("utf-16-le", "surrogatepass")
    desk.set_clipboard_formats([(13, units)])
    pad.focus()
    desk.key("ctrl+v")
    desk.key("ctrl+a")
    wanted = list(memoryview(units[:-2]).cast("H"))
    wait_for(lambda: pad.units() == wanted and pad.selection() == (0, len(wanted)),
             "notepad holding the lone surrogates, all selected", 10)
    desk.set_clipboard(USERS_CLIPBOARD)
    pad.focus()
    desk.shot("notepad with lone surrogates selected")

    before = pills(app)
    desk.key(CTRL_ALT_LETTER[1])
    label = app.wait_new_chat(before, "the pill after the improve shortcut", f"headless={CTRL_ALT_LETTER[2]}")
    handed = take_capture(app, label)
    if handed != {"kind": "text", "text": LONE_HANDED}:
        raise E2EError(f"the pill was handed {handed!r}, not {LONE_HANDED!r}")
    app.call(label, "headless_feedback", {"feedback": "started", "signals": SIGNALS})
    desk.shot("pill holds the selection")

    session_id = f"session-{uuid.uuid4()}"
    stored_turn(app, label, session_id, handed["text"], ANSWER, CTRL_ALT_LETTER[2])
    result, applied = app.finish_timed(app.call_async(label, "apply_text", {"text": ANSWER}))
    if result != "inserted":
        raise E2EError(f"apply_text answered {result!r}, not 'inserted'")
    pasted_sequence = desk.clipboard_sequence()
    pad.wait_text(ANSWER)
    desk.shot("answer inserted into notepad")
    wait_restored(desk, pad, pasted_sequence)
    finish_pill(app, label, "inserted")

    stored = app.call("main", "load_session", {"id": session_id})
    contents = [m["content"] for m in (stored or {}).get("messages", [])]
    if contents != [LONE_HANDED, ANSWER]:
        raise E2EError(f"the store holds {contents!r} for the turn, not {[LONE_HANDED, ANSWER]!r}")
    desk.shot("turn stored")
