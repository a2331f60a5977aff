"""J23: the factory reset leaves none of the user's attachments in the data folder. A picture sent
with a question, one attached and not sent, and one stored for a turn that is still on its way
when the user resets: after Settings, Reset all data, Delete everything, the
data folder holds no attachment file and the database no attachment row, and no file under the
profile holds the pictures' bytes or the words of the chat."""
import base64
import json
import struct
import zlib

from chat import ask, last_turn, write_provider_settings
from j16_attach_dialog import pick
from xscreen import png


def picture(folder, name, colour):
    """A small PNG of one colour, with a text chunk of its own name to find its bytes by."""
    image = png(8, 8, bytes(colour) * 64)
    marker = f"journey picture {name}".encode()
    text = b"Comment\0" + marker
    chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", zlib.crc32(b"tEXt" + text))
    path = folder / name
    path.write_bytes(image[:-12] + chunk + image[-12:])  # before IEND
    return path, marker


def composer_images(j, chat, count):
    j.wait(chat, f"document.querySelectorAll('.composer .context-card[data-kind=image]').length === {count}",
           f"{count} picture(s) in the composer")


# The first step of a turn the page writes: its attachment, before the turn itself.
STORE_FOR_COMING_TURN = """
const reply = JSON.parse(await window.__RUVA_FW__.post(JSON.stringify({id: 920001, cmd: 'store_attachment',
  args: {request: {name: 'coming.png', mime: 'image/png', base64: %s}}})));
return reply.ok ? {ok: true, sha256: reply.result.sha256} : {ok: false, error: reply.error};
"""


# The turn that picture was stored for, sent once the reset is done, as the first of a chat never
# written before; then the daily maintenance run.
COMING_TURN = """
const message = {id: 'coming-m', role: 'user', content: 'What is this?', contextJson: '[]', sourcesJson: '[]',
  activityJson: '[]', createdAt: new Date().toISOString(),
  attachments: [{sha256: %s, name: 'coming.png', mime: 'image/png', size: %d}]};
const request = {sessionId: 'coming-chat', title: 'What is this?', titleKind: 'provisional',
  startedAt: message.createdAt, updatedAt: message.createdAt, slot: 'fast', model: 'm', newMessages: [message],
  visiblePath: ['coming-m'], branches: []};
const reply = JSON.parse(await window.__RUVA_FW__.post(JSON.stringify({id: 920002, cmd: 'persist_session_turn',
  args: {request, order: null}})));
return reply.ok ? {ok: true} : {ok: false, code: reply.code || null};
"""
MAINTENANCE = """
const reply = JSON.parse(await window.__RUVA_FW__.post(JSON.stringify({id: 920003,
  cmd: 'start_background_maintenance', args: {retentionDays: null, openSessionIds: []}})));
return {ok: reply.ok, error: reply.error || null};
"""


def data_folder(j, listing_name):
    listing = sorted(str(p.relative_to(j.data_dir)) for p in j.data_dir.rglob("*"))
    (j.out_dir / listing_name).write_text("\n".join(listing) + "\n")


def attachment_files(j):
    folder = j.data_dir / "attachments"
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else None


def journey(j):
    write_provider_settings(j)
    j.start()
    chat = j.visible_chat()
    folder = j.home / "Bilder"
    folder.mkdir()
    sent, sent_marker = picture(folder, "sent.png", (200, 40, 40))
    kept, kept_marker = picture(folder, "not-sent.png", (40, 160, 40))
    coming, coming_marker = picture(folder, "coming.png", (40, 40, 200))

    # ---- a picture sent with a question and answered -------------------------------------------
    pick(j, chat, sent)
    composer_images(j, chat, 1)
    j.provider.then(answer="A red Marzipanquadrat.")
    ask(j, chat, "What does this Zuckerhut show?")
    assert last_turn(j, chat, "the answer")["answer"] == "A red Marzipanquadrat."
    j.wait_stored("SELECT count(*) FROM message_attachments", lambda r: r == [(1,)], "the question's picture")
    assert len(attachment_files(j)) == 1, attachment_files(j)
    j.shot("a question with a picture, answered", chat)

    # ---- one attached and not sent; one stored for a turn still to be written --------------------
    pick(j, chat, kept)
    composer_images(j, chat, 1)
    j.shot("a picture attached and not sent", chat)
    stored = j.js(chat, STORE_FOR_COMING_TURN % json.dumps(base64.b64encode(coming.read_bytes()).decode()))
    assert stored.get("ok"), stored
    assert len(attachment_files(j)) == 2, attachment_files(j)

    # ---- the reset ---------------------------------------------------------------------------------
    j.click(chat, ".title-bar button[aria-label='Settings']")
    j.click(chat, "nav button", "Advanced")
    j.click(chat, "[data-card=maintenance] button.settings-collapse")
    j.click(chat, "[data-card=reset] button[data-action=factory-reset]")
    j.wait(chat, "document.querySelector('[role=alertdialog]')", "the reset's confirmation")
    j.shot("the reset asks first", chat)
    j.click(chat, "[role=alertdialog] button", "Delete everything")
    # The window starts over like a fresh install: the introduction again.
    j.wait_reloaded(chat, "document.querySelector('.onboarding[data-screen=intro]')", "the introduction after the reset")
    j.shot("after the reset: the introduction", chat)

    # ---- the data folder ------------------------------------------------------------------------------
    data_folder(j, "data-folder.txt")
    assert attachment_files(j) == [], f"attachments left after the reset: {attachment_files(j)}"
    assert j.query("SELECT count(*) FROM attachments") == [(0,)], j.query("SELECT sha256 FROM attachments")
    assert j.query("SELECT count(*) FROM sessions") == [(0,)]
    # Nowhere under the profile (caches and the web view's storage included).
    traces = {name: (marker, base64.b64encode(path.read_bytes()))
              for name, (path, marker) in {"sent": (sent, sent_marker), "not sent": (kept, kept_marker),
                                           "coming": (coming, coming_marker)}.items()}
    for path in j.home.rglob("*"):
        if path.is_file() and not path.is_symlink() and path.parent != folder:
            content = path.read_bytes()
            for name, (marker, encoded) in traces.items():
                assert marker not in content and encoded not in content, f"{path} still holds the picture {name}"
            # The database's free pages, its journal and its search index included.
            for word in (b"zuckerhut", b"marzipanquadrat"):
                assert word not in content.lower(), f"{path} still holds the chat's word {word.decode()}"

    # ---- the coming picture's turn arrives after the reset; then maintenance runs ---------------------
    late = j.js(chat, COMING_TURN % (json.dumps(stored["sha256"]), coming.stat().st_size))
    assert late == {"ok": False, "code": "session-deleted"}, late
    assert j.query("SELECT count(*) FROM sessions") == [(0,)]
    ran = j.js(chat, MAINTENANCE)
    assert ran == {"ok": True, "error": None}, ran
    data_folder(j, "data-folder-after-maintenance.txt")
    assert attachment_files(j) == [], f"attachments back after the late turn: {attachment_files(j)}"
    assert j.query("SELECT count(*) FROM attachments") == [(0,)]
    j.shot("after the late turn and maintenance: still the introduction", chat)
