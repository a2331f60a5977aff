"""What the chat store must look like after any kill, read with Python's own sqlite3.

`check_store` works on a copy of the database files (the program's -wal and -shm included), so the
original stays exactly as the killed program left it and the next start has to recover it itself.

Two kinds of checks:
  * the file's own: integrity_check, foreign_key_check, the full-text index against its content,
    and the links the schema does not enforce (sequences, counts, paths, branches, attachment files);
  * the turns' (`Ledger.compare`): every turn the harness wrote is stored whole or not at all, none
    the program acknowledged is lost, and each stored row holds exactly what the page sent.
"""
import hashlib
import json
import shutil
import sqlite3
import tempfile
from pathlib import Path

MESSAGE_COLUMNS = ("id", "role", "content", "context_json", "error_json", "model_slot", "provider_name", "model",
                   "sources_json", "search_note", "activity_json", "reasoning", "branch_id", "action",
                   "display_content", "created_at", "action_output", "attachments")
JSON_COLUMNS = ("context_json", "error_json", "sources_json", "activity_json")


def copy_database(database):
    """The database with its -wal and -shm, copied to a fresh folder; the copy's path."""
    folder = Path(tempfile.mkdtemp(prefix="ruva-durability-check-"))
    for suffix in ("", "-wal", "-shm"):
        source = Path(str(database) + suffix)
        if source.exists():
            shutil.copy2(source, folder / (database.name + suffix))
    return folder / database.name


def _json_list_of_strings(text):
    value = json.loads(text)
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise ValueError("not a list of strings")
    return value


def read_store(conn):
    """The stored sessions as dicts: their row, messages in sequence order, branches."""
    conn.row_factory = sqlite3.Row
    sessions = {}
    for row in conn.execute("SELECT * FROM sessions"):
        sessions[row["id"]] = {"row": dict(row), "messages": [], "branches": {}}
    links = {}
    for row in conn.execute("SELECT l.session_id, l.message_id, l.sha256, l.name, a.mime, a.size FROM "
                            "message_attachments l LEFT JOIN attachments a USING (sha256) ORDER BY l.position"):
        links.setdefault((row[0], row[1]), []).append({"sha256": row[2], "name": row[3], "mime": row[4],
                                                        "size": row[5]})
    for row in conn.execute("SELECT * FROM messages ORDER BY session_id, sequence"):
        session = sessions.get(row["session_id"])
        if session is not None:
            message = dict(row)
            message["attachments"] = links.get((row["session_id"], row["id"]), [])
            session["messages"].append(message)
    for row in conn.execute("SELECT * FROM branches"):
        sessions[row["session_id"]]["branches"][row["branch_id"]] = {"selected": row["selected_index"], "alts": {}}
    for row in conn.execute("SELECT * FROM branch_alternatives"):
        branch = sessions[row["session_id"]]["branches"][row["branch_id"]]
        branch["alts"][row["variant_index"]] = (row["message_id"], row["tail_json"])
    return sessions


def structural_faults(conn, attachments_dir):
    """Faults of the file itself and of the links between its rows; a list of texts."""
    faults = []
    integrity = [r[0] for r in conn.execute("PRAGMA integrity_check")]
    if integrity != ["ok"]:
        faults.append(f"integrity_check: {integrity[:5]}")
    foreign = conn.execute("PRAGMA foreign_key_check").fetchall()
    if foreign:
        faults.append(f"foreign_key_check: {[tuple(r) for r in foreign[:5]]}")
    try:
        conn.execute("INSERT INTO session_search(session_search, rank) VALUES ('integrity-check', 1)")
    except sqlite3.DatabaseError as e:
        faults.append(f"full-text index integrity-check: {e}")
    if faults:
        return faults  # the rows of a damaged file say nothing more

    sessions = read_store(conn)
    orphans = conn.execute(
        "SELECT count(*) FROM messages WHERE session_id NOT IN (SELECT id FROM sessions)").fetchone()[0]
    if orphans:
        faults.append(f"{orphans} messages of no session")
    for sid, s in sessions.items():
        msgs = s["messages"]
        ids = {m["id"] for m in msgs}
        if [m["sequence"] for m in msgs] != list(range(len(msgs))):
            faults.append(f"{sid}: sequences {[m['sequence'] for m in msgs]} are not 0..{len(msgs) - 1}")
        if s["row"]["message_count"] != len(msgs):
            faults.append(f"{sid}: message_count {s['row']['message_count']} but {len(msgs)} messages")
        try:
            path = _json_list_of_strings(s["row"]["current_path_json"])
            if not set(path) <= ids:
                faults.append(f"{sid}: the visible path names missing messages {sorted(set(path) - ids)}")
        except ValueError as e:
            faults.append(f"{sid}: current_path_json does not parse: {e}")
        for m in msgs:
            for column in JSON_COLUMNS:
                if m[column] is None and column == "error_json":
                    continue
                try:
                    json.loads(m[column])
                except (TypeError, ValueError) as e:
                    faults.append(f"{sid}/{m['id']}: {column} does not parse: {e}")
        for bid, branch in s["branches"].items():
            if sorted(branch["alts"]) != list(range(len(branch["alts"]))):
                faults.append(f"{sid}/{bid}: variant indexes {sorted(branch['alts'])}")
            if not 0 <= branch["selected"] < max(len(branch["alts"]), 1):
                faults.append(f"{sid}/{bid}: selected index {branch['selected']} of {len(branch['alts'])}")
            for message_id, tail in branch["alts"].values():
                try:
                    named = [message_id, *_json_list_of_strings(tail)]
                except ValueError as e:
                    faults.append(f"{sid}/{bid}: tail_json does not parse: {e}")
                    continue
                if not set(named) <= ids:
                    faults.append(f"{sid}/{bid}: the branch names missing messages {sorted(set(named) - ids)}")
    for sha, in conn.execute("SELECT DISTINCT sha256 FROM message_attachments"):
        file = Path(attachments_dir) / sha
        if not file.is_file():
            faults.append(f"attachment {sha[:12]}… is linked but its file is gone")
        elif hashlib.sha256(file.read_bytes()).hexdigest() != sha:
            faults.append(f"attachment {sha[:12]}… holds other bytes than its name says")
    return faults


def search_finds(conn, token):
    """The ids of the messages the full-text index finds for a one-word query."""
    rows = conn.execute("SELECT rowid FROM session_search WHERE session_search MATCH ?", (f'"{token}"',)).fetchall()
    doc_ids = [r[0] for r in rows if r[0] > 0]
    if not doc_ids:
        return set()
    marks = ",".join("?" * len(doc_ids))
    return {r[0] for r in conn.execute(f"SELECT id FROM messages WHERE doc_id IN ({marks})", doc_ids)}
