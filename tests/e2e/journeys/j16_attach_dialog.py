"""J16: the attach button's file dialog on a desktop without a window manager: it opens over the
chat window that asked, with its title, not in the screen's corner; Escape cancels it and the
chat window goes on taking the user's typing."""
import time

from harness import JourneyError
from xscreen import grab

TITLE = "Attach file"


def titled(j):
    """The shown windows that carry the dialog's title."""
    try:
        return j.xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$").split()
    except JourneyError:  # xdotool fails when no window matches
        return []


def wait_for(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise JourneyError(f"{what} did not happen within {timeout} s")
        time.sleep(0.05)
    return value


def drawn(j, xid):
    """Whether the window shows more than its background (its file list and buttons)."""
    width, height, rgb = grab(j.display, int(xid))
    return len(set(rgb[i:i + 3] for i in range(0, len(rgb), 3 * 53))) >= 6


def journey(j):
    j.start()
    chat = j.visible_chat()
    j.onboard(chat)
    j.shot("empty chat", chat)

    j.click(chat, f"button[aria-label='{TITLE}']")
    xid = wait_for(lambda: titled(j), f"a window titled '{TITLE}'")[0]
    wait_for(lambda: drawn(j, xid), "the dialog's first frame")
    shell = dict(line.split("=", 1) for line in j.xdotool("getwindowgeometry", "--shell", xid).split())
    dialog = {k: int(shell[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}
    j.shot("the attach dialog over its chat window")
    window = j.windows()[chat]
    centre = (dialog["X"] + dialog["WIDTH"] / 2, dialog["Y"] + dialog["HEIGHT"] / 2)
    chat_centre = (window["x"] + window["width"] / 2, window["y"] + window["height"] / 2)
    assert (dialog["X"], dialog["Y"]) != (0, 0), f"the dialog opened in the screen's corner: {dialog}"
    # Centred on its window (where the screen's edge leaves room).
    assert abs(centre[0] - chat_centre[0]) <= 40 and abs(centre[1] - chat_centre[1]) <= 40, \
        f"the dialog {dialog} is not over its chat window {window}"

    j.key("Escape")
    wait_for(lambda: not titled(j), "the dialog closing on Escape", timeout=10)
    j.type_into(chat, "textarea.composer-input", "still here")
    j.shot("the chat after the dialog was cancelled", chat)
    assert not j.js(chat, "return document.querySelectorAll('.attachment-card, [data-attachment]').length"), \
        "a cancelled dialog attached something"
