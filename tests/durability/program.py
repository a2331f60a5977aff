"""The real program, headless on Linux, on a profile of its own, played over its test driver channel.

    profile = Profile.fresh()                    # a temporary HOME with its XDG folders
    app = Program.start(exe, profile, log)       # RUVA_BACKEND=fake; waits for the driver channel
    app.call("chat-1", "list_sessions", {...})   # as that window's page would call it
    pending = app.send("main", "start_background_maintenance", {...})   # answered later
    pending.wait(5)
    app.kill()                                   # SIGKILL, as a crash or the task manager would

The program connects to a loopback TCP port of ours (RUVA_TEST_DRIVER); requests go out as JSON
lines and are answered in any order, each on a thread of the program's own, so a background
command and a chat write can run at the same time, as they do under the pages.
"""
import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import driver_key  # noqa: E402
from profile_env import profile_env  # noqa: E402

IDENTIFIER = "app.ruvadi.desktop"

# Every program started here; one a failed harness leaves running is killed when Python ends.
_started = []


@atexit.register
def _kill_leftovers():
    for process in _started:
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class ProgramError(AssertionError):
    pass


class Refused(ProgramError):
    """The command answered with an error: the page would have seen a rejection."""


class Gone(ProgramError):
    """The program ended (or was killed) before it answered."""


class Profile:
    """A home folder with its XDG folders; the program keeps its data under the config folder."""

    def __init__(self, home):
        self.home = Path(home)

    @classmethod
    def fresh(cls, prefix="ruva-durability-"):
        return cls(tempfile.mkdtemp(prefix=prefix))

    def env(self):
        return profile_env(self.home)

    @property
    def data_dir(self):
        return self.home / ".config" / IDENTIFIER

    @property
    def database(self):
        return self.data_dir / "ruva-di.db"

    @property
    def attachments_dir(self):
        return self.data_dir / "attachments"

    def copy_to(self, target):
        """The program's data folder, copied to the same place under another home."""
        shutil.copytree(self.data_dir, Path(target) / self.data_dir.relative_to(self.home), dirs_exist_ok=True)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Pending:
    """One request on its way: its answer, once the program gives one."""

    def __init__(self, request):
        self.request = request
        self.sent_at = None
        self.answer = None
        self.answered_at = None
        self._done = threading.Event()

    def settle(self, answer):
        self.answer = answer
        self.answered_at = time.monotonic()
        self._done.set()

    @property
    def answered(self):
        return self.answer is not None and "ok" in self.answer

    def wait(self, timeout):
        if not self._done.wait(timeout):
            raise ProgramError(f"no answer within {timeout} s to {self.describe()}")
        if self.answer.get("gone"):
            raise Gone(f"the program ended before it answered {self.describe()}")
        if not self.answer["ok"]:
            raise Refused(f"{self.describe()} was refused: {self.answer['error']}")
        return self.answer.get("value")

    def describe(self):
        r = self.request
        return f"{r.get('op')} {r.get('label', '')} {r.get('command', '')}".strip()


class Program:
    def __init__(self, process, channel, log_path, received=b""):
        self.process = process
        self.log_path = log_path
        self._channel = channel
        self._received = received  # what came with the handshake, before the reader ran
        self._send_lock = threading.Lock()
        self._pending = {}
        self._pending_lock = threading.Lock()
        self._gone = False  # the channel has ended: nothing sent from now on is answered
        self._next_id = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @classmethod
    def start(cls, exe, profile, log_path, connect_timeout=30, on_spawn=None):
        """Starts the program; once it has connected its driver channel, the Program. `on_spawn` is
        handed the process as soon as it runs."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            env = profile.env()
            env["RUVA_BACKEND"] = "fake"
            key = driver_key.new_key()
            env.update(driver_key.environment(key, f"tcp:127.0.0.1:{listener.getsockname()[1]}"))
            with open(log_path, "ab") as log:
                log.write(b"\n---- start ----\n")
                log.flush()
                process = subprocess.Popen([str(exe)], env=env, stdout=log, stderr=log, start_new_session=True)
            _started.append(process)
            if on_spawn:
                on_spawn(process)
            listener.settimeout(0.05)
            deadline = time.monotonic() + connect_timeout
            while True:
                try:
                    channel, _ = listener.accept()
                    break
                except socket.timeout:
                    if process.poll() is not None:
                        raise ProgramError(f"the program ended with code {process.returncode} before it connected "
                                           f"its driver channel (see {log_path})")
                    if time.monotonic() > deadline:
                        process.kill()
                        process.wait(10)
                        raise ProgramError(f"the program did not connect its driver channel within "
                                           f"{connect_timeout} s (see {log_path})")
        finally:
            listener.close()
        channel.setblocking(True)
        channel.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            rest = driver_key.prove(channel, key, connect_timeout)
        except driver_key.DriverKeyError as e:
            channel.close()
            process.kill()
            process.wait(10)
            raise ProgramError(f"{e} (see {log_path})") from None
        return cls(process, channel, log_path, rest)

    @property
    def pid(self):
        return self.process.pid

    def send(self, label, command, args):
        """Sends the command as the page of `label` would call it; its Pending, answered later."""
        return self._send({"op": "invoke", "label": label, "command": command, "args": args})

    def call(self, label, command, args, timeout=30):
        return self.send(label, command, args).wait(timeout)

    def windows(self, timeout=30):
        return self._send({"op": "windows"}).wait(timeout)

    def _send(self, request):
        pending = Pending(request)
        with self._send_lock:
            self._next_id += 1
            request["id"] = self._next_id
            with self._pending_lock:
                gone = self._gone
                if not gone:
                    self._pending[self._next_id] = pending
            pending.sent_at = time.monotonic()
            if gone:
                pending.settle({"gone": True})
                return pending
            try:
                self._channel.sendall((json.dumps(request) + "\n").encode())
            except OSError:
                self._settle_all_gone()
        return pending

    def _read(self):
        buffer = self._received
        while True:
            try:
                chunk = self._channel.recv(1 << 20)
            except OSError:
                chunk = b""
            if not chunk:
                self._settle_all_gone()
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                answer = json.loads(line)
                with self._pending_lock:
                    pending = self._pending.pop(answer.get("id"), None)
                if pending:
                    pending.settle(answer)

    def _settle_all_gone(self):
        with self._pending_lock:
            self._gone = True
            left, self._pending = self._pending, {}
        for pending in left.values():
            pending.settle({"gone": True})

    def kill(self):
        """SIGKILL to the program's whole process group; returns once it is gone and every answer it
        wrote before it died has been read."""
        if self.process.poll() is None:  # once reaped, its id may be another process's
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait(30)
        self._reader.join(30)
        self._channel.close()

    def exit(self, timeout=30):
        """Ends the program as the harness's exit op does; its exit code."""
        try:
            self._send({"op": "exit", "code": 0}).wait(timeout)
        except Gone:
            pass
        code = self.process.wait(timeout)
        self._reader.join(timeout)
        self._channel.close()
        return code
