"""J16: the attach button's file dialog on a desktop without a window manager: it opens over the
chat window that asked, with its title, not in the screen's corner; Escape cancels it and the
chat window goes on taking the user's typing. A file chosen in it that is not taken says why, as a
paste would: a 42.6 MB file and a 100 MB one (over the reader's own limit) in the same "file too
large" notice, and a program file as a card with its reason. Files copied in a file manager and
pasted into the composer are taken the same way, also from a file manager that names them only in
its own list; a paste with nothing readable (no file, a link, a file of another computer) says so
without a busy card for a file that is not there."""
import json
import sys
from contextlib import contextmanager
import time
from pathlib import Path

from harness import JourneyError
from xscreen import grab

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from xclipboard import Clipboard  # noqa: E402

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


def pick(j, chat, path):
    """Chooses one file in the attach dialog by typing its path into the dialog's location field.
    The composer is empty meanwhile, so a key that reaches the chat window does nothing there."""
    j.click(chat, f"button[aria-label='{TITLE}']")
    xid = wait_for(lambda: titled(j), f"a window titled '{TITLE}'")[0]
    wait_for(lambda: drawn(j, xid), "the dialog's first frame")
    # The dialog takes the keys in order: the location field opens, then takes the path over
    # whatever it still holds from the last choice.
    j.key("ctrl+l", "ctrl+a")
    j.type(str(path))
    # A Return can be lost to the dialog's own work on the typed path (its completion list, the
    # folder it is still reading): a person presses it again when nothing happens.
    for attempt in range(3):
        j.key("Return")
        try:
            wait_for(lambda: not titled(j), f"the dialog closing on {path.name}", timeout=10)
            return
        except JourneyError:
            if attempt == 2:
                j.shot(f"the dialog still open on {path.name}", check=False)
                raise


def sparse_file(folder, name, size):
    path = folder / name
    with open(path, "wb") as f:
        f.truncate(size)
    return path


# Records, from now on, every text a floating notice showed and every busy card's name: on a busy
# machine the dialog may close late, a notice lives 10 s and a busy card may show only briefly.
WATCH_NOTICES = """
  window.__journeyNotices = [];
  window.__journeyBusy = [];
  const note = (list, selector) => {
    for (const text of document.querySelectorAll(selector)) {
      const seen = text.textContent.trim();
      if (!list.includes(seen)) list.push(seen);
    }
  };
  const look = () => {
    note(window.__journeyNotices, '[data-notice-host=floating] .notice-text');
    note(window.__journeyBusy, '[data-busy-id] .card-name');
  };
  new MutationObserver(look).observe(document.body, {subtree: true, childList: true, characterData: true});
  return true;"""


def too_large_notice(j, chat, size_mb):
    text = f"File is too large ({size_mb} MB). Files up to 25 MB are supported."
    j.wait(chat, f"window.__journeyNotices.includes({json.dumps(text)})", f"the notice '{text}'")
    j.wait(chat, "!document.querySelector('[data-busy-id]')", "the busy card gone")
    assert not j.js(chat, "return document.querySelectorAll('.composer .context-card').length"), \
        "a file over the size limit was attached"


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

    # ---- files the dialog chose that are not taken ------------------------------------------
    j.focus(chat, "textarea.composer-input")
    j.key("ctrl+a", "BackSpace")
    j.wait(chat, "document.querySelector('textarea.composer-input').value === ''", "the composer emptied")
    j.js(chat, WATCH_NOTICES)
    folder = j.home / "Dokumente"
    folder.mkdir()
    pick(j, chat, sparse_file(folder, "Bericht.pdf", 42_600_000))
    too_large_notice(j, chat, 41)
    j.shot("a 42.6 MB file chosen: the file-too-large notice, nothing attached", chat)

    pick(j, chat, sparse_file(folder, "Export.log", 100 * 1024 * 1024))
    too_large_notice(j, chat, 100)
    j.shot("a 100 MB file chosen: the same notice with its size", chat)

    program = folder / "setup.exe"
    program.write_bytes(b"MZ" + bytes(64))
    pick(j, chat, program)
    reason = "setup.exe: Binary file (.exe) is not supported. This format cannot yet be read as AI context."
    j.wait(chat, f"[...document.querySelectorAll('.composer .context-card[data-kind=rejected] .card-name')]"
                 f".some((c) => c.textContent.trim() === {json.dumps(reason)})", "the program file's card with its reason")
    j.shot("a program file chosen: its card says why it cannot be sent", chat)

    # ---- files pasted from a file manager ----------------------------------------------------
    remove_cards(j, chat)
    note = folder / "notiz.txt"
    note.write_bytes(b"A note from the file manager.")  # 29 bytes
    with paste(j, chat, [note]):
        j.wait(chat, "[...document.querySelectorAll('.composer .context-card[data-kind=file] .card-name')]"
                     ".some((c) => c.textContent.trim() === 'notiz.txt')", "the pasted file's card")
    j.shot("a file copied in a file manager and pasted: attached with its name", chat)

    remove_cards(j, chat)
    with paste(j, chat, [folder / "Bericht.pdf"]):
        too_large_notice(j, chat, 41)
    j.shot("a 42.6 MB file pasted: the file-too-large notice, nothing attached", chat)

    with paste(j, chat, [program]):
        j.wait(chat, f"[...document.querySelectorAll('.composer .context-card[data-kind=rejected] .card-name')]"
                     f".some((c) => c.textContent.trim() === {json.dumps(reason)})", "the pasted program file's card")
    j.shot("a program file pasted: its card says why", chat)

    remove_cards(j, chat)
    # The list such a file manager offers is none the web view passes on: the page is given nothing.
    with paste(j, chat, [note], kind="x-special/gnome-copied-files"):
        j.wait(chat, "[...document.querySelectorAll('.composer .context-card[data-kind=file] .card-name')]"
                     ".some((c) => c.textContent.trim() === 'notiz.txt')", "the pasted file's card")
    j.shot("a file copied in a file manager that names it only in its own list: attached", chat)

    remove_cards(j, chat)
    nothing = "The clipboard holds nothing that can be attached."
    for files, what in (([], "an empty clipboard"), (["https://example.org/a.txt"], "a link that is no local file"),
                        ([f"file://elsewhere.example{note}"], "a file of another computer")):
        with paste(j, chat, files):
            j.wait(chat, f"window.__journeyNotices.includes({json.dumps(nothing)})", f"the notice for {what}")
            j.wait(chat, "!document.querySelector('[data-busy-id]')", "the busy card gone")
        assert not j.js(chat, "return document.querySelectorAll('.composer .context-card').length"), \
            f"{what} attached something"
        busy = j.js(chat, "return window.__journeyBusy")
        assert not busy, f"{what} showed busy cards for files that are not there: {busy}"
        j.shot(f"{what} pasted: the notice says nothing could be attached", chat)


def remove_cards(j, chat):
    while j.js(chat, "return document.querySelectorAll('.composer .card-remove').length"):
        j.click(chat, ".composer .card-remove")
        j.js(chat, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")


@contextmanager
def paste(j, chat, files, kind="text/uri-list"):
    """The files (paths, or URIs as text) on the clipboard as a file manager copies them (a URI list,
    or the list "x-special/gnome-copied-files" some offer instead), pasted into the composer with
    Ctrl+V; the clipboard holds them while the block checks what came of it, and the notices and
    busy cards seen are counted from the paste on."""
    uris = "".join((f.as_uri() if isinstance(f, Path) else f) + "\r\n" for f in files)
    if kind == "x-special/gnome-copied-files":
        uris = "copy\n" + uris.replace("\r\n", "\n")
    with Clipboard(j.env, {kind: uris} if files else {}):
        j.js(chat, "window.__journeyNotices = []; window.__journeyBusy = []; return true;")
        j.click(chat, "textarea.composer-input")
        j.key("ctrl+v")
        yield
