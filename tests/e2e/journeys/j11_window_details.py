"""J11: details of the chat window a person meets on the way, without a window manager: a click on
the empty chat background leaves the window where it is, while pressing there and dragging moves
it; a button's tooltip does not come up after the click that opened its panel, and a tooltip stays
inside the window; the scroll-to-end button shows exactly while content lies below, once a
finished answer has laid itself out; dragging the message list's scroll thumb scrolls the list and
leaves the window where it is."""
import subprocess
import time

from chat import settled, write_provider_settings

PARAGRAPH = "lorem ipsum dolor sit amet " * 12


def tooltips(j):
    """The tooltip windows on the screen: [(x, y, width, height)]."""
    shown = []
    for xid in j.xdotool("search", "--onlyvisible", "--name", "").split():
        kind = subprocess.run(["xprop", "-id", xid, "_NET_WM_WINDOW_TYPE"], env=j.env, capture_output=True, text=True).stdout
        if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in kind:
            continue
        geometry = dict(line.split("=", 1) for line in j.xdotool("getwindowgeometry", "--shell", xid).split())
        shown.append(tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")))
    return shown


def glide(j, x0, y0, x1, y1, steps=10):
    """The pointer moves from one point to another in small steps, as a hand moves it."""
    for i in range(1, steps + 1):
        j.xdotool("mousemove", round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps))
        time.sleep(0.02)


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()
    j.wait(chat, "document.querySelector('[data-view=chat] .composer')", "the chat")
    problems = []

    # ---- the scroll-to-end button -----------------------------------------------------------
    answers = 0
    for count in (3, 14, 80):
        j.provider.then(answer="\n\n".join(f"Paragraph {i}: {PARAGRAPH}" for i in range(count)))
        j.type_into(chat, "textarea.composer-input", f"{count} paragraphs, please")
        j.key("Return")
        answers += 1
        j.wait(chat, f"document.querySelectorAll('.message.assistant:not([data-live]) .action-row').length === {answers}",
               f"the answer of {count} paragraphs")
        state = settled(j, chat)
        j.shot(f"answer of {count} paragraphs", chat)
        if state["below"] != state["button"]:
            problems.append(f"{count} paragraphs, finished: content below {state['below']}, button {state['button']}")
        if state["button"]:
            j.click(chat, ".scroll-to-end")
            state = settled(j, chat)
            j.shot(f"scrolled to the end of {count} paragraphs", chat)
            if state["below"] or state["button"]:
                problems.append(f"{count} paragraphs, after the button: content below {state['below']}, "
                                f"button {state['button']}")

    # ---- the message list's scroll thumb ----------------------------------------------------
    # The long answer, scrolled to its end: its thumb lies at the bottom of the bar.
    bar = j.js(chat, """
      const list = document.querySelector('.message-list');
      const r = list.getBoundingClientRect();
      const style = getComputedStyle(list);
      const right = parseFloat(style.borderRightWidth);
      const width = list.offsetWidth - list.clientWidth - parseFloat(style.borderLeftWidth) - right;
      const h = list.clientHeight;
      const thumb = Math.max(h * h / list.scrollHeight, 40);
      const at = list.scrollTop / (list.scrollHeight - h);
      // A bar drawn over the content (no room of its own) lies on its last pixels.
      return {x: r.right - right - (width || 8) / 2, y: r.top + at * (h - thumb) + thumb / 2, top: list.scrollTop,
              scale: devicePixelRatio};""")
    w = j.windows()[chat]
    x, y = round(w["x"] + bar["x"] * bar["scale"]), round(w["y"] + bar["y"] * bar["scale"])
    j.xdotool("mousemove", x, y, "mousedown", 1)
    time.sleep(0.4)  # a window drag would be asked for while the button is held
    glide(j, x, y, x, y - 150)
    j.xdotool("mouseup", 1)
    time.sleep(0.5)
    after = j.windows()[chat]
    top = j.js(chat, "return document.querySelector('.message-list').scrollTop")
    j.shot("the list's scroll thumb dragged up 150 px", chat)
    if (after["x"], after["y"]) != (w["x"], w["y"]):
        problems.append(f"dragging the list's scroll thumb moved the window from {w['x']},{w['y']} "
                        f"to {after['x']},{after['y']}")
        j.xdotool("click", 1)  # ends any move still running
    if not top < bar["top"] - 150:
        problems.append(f"dragging the list's scroll thumb up 150 px scrolled the list from {bar['top']} to {top}")

    # ---- moving the window -------------------------------------------------------------------
    # A point of the empty chat background (a new chat): below the title bar, beside the empty state.
    j.click(chat, ".title-bar button[aria-label='New chat']")
    j.wait(chat, "document.querySelector('.empty-state')", "the new chat")
    w = j.windows()[chat]
    x, y = w["x"] + 30, w["y"] + 120
    assert j.js(chat, "const e = document.elementFromPoint(30, 120); return Boolean(e && e.closest('[data-view=chat]')"
                      " && !e.closest('button, a, input, textarea, select, .composer'));"), "no empty background at 30, 120"
    j.click_at(x, y)
    time.sleep(0.5)
    glide(j, x, y, x + 150, y + 100)
    time.sleep(0.5)
    after = j.windows()[chat]
    if (after["x"], after["y"]) != (w["x"], w["y"]):
        problems.append(f"a click on the background, then a pointer move, moved the window from "
                        f"{w['x']},{w['y']} to {after['x']},{after['y']}")
        j.shot("moved by a click", None)
        j.xdotool("click", 1)  # ends any move still running
        w = j.wait_window(lambda ws: ws[chat], "the window")
        x, y = w["x"] + 30, w["y"] + 120

    j.xdotool("mousemove", x, y, "mousedown", 1)
    time.sleep(0.4)  # the page asks for the move while the button is held
    glide(j, x, y, x + 60, y + 40)
    j.xdotool("mouseup", 1)
    time.sleep(0.3)
    glide(j, x + 60, y + 40, x + 200, y + 150)
    time.sleep(0.5)
    moved = j.windows()[chat]
    if (moved["x"] - w["x"], moved["y"] - w["y"]) != (60, 40):
        problems.append(f"a drag by 60, 40 (and a move after the release) moved the window by "
                        f"{moved['x'] - w['x']}, {moved['y'] - w['y']}")
    j.shot("after the drag", chat)

    # ---- tooltips ----------------------------------------------------------------------------
    j.xdotool("mousemove", moved["x"] + 200, moved["y"] + 300)
    time.sleep(0.5)
    gx, gy = j.point(chat, ".title-bar button[aria-label='Settings']")
    # A quick hand: onto the button and click at once, then the pointer rests.
    j.xdotool("mousemove", gx, gy, "click", 1)
    j.wait(chat, "document.querySelector('[data-panel=settings]')", "the settings")
    time.sleep(1.5)
    j.shot("settings opened with a quick click", None)
    if tooltips(j):
        problems.append(f"a tooltip came up over the settings opened by its button: {tooltips(j)}")
    j.key("Escape")
    j.wait(chat, "!document.querySelector('[data-panel=settings]')", "the settings closed")

    cx, cy = j.point(chat, ".title-bar button[aria-label='Close']")
    glide(j, cx - 40, cy + 30, cx, cy)
    deadline = time.monotonic() + 15
    while not tooltips(j) and time.monotonic() < deadline:
        time.sleep(0.1)
    shown = tooltips(j)
    j.shot("tooltip of Close", None)
    w = j.windows()[chat]
    if not shown:
        problems.append("the Close button shows no tooltip")
    for tx, ty, tw, th in shown:
        if tx < w["x"] or tx + tw > w["x"] + w["width"]:
            problems.append(f"the Close button's tooltip ({tx}..{tx + tw}) stands out of the window "
                            f"({w['x']}..{w['x'] + w['width']})")

    assert not problems, "\n  ".join(["faults:"] + problems)
