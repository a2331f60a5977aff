#!/usr/bin/env python3
"""The durability run's checks catch the damage they are there for: each case harms a copy of a
store the real program wrote, and the checks must name it.

    tests/durability/test_store_check.py [--exe build/src/ruva-di]
"""
import argparse
import shutil
import sqlite3
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kill_chat_turn as run  # noqa: E402
from program import Profile  # noqa: E402

EXE = run.ROOT / "build" / "src" / "ruva-di"


def first_answer(conn, with_attachment=False):
    """(session id, message id, doc id, content) of an answer, of a chat with an attachment if asked."""
    where = "AND session_id IN (SELECT session_id FROM message_attachments)" if with_attachment else ""
    return conn.execute(f"SELECT session_id, id, doc_id, content FROM messages WHERE role='assistant' {where} "
                        "ORDER BY doc_id LIMIT 1").fetchone()


def cut_answer(conn, profile):
    _, mid, _, content = first_answer(conn)
    conn.execute("UPDATE messages SET content=? WHERE id=?", (content[:len(content) // 2], mid))


def drop_from_index(conn, profile):
    _, _, doc, content = first_answer(conn)
    conn.execute("INSERT INTO session_search(session_search, rowid, title, content) VALUES ('delete', ?, '', ?)",
                 (doc, content))


def drop_answer_row(conn, profile):
    # The answer of a follow-up, which the page writes together with its question.
    sid, mid = conn.execute(
        "SELECT a.session_id, a.id FROM messages a JOIN messages q ON q.session_id=a.session_id "
        "AND q.sequence=a.sequence-1 WHERE a.role='assistant' AND q.role='user' AND q.sequence>0").fetchone()
    conn.execute("DELETE FROM messages WHERE id=?", (mid,))
    conn.execute("UPDATE sessions SET message_count=message_count-1, current_path_json=("
                 "SELECT json_group_array(id) FROM messages WHERE session_id=?1) WHERE id=?1", (sid,))


def drop_session(conn, profile):
    sid, _, _, _ = first_answer(conn)
    conn.execute("DELETE FROM sessions WHERE id=?", (sid,))


def bad_path(conn, profile):
    sid, _, _, _ = first_answer(conn)
    conn.execute("UPDATE sessions SET current_path_json='[\"m-gone\"' WHERE id=?", (sid,))


def stray_row(conn, profile):
    sid, _, _, _ = first_answer(conn)
    conn.execute("INSERT INTO messages(id,session_id,sequence,role,content,created_at) "
                 "SELECT 'm-stray', ?1, MAX(sequence)+1, 'assistant', 'half', 'x' FROM messages WHERE session_id=?1",
                 (sid,))
    conn.execute("UPDATE sessions SET message_count=message_count+1 WHERE id=?", (sid,))


def drop_attachment_link(conn, profile):
    conn.execute("DELETE FROM message_attachments WHERE rowid=(SELECT MIN(rowid) FROM message_attachments)")


def lose_attachment_file(conn, profile):
    sha = conn.execute("SELECT sha256 FROM message_attachments LIMIT 1").fetchone()[0]
    (profile.attachments_dir / sha).unlink()


def leave_unlinked_file(conn, profile):
    (profile.attachments_dir / ("ab" * 32)).write_bytes(b"left by a question that was never written")


def corrupt_page(conn, profile):
    root = conn.execute("SELECT rootpage FROM sqlite_master WHERE name='messages'").fetchone()[0]
    size = conn.execute("PRAGMA page_size").fetchone()[0]
    conn.commit()
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(profile.database, "r+b") as f:
        f.seek((root - 1) * size + 8)  # past the page header: the cell pointers
        f.write(b"\xff" * 64)


CASES = {  # name: (damage, a word the fault text must hold)
    "an answer cut short": (cut_answer, "content"),
    "a row missing from the search index": (drop_from_index, "full-text"),
    "half a turn": (drop_answer_row, "half a turn"),
    "a lost session": (drop_session, "is gone"),
    "an unreadable visible path": (bad_path, "current_path_json"),
    "a row nobody wrote": (stray_row, "messages"),
    "a linked attachment without its file": (lose_attachment_file, "file is gone"),
    "a message that lost its attachment": (drop_attachment_link, "attachments"),
    "a damaged page": (corrupt_page, "integrity_check"),
    "an unlinked file a finished maintenance kept": (leave_unlinked_file, "unlinked attachments"),
}


class FinishedMaintenance:
    answered = True
    answer = {"ok": True}


class StoreCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = Profile.fresh()
        cls.ledger = run.Ledger()
        # Enough turns for answers, attachments and answer variants; the store must start clean.
        run.build_history(EXE, cls.profile, cls.ledger, 7, cls.profile.home / "program.log", 12)

    @classmethod
    def tearDownClass(cls):
        cls.profile.remove()

    def test_clean_store_passes(self):
        for maintenance in ([], [FinishedMaintenance()]):
            self.ledger.maintenance = maintenance
            faults, _ = run.check_store(self.profile, self.ledger, [])
            self.assertEqual(faults, [])
        self.ledger.maintenance = []

    def test_each_damage_is_named(self):
        for name, (damage, word) in CASES.items():
            with self.subTest(name):
                copy = Profile(tempfile.mkdtemp(prefix="ruva-durability-damage-"))
                try:
                    self.profile.copy_to(copy.home)
                    conn = sqlite3.connect(copy.database)
                    conn.execute("PRAGMA foreign_keys=ON")  # as the program has it: deletes cascade
                    with conn:
                        damage(conn, copy)
                    conn.close()
                    self.ledger.maintenance = [FinishedMaintenance()]
                    faults, _ = run.check_store(copy, self.ledger, [])
                    self.assertTrue(any(word in f for f in faults), f"{name}: {faults}")
                finally:
                    self.ledger.maintenance = []
                    shutil.rmtree(copy.home, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", type=Path, default=EXE)
    args, rest = parser.parse_known_args()
    EXE = args.exe
    unittest.main(argv=[sys.argv[0], *rest])
