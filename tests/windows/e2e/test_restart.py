"""A restart under Wine: the program ends and a new ruva-di.exe process takes its place, with a fresh chat
and the single-instance pipe of its own. The pages are played as web/src/services/factoryReset.ts deletes
everything (the keys, the stored chats, the other chat windows, the broadcast), followed by the pages'
restart ("plugin:process|restart").
"""
import uuid
from datetime import datetime, timezone

from harness import E2EError, wait_for
from test_setup import TOMBSTONE, second_start, start, vault

PROVIDER = "e2e-reset"


def store_a_chat(app, label):
    """One question stored as a new chat, as the chat page's first write of a turn; its session id."""
    now = datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
    message_id = f"m-{uuid.uuid4()}"
    session_id = f"session-{uuid.uuid4()}"
    message = {"id": message_id, "role": "user", "content": "What was asked before the reset?",
               "contextJson": "[]", "errorJson": None, "modelSlot": None, "providerName": None, "model": None,
               "sourcesJson": "[]", "searchNote": None, "activityJson": "[]", "reasoning": None, "branchId": None,
               "action": None, "actionOutput": None, "displayContent": None, "createdAt": now, "attachments": []}
    request = {"sessionId": session_id, "title": "Before the reset", "titleKind": "provisional", "startedAt": now,
               "updatedAt": now, "slot": "quick", "model": "e2e-model", "newMessages": [message],
               "visiblePath": [message_id], "branches": []}
    app.call(label, "persist_session_turn", {"request": request, "order": {"page": "e2e-page", "seq": 0}})
    return session_id


def stored_chats(app, label):
    return [s["id"] for s in app.call(label, "list_sessions", {"query": None, "limit": 50, "offset": 0})["sessions"]]


def test_restart_after_a_factory_reset_starts_a_fresh_program(desk):
    """After the reset's deletions the pages' restart ends the program with 0 and a new ruva-di.exe process
    starts: it opens a chat with nothing stored and no key, and it holds the single-instance pipe, since a
    later start with --quit hands over to it and ends it."""
    app = start(desk)
    chat = app.wait_new_chat(set(), "the chat window of the first start")
    app.call(chat, "set_provider_api_key", {"providerId": PROVIDER, "value": "sk-e2e-before-the-reset"})
    stored = store_a_chat(app, chat)
    if stored_chats(app, chat) != [stored]:
        raise E2EError(f"the chat before the reset was not stored: {stored_chats(app, chat)}")

    # The factory reset as the settings page runs it in the chat window.
    app.call(chat, "delete_provider_api_key", {"providerId": PROVIDER})
    for session in stored_chats(app, chat):
        app.call(chat, "delete_session", {"id": session})
    app.call(chat, "close_other_chat_windows")
    app.call(chat, "plugin:event|emit", {"event": "factory-reset", "payload": None})
    app.call(chat, "plugin:process|restart")

    app = app.restarted()
    fresh = app.wait_new_chat(set(), "the chat window of the new process")
    desk.shot("the new process after the factory reset")
    keys = app.call(fresh, "get_provider_api_key", {"providerId": PROVIDER})
    if stored_chats(app, fresh) or keys is not None or vault(desk, PROVIDER) not in (None, TOMBSTONE):
        raise E2EError(f"the new process is no fresh start: chats {stored_chats(app, fresh)}, key {keys!r}")

    code, took = second_start(desk, "--quit")
    wait_for(lambda: app.process.poll() is not None, "the new process's end after --quit", 30)
    if code != 0:
        raise E2EError(f"a later start with --quit ended with {code}")
    return {"--quit: second start": took}
