"""The listener's side of the test driver channel's handshake, for every Python harness.

The program obeys a listener only once it proved the key the environment gave the program: the
program's first line is {"challenge": "<64 hex digits>"}; the listener answers with
{"answer": HMAC-SHA256 under the key of the label and the challenge, in hex}.

    env.update(driver_key.environment(key := driver_key.new_key(), address))
    ... accept the program's connection ...
    rest = driver_key.prove(connection, key, timeout)   # bytes read past the challenge (none)
"""
import hashlib
import hmac
import json
import secrets
import select
import time

KEY_VARIABLE = "RUVA_TEST_DRIVER_KEY"
_LABEL = b"ruva test driver v1\n"


class DriverKeyError(AssertionError):
    pass


def new_key():
    return secrets.token_hex(32)


def environment(key, address):
    """The variables that name the channel and give the program its key."""
    return {"RUVA_TEST_DRIVER": address, KEY_VARIABLE: key}


def answer(key, challenge_line):
    """The answer line (bytes, with its newline) to the program's challenge line."""
    nonce = json.loads(challenge_line)["challenge"]
    proof = hmac.new(key.encode(), _LABEL + nonce.encode(), hashlib.sha256).hexdigest()
    return (json.dumps({"answer": proof}) + "\n").encode()


def prove(connection, key, timeout=30):
    """Reads the program's challenge from the connection and answers it; the bytes read past the
    challenge line (the program sends nothing else before the answer, so none)."""
    buffer = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in buffer:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([connection], [], [], left)[0]:
            raise DriverKeyError(f"the program sent no challenge within {timeout} s")
        chunk = connection.recv(4096)
        if not chunk:
            raise DriverKeyError("the program closed the driver channel before its challenge")
        buffer += chunk
    line, rest = buffer.split(b"\n", 1)
    connection.sendall(answer(key, line))
    return rest
