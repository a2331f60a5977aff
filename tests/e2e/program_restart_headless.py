#!/usr/bin/env python3
"""The headless program (RUVA_BACKEND=fake) on a fresh profile: a page's restart ends the process with 0 and
a new process of the program follows it, claims the single-instance socket and connects the same driver
channel, with the key the first one was given. Usage: program_restart_headless.py <ruva-di>"""
import json
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import driver_key  # noqa: E402
from profile_env import profile_env  # noqa: E402

TIMEOUT = 30


def connect(listener, key):
    listener.settimeout(TIMEOUT)
    channel, _ = listener.accept()
    return channel, driver_key.prove(channel, key, TIMEOUT)


def request(channel, rest, number, **fields):
    """One request; its answer and the bytes read past it."""
    channel.sendall((json.dumps(dict(fields, id=number)) + "\n").encode())
    channel.settimeout(TIMEOUT)
    while b"\n" not in rest:
        chunk = channel.recv(65536)
        if not chunk:
            raise AssertionError(f"the program closed its driver channel before answering {fields}")
        rest += chunk
    line, rest = rest.split(b"\n", 1)
    return json.loads(line), rest


def wait_chat(channel, rest):
    deadline = time.monotonic() + TIMEOUT
    number = 100
    while time.monotonic() < deadline:
        number += 1
        answer, rest = request(channel, rest, number, op="windows")
        chats = [label for label in answer["value"] if label.startswith("chat-")]
        if chats:
            return chats[0], rest
        time.sleep(0.05)
    raise AssertionError("no chat window opened")


def main(exe):
    home = Path(tempfile.mkdtemp(prefix="ruva-restart-"))
    env = profile_env(home)
    env["RUVA_BACKEND"] = "fake"
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    key = driver_key.new_key()
    env.update(driver_key.environment(key, f"tcp:127.0.0.1:{listener.getsockname()[1]}"))
    log = open(home / "program.log", "ab")
    first = subprocess.Popen([exe, "an argument"], env=env, stdout=log, stderr=log)
    try:
        channel, rest = connect(listener, key)
        chat, rest = wait_chat(channel, rest)
        answer, rest = request(channel, rest, 1, op="invoke", label=chat, command="plugin:process|restart", args={})
        assert answer["ok"], answer
        code = first.wait(TIMEOUT)
        assert code == 0, f"the first process ended with {code}"
        channel.close()

        # The new process: it proves the same key on the same port and opens the chat of a plain start.
        channel, rest = connect(listener, key)
        chat, rest = wait_chat(channel, rest)
        # A later start hands over to it: it holds the single-instance socket.
        later = subprocess.run([exe, "--quit"], env={k: v for k, v in env.items() if not k.startswith("RUVA_TEST")},
                               stdout=log, stderr=log, timeout=TIMEOUT)
        assert later.returncode == 0, f"a later start with --quit ended with {later.returncode}"
        channel.settimeout(TIMEOUT)
        while channel.recv(65536):
            pass  # the new process ends: its channel closes
    except (AssertionError, OSError, subprocess.TimeoutExpired) as error:
        first.kill()
        try:
            # A new process that is no child of ours ends on the channel's request.
            request(channel, b"", 99, op="exit", code=1)
        except (AssertionError, OSError, NameError):
            pass
        print(f"FAILED: {error}")
        print((home / "program.log").read_text(errors="replace"))
        return 1
    finally:
        listener.close()
        log.close()
    shutil.rmtree(home, ignore_errors=True)
    print("restarted as a new process that holds the single-instance socket and the driver channel")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
