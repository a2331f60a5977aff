"""J21: notices stand beside what the user reads, never over it, and a long chat reopened draws its
end. A 2.4 MB answer without a line break is kept shortened with a notice, which lies over neither
the question nor the answer; a short notice after a follow-up lies over nothing either. Settings
shows none of the chat's notices, which are there again back in the chat. The message list's
scroll bar takes a press at the top and at the bottom end of its track (not the window's resize
strip beside it). After a restart
the chat, opened from History at its end, shows the end of the long answer at once, as its text
while the answer is rendered, then rendered (the times are printed, not asserted: bench/reopen.mjs
holds the figures). The chat deleted in History leaves its
notice in the chat, not in Settings."""
import json
import time

from chat import ask, last_turn, notice, write_provider_settings

LINE = "The quick brown fox jumps over the lazy dog, again and again. "
MARK = "[Shortened: too long to save in full.]"

# What lies under each shown notice, other than the notice's own containers: the elements there
# with text or a control.
UNDER_NOTICES = """(() => {
    const found = [];
    for (const notice of document.querySelectorAll('.notice[data-state=shown]')) {
      const r = notice.getBoundingClientRect();
      for (let y = r.top + 2; y < r.bottom - 1; y += 6) {
        for (let x = r.left + 2; x < r.right - 1; x += 12) {
          for (const e of document.elementsFromPoint(x, y)) {
            if (notice.contains(e) || e.contains(notice)) continue;
            const text = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
            if (text || e.matches('button, a, input, textarea, select, [role=button]')) {
              found.push(notice.dataset.notice + ' over ' + e.tagName + '.' + e.className + ' "' + e.textContent.trim().slice(0, 30) + '"');
            }
          }
        }
      }
    }
    return [...new Set(found)].slice(0, 5);
})()"""

SHOWN = "[...document.querySelectorAll('.notice[data-state=shown]')].map((n) => n.dataset.notice)"

# The end of the long answer, rendered and in the list's view.
END_DRAWN = """(() => {
    const list = document.querySelector('.message-list');
    const answers = document.querySelectorAll('.message.assistant');
    if (!list || answers.length < 2) return false;
    const view = list.getBoundingClientRect();
    return [...answers[0].querySelectorAll('.answer-block p')].some((p) => {
      const r = p.getBoundingClientRect();
      return p.textContent === %s && r.height > 0 && r.bottom > view.top && r.top < view.bottom;
    });
})()""" % json.dumps(MARK)


# The end of the long answer in the list's view, rendered or still as its text.
END_SHOWN = """(() => {
    const list = document.querySelector('.message-list');
    const answers = document.querySelectorAll('.message.assistant');
    if (!list || answers.length < 2) return false;
    const view = list.getBoundingClientRect();
    return [...answers[0].querySelectorAll('.answer-block')].slice(-3).some((b) => {
      const r = b.getBoundingClientRect();
      return b.textContent.trimEnd().endsWith(%s) && r.height > 0 && r.bottom > view.top && r.top < view.bottom;
    });
})()""" % json.dumps(MARK)


def nothing_under_notices(j, chat, step):
    under = j.js(chat, f"return {UNDER_NOTICES};")
    assert under == [], f"{step}: {under}"


def scroll_bar(j, chat):
    """The screen x of the middle of the list's scroll bar, and the list's box in screen pixels."""
    box = j.js(chat, """const l = document.querySelector('.message-list'); const s = getComputedStyle(l);
        const r = l.getBoundingClientRect(); const border = parseFloat(s.borderRightWidth);
        const bar = l.offsetWidth - l.clientWidth - border || 8;
        return {x: r.right - border - bar / 2, top: r.top, bottom: r.bottom, scale: devicePixelRatio, bar,
                max: l.scrollHeight - l.clientHeight, at: l.scrollTop, view: l.clientHeight};""")
    origin = j.windows()[chat]
    s = box["scale"]
    return {"x": round(origin["x"] + box["x"] * s), "top": round(origin["y"] + box["top"] * s),
            "bottom": round(origin["y"] + box["bottom"] * s), "max": box["max"], "at": box["at"], "bar": box["bar"],
            "view": box["view"], "scale": s}


def press_until(j, chat, x, y, moved, what):
    """Presses at x, y until the page says `moved` (an overlay scroll bar shows itself under the
    pointer first, and a busy page may take the press before it is shown); at most three times."""
    j.xdotool("mousemove", "--sync", x, y)
    for attempt in range(3):
        time.sleep(1)
        j.xdotool("click", 1)
        try:
            return j.wait(chat, moved, what, timeout=10)
        except AssertionError:
            if attempt == 2:
                raise


def settings_and_back(j, chat, shot):
    """Settings' Appearance section shows none of the chat's notices; then back to the chat."""
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Appearance")
    j.wait(chat, "document.querySelector('[data-section-content=Appearance]:not([hidden])')", "the appearance section")
    assert j.js(chat, f"return {SHOWN};") == [], j.js(chat, f"return {SHOWN};")
    j.shot(shot, chat)
    j.click(chat, ".settings-back")


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()

    # ---- a notice of the chat beside the conversation ------------------------------------------
    answer = (LINE * (2_400_000 // len(LINE) + 1))[:2_400_000]
    j.provider.then(answer=answer, delta=65536)
    ask(j, chat, "Write a lot.")
    assert not last_turn(j, chat, "the 2.4 MB answer", timeout=60)["error"]
    notice(j, chat, "history-save-shortened", "the notice of the shortened answer")
    nothing_under_notices(j, chat, "the shortened answer")
    j.shot("shortened answer notice beside the chat", chat)

    j.provider.then(answer="A short follow-up answer.")
    ask(j, chat, "And briefly?")
    j.wait(chat, "document.querySelectorAll('.message.assistant').length === 2", "the follow-up's answer begun")
    assert last_turn(j, chat, "the follow-up")["answer"] == "A short follow-up answer."
    j.click(chat, ".message-list > .message.user:nth-last-child(2) button[aria-label='Copy message']")
    notice(j, chat, "user-msg-copied", "the copied notice")
    nothing_under_notices(j, chat, "the question just sent")
    j.shot("short notice beside the question just sent", chat)

    # ---- settings: the chat's notices stay with the chat ------------------------------------------
    # The copy once more, so its notice has most of its time left on the way into Settings.
    j.click(chat, ".message-list > .message.user:nth-last-child(2) button[aria-label='Copy message']")
    j.wait(chat, f"{SHOWN}.includes('user-msg-copied')", "the copied notice")
    settings_and_back(j, chat, "settings without the chat's notices")
    j.wait(chat, f"{SHOWN}.includes('user-msg-copied')", "the chat's notice back with the chat")
    j.shot("back in the chat with its notice", chat)

    # ---- the scroll bar, pressed at both ends of its track -------------------------------------
    # A press on the bar's last pixels reaches the bar, not the window's resize strip: the list
    # moves and the window keeps its size.
    size = {k: j.windows()[chat][k] for k in ("width", "height")}
    bar = scroll_bar(j, chat)
    assert bar["max"] > 0 and bar["at"] > 0.9 * bar["max"], bar
    print(f"j21: the list's scroll bar is {bar['bar']} px wide")
    top = press_until(j, chat, bar["x"], bar["top"] + 3,
                      f"(() => {{ const t = document.querySelector('.message-list').scrollTop; return t < {bar['at'] - 100} ? {{t}} : null; }})()",
                      "the list moved up by a press at the top end of its scroll bar")
    j.shot("scroll bar pressed at its top end", chat)
    bar = scroll_bar(j, chat)
    press_until(j, chat, bar["x"], bar["bottom"] - 3, f"document.querySelector('.message-list').scrollTop > {top['t'] + 100}",
                "the list moved down by a press at the bottom end of its scroll bar")
    j.shot("scroll bar pressed at its bottom end", chat)
    assert {k: j.windows()[chat][k] for k in ("width", "height")} == size, "the window was resized"

    # ---- after a restart, the chat opened from History at its end ---------------------------------
    j.wait_stored("SELECT count(*) FROM messages", lambda r: r == [(4,)], "both turns")
    assert j.quit() == 0
    j.start()
    chat = j.visible_chat()
    j.click(chat, ".title-bar button[aria-label='History']")
    j.wait(chat, "document.querySelector('.history-row')", "the history")
    x, y = j.point(chat, ".history-row")
    clicked = time.monotonic()
    j.click_at(x, y)
    j.wait(chat, "!document.querySelector('.history-panel') && document.querySelectorAll('.message').length === 4",
           "the chat opened", timeout=60)
    # The end is in view at once, as its text while the rest of the answer is still rendered.
    j.wait(chat, END_SHOWN, "the end of the long answer in view", timeout=60)
    shown = time.monotonic() - clicked
    j.shot("reopened, at once", chat)
    j.wait(chat, END_DRAWN, "the end of the long answer rendered", timeout=60)
    drawn = time.monotonic() - clicked
    j.shot("reopened, end of the long answer drawn", chat)
    print(f"j21: the end of the long answer was in view {shown:.1f} s and rendered {drawn:.1f} s after the click on its row")

    # ---- the chat deleted in History: its notice waits for the chat ------------------------------
    j.click(chat, ".title-bar button[aria-label='History']")
    j.click(chat, ".history-row", button=3)
    j.click(chat, ".history-menu [role=menuitem]", "Delete")
    j.click(chat, ".history-menu [role=menuitem]", "Really delete?")
    j.wait(chat, "!document.querySelector('.history-row')", "the deleted row gone")
    assert "chat-session-deleted" not in j.js(chat, f"return {SHOWN};")
    j.click(chat, ".history-panel button[aria-label='Back']")
    assert notice(j, chat, "chat-session-deleted", "the deletion notice") == "This chat was deleted. A new chat has started."
    nothing_under_notices(j, chat, "the deleted chat")
    j.shot("deleted chat notice in the chat", chat)
    settings_and_back(j, chat, "settings without the deletion notice")
    notice(j, chat, "chat-session-deleted", "the deletion notice back with the chat")
    j.shot("deletion notice back with the chat", chat)
