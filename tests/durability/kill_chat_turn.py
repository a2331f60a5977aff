#!/usr/bin/env python3
"""Kills the real program (SIGKILL) at random moments of a streamed chat turn and checks its chat
store after every kill.

One profile serves the whole run, so whatever a kill leaves behind is what the next start gets:

  1. The first start writes some history (whole turns, a few with attachments and answer variants)
     and ends normally.
  2. Every run starts the program on the profile as the last kill left it, checks that it lists
     and loads the history (the user's view survives), and plays one chat turn as the pages make
     it, while the controller page's background maintenance (history retention, the sweep of
     unlinked attachments, compaction) runs beside it. At a moment drawn from the seed the
     program is killed with SIGKILL: soon after one of the turn's writes or the maintenance
     request was sent, or anywhere in the turn; one start in twenty is killed while it starts.
  3. A copy of the database is checked: the file's integrity, its foreign keys and full-text
     index, and that every turn is whole (see Ledger).

A turn as the chat page writes it (the page streams the answer in its own memory and writes the
history only at these points; a live answer is never written in parts):
  new chat:   [store_attachment] -> persist_session_turn(question) -> stream -> persist_session_turn
              (answer) -> set_session_model_title
  follow-up:  claim_session + load_session -> stream -> persist_session_turn(question and answer)
  regenerate: claim_session + load_session -> stream -> persist_session_turn(new variant, branches)

    tests/durability/kill_chat_turn.py [--runs 200] [--seed 1] [--exe build/src/ruva-di]
    tests/durability/kill_chat_turn.py --runs 10      # the short run for every change
    tests/durability/test_store_check.py              # the checks catch the damage they look for

It ends nonzero on any failure and names the run to replay (--seed S --runs N); the last line is
"durability: N passed, N failed".

The kill moments follow the seed; the program's own timing does not, so a seed replays the same
turns and kill delays, not always the same instant inside the program.
"""
import argparse
import base64
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import sys
import threading
import time
import uuid
from collections import Counter
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from program import Gone, Profile, Program, ProgramError  # noqa: E402
from store_check import (MESSAGE_COLUMNS, copy_database, read_store, search_finds,  # noqa: E402
                         structural_faults)

ROOT = Path(__file__).resolve().parents[2]
CHAT = "chat-1"        # the chat window's page
CONTROLLER = "main"    # the hidden controller page, which runs the daily maintenance
RETENTION_DAYS = 30
HISTORY_SIZE = 24      # sessions kept about; older ones are aged past the retention period
PHASES = ("during the start", "before the first write", "attachment write", "question write", "mid-stream",
          "answer write", "before the title", "title write", "after the turn")
WORDS = ("Antwort", "Straße", "naïve", "café", "über", "token", "stream", "commit", "wal", "journal", "页面",
         "emoji 🙂", "résumé", "daten", "sqlite", "page", "index", "retention", "branch", "title")


def iso_now():
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def new_id(prefix):
    return f"{prefix}-{uuid.uuid4()}"


class Failure(AssertionError):
    pass


# ---- what the harness wrote ------------------------------------------------------------------

class Write:
    """One persist_session_turn: stored whole or not at all."""

    def __init__(self, session_id, messages, path, branches, title):
        self.session_id = session_id
        self.messages = messages          # the stored form as the page sends it
        self.path = path
        self.branches = branches
        self.title = title
        self.pending = None               # the request, once sent
        self.settled = False              # known stored (acknowledged or seen after a kill)

    @property
    def ids(self):
        return [m["id"] for m in self.messages]


class Session:
    def __init__(self, session_id):
        self.id = session_id
        self.writes = []                  # in the order the page sent them
        self.model_title = None           # (title, pending) once the title was sent
        self.title_settled = False
        self.aged = False

    def stored_writes(self):
        return [w for w in self.writes if w.settled]

    def messages(self):
        return [m for w in self.stored_writes() for m in w.messages]

    def last(self):
        stored = self.stored_writes()
        return stored[-1] if stored else None


class Ledger:
    """Every session and turn the harness wrote, and what the store must hold for them.

    "Whole": a turn's write (the rows of its new messages, the session's visible path and branch
    sets) is in the store entirely or not at all; one the program acknowledged is never missing;
    a later write of a session is never stored without the earlier ones; every stored message row
    equals what the page sent (an answer is never stored cut short); no row is there that the
    harness did not write. A question stored without its answer is whole: the page writes a new
    chat's question before the answer streams. A session goes only by retention, and only once it
    was aged past the retention period; a finished maintenance run leaves none of those.
    """

    def __init__(self):
        self.sessions = {}
        self.maintenance = []  # pending maintenance requests not yet judged

    def compare(self, stored):
        faults = []
        maintenance_done = any(p.answered and p.answer.get("ok") for p in self.maintenance)
        aged = [s for s in self.sessions.values() if s.aged]
        aged_present = [s.id for s in aged if s.id in stored]
        if maintenance_done and aged_present:
            faults.append(f"retention finished but left {len(aged_present)} aged sessions")
        elif aged_present and len(aged_present) != len(aged):
            faults.append(f"retention removed only some aged sessions ({len(aged_present)} of {len(aged)} left)")
        for sid in stored:
            if sid not in self.sessions:
                faults.append(f"{sid}: a session the harness never wrote")
        for s in list(self.sessions.values()):
            if s.id not in stored:
                if any(w.settled or (w.pending and w.pending.answered) for w in s.writes) and not s.aged:
                    faults.append(f"{s.id}: a stored session is gone")
                continue
            faults += self._compare_session(s, stored[s.id])
        return faults

    def _compare_session(self, s, row):
        faults = []
        present_ids = {m["id"] for m in row["messages"]}
        seen_gap = False
        for w in s.writes:
            here = [i in present_ids for i in w.ids]
            if all(here):
                if seen_gap:
                    faults.append(f"{s.id}: a later turn is stored without an earlier one")
            elif any(here):
                faults.append(f"{s.id}: half a turn stored: {sum(here)} of {len(here)} messages")
            else:
                if w.settled or (w.pending and w.pending.answered):
                    faults.append(f"{s.id}: an acknowledged turn is lost ({w.ids})")
                seen_gap = True
        expected = {m["id"]: m for w in s.writes for m in w.messages}
        stored_writes = [w for w in s.writes if all(i in present_ids for i in w.ids)]
        order = [i for w in stored_writes for i in w.ids]
        if [m["id"] for m in row["messages"]] != order:
            faults.append(f"{s.id}: messages {[m['id'][-6:] for m in row['messages']]} where the turns "
                          f"give {[i[-6:] for i in order]}")
        for m in row["messages"]:
            sent = expected.get(m["id"])
            if sent is None:
                continue
            for column in MESSAGE_COLUMNS:
                if m[column] != sent[column]:
                    shown = repr(m[column])[:60]
                    faults.append(f"{s.id}/{m['id']}: {column} is {shown} ({len(str(m[column]))} chars), "
                                  f"the page sent {len(str(sent[column]))} chars")
        if stored_writes:
            last = stored_writes[-1]
            if json.loads(row["row"]["current_path_json"]) != last.path:
                faults.append(f"{s.id}: the visible path is not the last turn's")
            branches = {b["branchId"]: {"selected": b["selectedIndex"],
                                        "alts": {a["variantIndex"]: (a["messageId"], json.dumps(a["tailIds"],
                                                                                               separators=(",", ":")))
                                                 for a in b["alternatives"]}}
                        for b in last.branches}
            if row["branches"] != branches:
                faults.append(f"{s.id}: branch sets {row['branches']} where the last turn sent {branches}")
            titles = {(last.title, "provisional")}
            if s.model_title:
                titles.add((s.model_title[0], "model"))
            if s.title_settled or (s.model_title and s.model_title[1] and s.model_title[1].answered):
                titles = {(s.model_title[0], "model")}
            got = (row["row"]["title"], row["row"]["title_kind"])
            if got not in titles:
                faults.append(f"{s.id}: title {got} where {titles} may be")
        return faults

    def settle(self, stored):
        """After the checks: what the store holds is what later runs build on; writes that never
        landed died with the page."""
        for s in list(self.sessions.values()):
            row = stored.get(s.id)
            if row is None:
                del self.sessions[s.id]
                continue
            present = {m["id"] for m in row["messages"]}
            s.writes = [w for w in s.writes if all(i in present for i in w.ids)]
            for w in s.writes:
                w.settled = True
                w.pending = None
            if s.model_title and row["row"]["title_kind"] == "model":
                s.title_settled = True
            elif s.model_title:
                s.model_title = None
        self.maintenance = []


# ---- the page's side of a turn ---------------------------------------------------------------

def stored_message(role, content, created_at=None, **fields):
    message = {"id": new_id("m"), "role": role, "content": content, "context_json": "[]", "error_json": None,
               "model_slot": None, "provider_name": None, "model": None, "sources_json": "[]", "search_note": None,
               "activity_json": "[]", "reasoning": None, "branch_id": None, "action": None, "action_output": None,
               "display_content": None, "created_at": created_at or iso_now(), "attachments": []}
    message.update(fields)
    return message


def wire_message(m):
    """The stored form as the bridge sends it (camelCase)."""
    return {"id": m["id"], "role": m["role"], "content": m["content"], "contextJson": m["context_json"],
            "errorJson": m["error_json"], "modelSlot": m["model_slot"], "providerName": m["provider_name"],
            "model": m["model"], "sourcesJson": m["sources_json"], "searchNote": m["search_note"],
            "activityJson": m["activity_json"], "reasoning": m["reasoning"], "branchId": m["branch_id"],
            "action": m["action"], "actionOutput": m["action_output"], "displayContent": m["display_content"],
            "createdAt": m["created_at"], "attachments": m["attachments"]}


def answer_text(rng, token):
    """An answer of 1-24 KB in paragraphs, with the turn's own search token in it."""
    size = rng.randint(1_000, 24_000)
    parts = []
    while sum(map(len, parts)) < size:
        parts.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 40))) + ".")
        if rng.random() < 0.2:
            parts.append(f"\n\n```python\nprint({rng.randint(0, 999)!r})\n```\n\n")
    parts.insert(rng.randrange(len(parts)), f" {token} ")
    return "".join(parts)


class Turn:
    """One turn of the chat page, played step by step; `on_step` sees each write as it is sent."""

    def __init__(self, app, ledger, rng, token, on_step, stopped=None):
        self.app = app
        self.stopped = stopped or threading.Event()  # set once the program is killed
        self.ledger = ledger
        self.rng = rng
        self.token = token
        self.on_step = on_step
        self.page = f"{uuid.uuid4().hex[:8]}-page"
        self.claim_seq = 0
        self.stream_seconds = rng.uniform(0.15, 0.6)
        self.prelude = rng.uniform(0, 0.08)  # the user types the question
        self.with_attachment = rng.random() < 0.4  # a new chat's question brings a text file
        self.sent = []  # (phase, pending) of every write of the turn, in order
        self.streaming_started = None

    def _write(self, phase, pending):
        self.sent.append((phase, pending))
        self.on_step(phase, pending)
        return pending

    def _await(self, pending):
        pending.wait(30)

    def persist(self, session, write):
        request = {"sessionId": session.id, "title": write.title, "titleKind": "provisional",
                   "startedAt": session.started_at, "updatedAt": iso_now(), "slot": "quick", "model": "loop-model",
                   "newMessages": [wire_message(m) for m in write.messages], "visiblePath": write.path,
                   "branches": write.branches}
        session.writes.append(write)
        phase = "question write" if write.messages[-1]["role"] == "user" else "answer write"
        write.pending = self._write(phase, self.app.send(CHAT, "persist_session_turn", {
            "request": request, "order": {"page": self.page, "seq": self.claim_seq}}))
        self._await(write.pending)
        write.settled = True  # acknowledged: stored

    def stream(self):
        # The page streams the answer into its own memory; the store hears nothing meanwhile.
        self.streaming_started = time.monotonic()
        if self.stopped.wait(self.stream_seconds):
            raise Gone("killed while the answer streamed")

    def answer(self, fields=None):
        content = answer_text(self.rng, self.token)
        extra = {"model_slot": "quick", "provider_name": "Loopback", "model": "loop-model",
                 "activity_json": json.dumps([{"phase": "thinking", "startedAt": 1}, {"phase": "writing",
                                                                                      "startedAt": 2, "endedAt": 3}])}
        if self.rng.random() < 0.3:
            extra["reasoning"] = "Gedanken: " + " ".join(self.rng.choice(WORDS) for _ in range(50))
        if self.rng.random() < 0.2:
            extra["sources_json"] = json.dumps([{"title": "Quelle", "url": "https://example.invalid/a"}])
            extra["search_note"] = "searched once"
        extra.update(fields or {})
        return stored_message("assistant", content, **extra)

    def new_chat(self):
        session = Session(new_id("session"))
        session.started_at = iso_now()
        self.ledger.sessions[session.id] = session
        question = f"Frage {self.token}: " + " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randint(3, 30)))
        context, attachments = [], []
        if self.with_attachment:
            # A text file in the question: stored in the attachment folder before the question.
            body = ("Notiz " + ("shared" if self.rng.random() < 0.5 else self.token) + "\n").encode() * 40
            pending = self._write("attachment write", self.app.send(CHAT, "store_attachment", {"request": {
                "name": "notiz.txt", "mime": "text/plain", "base64": base64.b64encode(body).decode()}}))
            ref = pending.wait(30)
            attachments.append(ref)
            context.append({"id": new_id("ctx"), "kind": "file", "name": "notiz.txt", "size": len(body),
                            "truncated": False, "contentSha256": hashlib.sha256(body).hexdigest(),
                            "attachmentSha256": ref["sha256"]})
        user = stored_message("user", question, context_json=json.dumps(context), attachments=attachments)
        title = question if len(question) <= 80 else question[:77].rstrip() + "…"
        self.persist(session, Write(session.id, [user], [user["id"]], [], title))
        self.stream()
        reply = self.answer()
        self.persist(session, Write(session.id, [reply], [user["id"], reply["id"]], [], title))
        if self.stopped.wait(self.rng.uniform(0.0, 0.1)):  # the title model's answer
            raise Gone("killed while the title was made")
        model_title = "Titel " + self.token
        session.model_title = (model_title, None)
        pending = self._write("title write", self.app.send(CHAT, "set_session_model_title",
                                                           {"id": session.id, "title": model_title}))
        session.model_title = (model_title, pending)
        self._await(pending)

    def open_session(self, session):
        self.claim_seq += 1
        status = self.app.call(CHAT, "claim_session", {"sessionId": session.id,
                                                       "order": {"page": self.page, "seq": self.claim_seq}})
        if status["status"] != "claimed":
            raise Failure(f"claim_session {session.id}: {status}")
        loaded = self.app.call(CHAT, "load_session", {"id": session.id})
        if loaded is None or loaded["visiblePath"] != session.last().path:
            raise Failure(f"load_session {session.id} does not give the stored path")

    def follow_up(self, session):
        self.open_session(session)
        last = session.last()
        user = stored_message("user", f"Und weiter {self.token}?")
        self.stream()
        reply = self.answer()
        self.persist(session, Write(session.id, [user, reply], last.path + [user["id"], reply["id"]], last.branches,
                                    last.title))

    def regenerate(self, session):
        self.open_session(session)
        last = session.last()
        old = last.path[-1]
        branch_id = new_id("branch")
        self.stream()
        reply = self.answer({"branch_id": branch_id})
        branches = last.branches + [{"branchId": branch_id, "selectedIndex": 1, "alternatives": [
            {"variantIndex": 0, "messageId": old, "tailIds": []},
            {"variantIndex": 1, "messageId": reply["id"], "tailIds": []}]}]
        self.persist(session, Write(session.id, [reply], last.path[:-1] + [reply["id"]], branches, last.title))

    def play(self, roll=None):
        """Which turn, and the turn to play: a new chat mostly; else a question in, or a new answer
        variant of, an older chat. `roll` picks one (below 0.2 a follow-up, below 0.35 a new variant)."""
        candidates = [s for s in self.ledger.sessions.values() if not s.aged and s.last()]
        plain = [s for s in candidates if not s.last().branches and len(s.last().path) >= 2]
        roll = self.rng.random() if roll is None else roll
        if candidates and roll < 0.2:
            kind, step = "follow-up", lambda: self.follow_up(self.rng.choice(candidates))
        elif plain and roll < 0.35:
            kind, step = "regenerate", lambda: self.regenerate(self.rng.choice(plain))
        else:
            kind, step = "new chat", self.new_chat

        def played():
            if self.stopped.wait(self.prelude):
                raise Gone("killed while the question was typed")
            step()
        return kind, played


# ---- one run -----------------------------------------------------------------------------------

def check_view(app, profile, ledger, rng):
    """What the user sees after a start: the history list holds every stored session, and a chat
    opens with its messages."""
    listed, offset = [], 0
    while offset is not None:
        page = app.call(CHAT, "list_sessions", {"query": None, "limit": 50, "offset": offset})
        listed += [s["id"] for s in page["sessions"]]
        offset = page["nextOffset"]
    expected = [s for s in ledger.sessions.values() if s.last()]
    if sorted(listed) != sorted(s.id for s in expected):
        raise Failure(f"the history lists {len(listed)} sessions where {len(expected)} are stored")
    for s in expected:
        loaded = app.call(CHAT, "load_session", {"id": s.id})
        if loaded is None:
            raise Failure(f"load_session {s.id} finds no session")
        got = [(m["id"], m["content"], m["attachments"]) for m in loaded["messages"]]
        if got != [(m["id"], m["content"], m["attachments"]) for m in s.messages()]:
            raise Failure(f"load_session {s.id} does not give its stored messages")
        if loaded["visiblePath"] != s.last().path:
            raise Failure(f"load_session {s.id} does not give its visible path")


def unswept(conn, profile, ledger, stored, run_hashes):
    """Attachment files and rows that no message links, left after a maintenance run finished.
    The sweep keeps only what this run's start stored for a question still to be written."""
    if not any(p.answered and p.answer.get("ok") for p in ledger.maintenance):
        return []
    linked = {a["sha256"] for s in stored.values() for m in s["messages"] for a in m["attachments"]}
    files = {f.name for f in profile.attachments_dir.iterdir() if len(f.name) == 64}
    rows = {r[0] for r in conn.execute("SELECT sha256 FROM attachments")}
    left = ((files | rows) - linked) - set(run_hashes)
    return [f"maintenance finished but left {len(left)} unlinked attachments ({sorted(left)[:3]})"] if left else []


def check_store(profile, ledger, tokens, run_hashes=()):
    copy = copy_database(profile.database)
    try:
        conn = sqlite3.connect(copy)
        try:
            try:
                faults = structural_faults(conn, profile.attachments_dir)
            except sqlite3.DatabaseError as e:
                faults = [f"the database cannot be read (integrity_check did not finish): {e}"]
            if faults:
                return faults, None
            stored = read_store(conn)
            faults = ledger.compare(stored) + unswept(conn, profile, ledger, stored, run_hashes)
            # The index finds what the latest answers say (the integrity check cannot tell a row
            # indexed under another's id).
            for token, message_id in tokens:
                in_store = any(m["id"] == message_id for s in stored.values() for m in s["messages"])
                if in_store and message_id not in search_finds(conn, token):
                    faults.append(f"the search does not find {token} in its answer")
            return faults, stored
        finally:
            conn.close()
    finally:
        for f in copy.parent.iterdir():
            f.unlink()
        copy.parent.rmdir()


def age_sessions(profile, ledger, rng):
    """Ages the oldest sessions past the retention period, so the next maintenance removes them.
    Written while the program is down: its clock cannot be moved."""
    live = [s for s in ledger.sessions.values() if not s.aged and s.last()]
    if len(live) <= HISTORY_SIZE:
        return 0
    chosen = rng.sample(live, min(len(live) - HISTORY_SIZE, 3))
    conn = sqlite3.connect(profile.database)
    try:
        old = int(time.time()) - (RETENTION_DAYS + 10) * 86_400
        with conn:
            for s in chosen:
                conn.execute("UPDATE sessions SET last_activity_at=? WHERE id=?", (old, s.id))
                s.aged = True
    finally:
        conn.close()
    return len(chosen)


class Latency:
    """How long each kind of request takes from send to answer, lately: a kill aimed at a write
    lands within that time, before, inside or after its commit."""

    def __init__(self):
        self.seen = {}

    def record(self, kind, pending):
        if pending.answered:
            self.seen.setdefault(kind, []).append(pending.answered_at - pending.sent_at)
            del self.seen[kind][:-30]

    def typical(self, kind):
        times = sorted(self.seen.get(kind, []))
        return times[len(times) // 2] if times else 0.005


class Killer:
    """Kills the program at the drawn moment: `delay` seconds into the turn, or, aimed at the
    turn's write number `anchor` (or the maintenance request), `delay` times that request's
    typical time after it was sent."""

    def __init__(self, app, delay, anchor=None, fired=None, latency=None):
        self.app = app
        self.delay = delay
        self.latency = latency
        self.anchor = anchor  # None, a write's number, or "maintenance"
        self.fired = fired or threading.Event()
        self._timer = None
        self._steps = 0
        self.fired_at = None
        self._lock = threading.Lock()

    def describe(self):
        if self.anchor is None:
            return f"{self.delay * 1000:.2f} ms into the turn"
        aim = "the maintenance request" if self.anchor == "maintenance" else f"write {self.anchor}"
        return f"{self.delay:.2f} of the typical time after {aim}"

    def start(self):
        if self.anchor is None:
            self._timer = threading.Timer(self.delay, self.fire)
            self._timer.start()

    def on_step(self, phase, pending):
        self._steps += 1
        if self._steps == self.anchor:
            time.sleep(self.delay * self.latency.typical(phase))
            self.fire()

    def on_maintenance(self):
        if self.anchor == "maintenance":
            time.sleep(self.delay * self.latency.typical("maintenance"))
            self.fire()

    def fire(self):
        with self._lock:
            if self.fired_at is not None:
                return
            self.fired_at = time.monotonic()
            self.app.kill()
            self.fired.set()  # the page stops with the program

    def finish(self):
        """After the turn: a kill still due comes now at the latest (the turn ended early)."""
        if self._timer:
            self._timer.join()
        self.fire()


def kill_phase(turn, maintenance, killed_at):
    """Where the kill landed, from which writes were answered (an answer read after the kill was
    written before it); what the turn tried after the kill does not count."""
    sent = [(phase, p) for phase, p in turn.sent if p.sent_at < killed_at]
    in_flight = [phase for phase, p in sent if not p.answered]
    if in_flight:
        phase = in_flight[0]
    elif sent and sent[-1][0] == "title write":
        phase = "after the turn"
    elif sent and sent[-1][0] == "answer write":
        phase = "before the title" if turn.kind == "new chat" else "after the turn"
    elif turn.streaming_started is not None and turn.streaming_started < killed_at:
        phase = "mid-stream"
    else:
        phase = "before the first write"
    during_maintenance = maintenance is not None and maintenance.sent_at < killed_at and not maintenance.answered
    return phase, during_maintenance


def killed_start(exe, profile, log_path, delay):
    """A start killed `delay` seconds after the process began (while it opens its store, or just
    after, when it idles)."""
    timers = []

    def arm(process):
        def kill():
            if process.poll() is None:  # once reaped, its id may be another process's
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        timers.append(threading.Timer(delay, kill))
        timers[0].start()
    try:
        app = Program.start(exe, profile, log_path, on_spawn=arm)
    except ProgramError:
        app = None  # killed before it connected
    timers[0].join()
    if app:
        app.kill()


def one_run(exe, profile, ledger, seed, number, log_path, stats):
    rng = random.Random(f"{seed}:{number}")
    token = f"tok{seed}x{number}q{rng.randrange(10**6)}"
    started = time.monotonic()
    if rng.random() < 0.05:
        killed_start(exe, profile, log_path, rng.uniform(0, 0.5))
        stats["phase"]["during the start"] += 1
        faults, stored = check_store(profile, ledger, [])
        if stored is not None and not faults:
            ledger.settle(stored)
        stats["runs"].append((time.monotonic() - started, "during the start"))
        return [f"[during the start] {f}" for f in faults]
    try:
        app = Program.start(exe, profile, log_path)
    except ProgramError as e:
        return [f"the program does not start after the kill: {e}"]
    stats["start"].append(time.monotonic() - started)
    try:
        check_view(app, profile, ledger, rng)
    except (Failure, ProgramError) as e:
        app.kill()
        return [f"the history view after the start: {e}"]

    fired = threading.Event()
    turn = Turn(app, ledger, rng, token, on_step=lambda phase, pending: killer.on_step(phase, pending), stopped=fired)
    turn.kind, play = turn.play()
    # The kill: 40 % aimed at one of the turn's writes and 20 % at the maintenance request, anywhere
    # from its sending to a little past its typical answer; the rest anywhere in the turn's time.
    expected_writes = {"new chat": 3 + turn.with_attachment, "follow-up": 1, "regenerate": 1}[turn.kind]
    length = turn.prelude + turn.stream_seconds + (0.12 if turn.kind == "new chat" else 0.02)
    mode = rng.random()
    if mode < 0.4:
        killer = Killer(app, rng.uniform(0, 1.2), anchor=rng.randint(1, expected_writes), fired=fired,
                        latency=stats["latency"])
    elif mode < 0.6:
        killer = Killer(app, rng.uniform(0, 1.2), anchor="maintenance", fired=fired, latency=stats["latency"])
    else:
        killer = Killer(app, rng.uniform(0, length), fired=fired)
    maintenance_at = rng.uniform(0, length)
    maintenance = None

    def start_maintenance():
        nonlocal maintenance
        if killer.fired_at is None:
            maintenance = app.send(CONTROLLER, "start_background_maintenance",
                                   {"retentionDays": RETENTION_DAYS, "openSessionIds": []})
            ledger.maintenance.append(maintenance)
            killer.on_maintenance()

    background = threading.Timer(maintenance_at, start_maintenance)
    background.start()
    killer.start()
    try:
        play()
    except Gone:
        pass  # killed mid-call
    except (Failure, ProgramError) as e:
        if killer.fired_at is None:
            background.cancel()
            killer.finish()
            return [f"the turn failed before the kill: {e}"]
    background.join()
    if maintenance and killer.fired_at is None:
        try:
            maintenance.wait(30)
        except Gone:
            pass
        except ProgramError as e:
            killer.finish()
            return [f"maintenance failed: {e}"]
    killer.finish()
    for kind, p in turn.sent:
        stats["latency"].record(kind, p)
    if maintenance:
        stats["latency"].record("maintenance", maintenance)
    phase, in_maintenance = kill_phase(turn, maintenance, killer.fired_at)
    stats["phase"][phase] += 1
    if in_maintenance:
        stats["during maintenance"] += 1

    answers = [(token, m["id"]) for _, p in turn.sent for m in p.request["args"].get("request", {})
               .get("newMessages", []) if m["role"] == "assistant"]
    run_hashes = [hashlib.sha256(base64.b64decode(p.request["args"]["request"]["base64"])).hexdigest()
                  for phase, p in turn.sent if phase == "attachment write"]
    wal = Path(str(profile.database) + "-wal")
    stats["largest log"] = max(stats["largest log"], wal.stat().st_size if wal.exists() else 0)
    faults, stored = check_store(profile, ledger, answers, run_hashes)
    if stored is not None and not faults:
        # A write the kill caught unanswered landed whole or not at all; both should be seen.
        for p in (p for phase, p in turn.sent if p.sent_at < killer.fired_at and not p.answered):
            ids = [m["id"] for m in p.request["args"].get("request", {}).get("newMessages", [])]
            if ids:
                landed = any(m["id"] == ids[0] for s in stored.values() for m in s["messages"])
                stats["unanswered writes"][landed] += 1
        ledger.settle(stored)
        stats["aged"] += age_sessions(profile, ledger, rng)
    stats["runs"].append((time.monotonic() - started, phase))
    if stats.get("verbose"):
        print(f"run {number}: {turn.kind}, kill {killer.describe()} (stream {turn.stream_seconds * 1000:.0f} ms): "
              f"{phase}"
              f"{' + maintenance' if in_maintenance else ''}", flush=True)
    return [f"[{phase}{' + maintenance' if in_maintenance else ''}] {f}" for f in faults]


def build_history(exe, profile, ledger, seed, log_path, turns, latency=None):
    """The first start: whole turns, no kill, a maintenance run as the controller page starts one,
    a normal exit."""
    latency = latency or Latency()
    app = Program.start(exe, profile, log_path)
    rng = random.Random(f"{seed}:history")
    for i in range(turns):
        turn = Turn(app, ledger, rng, f"hist{seed}x{i}", on_step=lambda *_: None)
        turn.stream_seconds = turn.prelude = 0
        # Every kind of turn is in it: each fourth a follow-up, each fifth a new answer variant.
        turn.kind, play = turn.play(0.1 if i % 4 == 3 else 0.3 if i % 5 == 4 else 0.9)
        play()
        for kind, p in turn.sent:
            latency.record(kind, p)
    for _ in range(3):
        maintenance = app.send(CONTROLLER, "start_background_maintenance",
                               {"retentionDays": RETENTION_DAYS, "openSessionIds": []})
        maintenance.wait(30)
        latency.record("maintenance", maintenance)
    code = app.exit()
    if code != 0:
        raise Failure(f"the program ended with code {code} after writing the history")
    faults, stored = check_store(profile, ledger, [])
    if faults:
        raise Failure(f"the history is damaged before any kill: {faults}")
    ledger.settle(stored)
    age_sessions(profile, ledger, rng)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--exe", type=Path, default=ROOT / "build" / "src" / "ruva-di")
    parser.add_argument("--history", type=int, default=30, help="whole turns written before the first kill")
    parser.add_argument("--verbose", action="store_true", help="a line for every run")
    parser.add_argument("--keep", type=Path, help="where to copy the profile when a run fails")
    args = parser.parse_args()
    if not args.exe.exists():
        sys.exit(f"{args.exe} is missing: build it first (scripts/build.sh)")

    profile = Profile.fresh()
    log_path = profile.home / "program.log"
    ledger = Ledger()
    stats = {"phase": Counter(), "during maintenance": 0, "aged": 0, "runs": [], "start": [], "verbose": args.verbose,
             "largest log": 0, "unanswered writes": Counter(), "latency": Latency()}
    failures = []
    began = time.monotonic()
    try:
        build_history(args.exe, profile, ledger, args.seed, log_path, args.history, stats["latency"])
        for number in range(1, args.runs + 1):
            faults = one_run(args.exe, profile, ledger, args.seed, number, log_path, stats)
            if faults:
                failures.append((number, faults))
                print(f"run {number} FAILED (reproduce: --seed {args.seed} --runs {number}):", flush=True)
                for f in faults[:10]:
                    print(f"  {f}", flush=True)
                if args.keep:
                    profile.copy_to(args.keep / f"run-{number}")
                    shutil.copy2(log_path, args.keep / f"run-{number}" / "program.log")
                break  # what follows would build on a damaged store
        else:
            # The last kill's leftovers: one more start must open and list them.
            app = Program.start(args.exe, profile, log_path)
            try:
                check_view(app, profile, ledger, random.Random(args.seed))
            finally:
                app.exit()
    except Failure as e:
        failures.append((0, [str(e)]))
        print(f"FAILED: {e}", flush=True)
    finally:
        total = time.monotonic() - began
        profile.remove()

    runs = stats["runs"]
    print(f"runs: {len(runs)} of {args.runs} (seed {args.seed}), kills: {sum(stats['phase'].values())}")
    for phase in PHASES:
        print(f"  {phase:<24}{stats['phase'][phase]:>5}")
    print(f"  {'(while maintenance ran)':<24}{stats['during maintenance']:>5}")
    print(f"turn writes the kill caught unanswered: {stats['unanswered writes'][True]} stored whole, "
          f"{stats['unanswered writes'][False]} not stored")
    print(f"sessions aged for retention: {stats['aged']}, sessions at the end: {len(ledger.sessions)}, "
          f"largest -wal a kill left: {stats['largest log'] // 1024} KiB")
    if runs:
        print(f"time: {total:.1f} s in all, {sum(t for t, _ in runs) / len(runs):.2f} s per run "
              f"(start to checked store), start {sum(stats['start']) / len(stats['start']):.2f} s")
    passed = len(runs) - len(failures)
    print(f"durability: {passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
