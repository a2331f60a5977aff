"""The Windows end-to-end harness: the Windows build of the program under Wine, beside Wine's own
notepad, driven through real X input on one Xvfb display.

One `Desktop` serves a whole run: one X display, one Wine prefix made under it, one persistent
wineserver, and one probe process (e2e_probe.exe) that reads notepad's edit control and the
clipboard from inside Wine. Each case starts what it needs on it:

    desk = Desktop(build_dir, out_dir)
    desk.begin_case("pill")
    pad = desk.start_notepad()                   # Wine's notepad, focused, its X window known
    pad.type("teh text"); pad.key("ctrl+a")
    desk.set_clipboard("KEEP")
    app = desk.start_program()                   # fresh profile; waits for its driver channel
    app.call("main", "register_hotkeys", {...})  # the pages are played by the test
    desk.key("ctrl+alt+j")                       # on the X keyboard
    desk.shot("pill opened")                     # the X screen as NN-pill-opened.png
    app.call("chat-1", "plugin:process|restart")
    app = app.restarted()                        # the new process, on the same driver channel
    desk.end_case()                              # the program and notepad end
    desk.close()                                 # wineserver, Xvfb and the prefix go

The program connects to a loopback TCP port of ours (RUVA_TEST_DRIVER) over which the test calls
commands as any window's page, and reads the windows the framework has and the events each page
was handed. Nothing here sleeps for a fixed time where a condition can be polled with a deadline.
"""
import base64
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import driver_key  # noqa: E402
from wine_prefix import PrefixError, make_prefix  # noqa: E402
from xscreen import ScreenError, grab, png, start_xvfb  # noqa: E402

IDENTIFIER = "app.ruvadi.desktop"
SCREEN = (1280, 1024)


class E2EError(AssertionError):
    pass


class Refused(E2EError):
    """A command answered with an error text: the page would have seen a rejection."""

    def __init__(self, command, text):
        super().__init__(f"{command} was refused: {text}")
        self.text = text


def wait_for(poll, what, timeout, interval=0.02):
    """poll() until it gives a truthy value, which is returned; E2EError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = poll()
        if value:
            return value
        if time.monotonic() > deadline:
            raise E2EError(f"{what} did not happen within {timeout} s (last seen: {value!r})")
        time.sleep(interval)


def _clean_env():
    # The runner's own display, Wine prefix and program settings must not leak into the run.
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("WINE", "RUVA_", "XDG_", "DBUS_", "WAYLAND_")) and k != "DISPLAY"}


class Desktop:
    def __init__(self, build_dir, out_dir):
        self.build_dir = Path(build_dir).resolve()
        self.program_exe = self.build_dir / "src" / "ruva-di.exe"
        self.probe_exe = self.build_dir / "tests" / "e2e_probe.exe"
        for exe in (self.program_exe, self.probe_exe):
            if not exe.exists():
                raise E2EError(f"{exe} is missing: build it first (ninja -C {self.build_dir} ruva-di e2e_probe)")
        self.out_dir = Path(out_dir).resolve()
        self.out_dir.mkdir(parents=True, exist_ok=True)
        self.work = Path(tempfile.mkdtemp(prefix="ruva-windows-e2e-"))
        self.wine_log = open(self.out_dir / "wine.log", "ab")
        self.env = _clean_env()
        self.env.update(WINEPREFIX=str(self.work / "prefix"), WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.case_dir = self.out_dir
        self.steps = 0
        self.notepads = []
        self.programs = []
        self._xvfb = None
        self._probe = None
        try:
            self.display = self._start_xvfb()
            self.env["DISPLAY"] = self.display
            self._make_prefix()
            self._install_program()
            self._start_probe()
        except BaseException:
            self.close()
            raise

    # ---- the display, the prefix, the probe --------------------------------------------------
    def _start_xvfb(self):
        try:
            self._xvfb, display = start_xvfb(*SCREEN)
        except ScreenError as e:
            raise E2EError(str(e)) from None
        return display

    def _wine_tool(self, *args):
        subprocess.run(list(args), env=self.env, stdout=self.wine_log, stderr=self.wine_log, check=True, timeout=180)

    def wine(self, *args, timeout=60, check=True):
        """Runs a Wine program in the run's prefix to its end (wine reg, ...); its standard output. E2EError
        when it fails, unless `check` is off (`reg query` of a missing value fails, for one)."""
        done = subprocess.run(["wine", *map(str, args)], env=self.env, capture_output=True, timeout=timeout)
        if check and done.returncode != 0:
            raise E2EError(f"wine {' '.join(map(str, args))} ended with {done.returncode}: "
                           f"{done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode(errors="replace")

    def _install_program(self):
        """The program runs from where a user installs it, not from the build folder: the program refuses
        start with Windows from a temporary folder, and a checkout may well lie in one (Z:\\tmp\\...)."""
        folder = Path(self.env["WINEPREFIX"]) / "drive_c" / "Program Files" / "Ruva DI"
        folder.mkdir(parents=True, exist_ok=True)
        installed = folder / self.program_exe.name
        shutil.copy2(self.program_exe, installed)
        self.program_exe = installed

    def _make_prefix(self):
        try:
            make_prefix(self.env, self.wine_log)
        except PrefixError as error:
            raise E2EError(str(error)) from None
        # Wine's desktop process started while the prefix was being made never registers the shell's
        # ShellWindows class (CoCreateInstance waits seconds and answers REGDB_E_CLASSNOTREG); one started by
        # a fresh server does, as in every later Wine session.
        self._wine_tool("wineserver", "-k")
        self._wine_tool("wineserver", "-p")

    def _start_probe(self):
        self._probe = subprocess.Popen(["wine", str(self.probe_exe)], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=self.wine_log, cwd=self.work)
        self._probe_buffer = b""
        self.probe("clipboard", timeout=60)  # the first answer: the probe runs

    def probe(self, request, timeout=10):
        """One request to the probe inside Wine; its JSON answer. A failed request raises."""
        if self._probe.poll() is not None:
            raise E2EError(f"the probe ended (exit code {self._probe.returncode})")
        self._probe.stdin.write((request + "\n").encode())
        self._probe.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self._probe_buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self._probe.stdout], [], [], max(left, 0))
            if not ready:
                # Its late answer would be read as the next request's: a fresh probe takes over.
                self._probe.kill()
                self._probe.wait(30)
                self._start_probe()
                raise E2EError(f"the probe did not answer '{request}' within {timeout} s")
            chunk = os.read(self._probe.stdout.fileno(), 65536)
            if not chunk:
                raise E2EError("the probe closed its output")
            self._probe_buffer += chunk
        line, self._probe_buffer = self._probe_buffer.split(b"\n", 1)
        answer = json.loads(line)
        if not answer["ok"]:
            raise E2EError(f"probe '{request}': {answer['error']}")
        return answer

    def clipboard(self):
        """The clipboard's Unicode text (None without one). This opens the clipboard: while the program
        may be about to open it, poll `clipboard_sequence` instead."""
        return self.probe("clipboard")["text"]

    def clipboard_sequence(self):
        """The clipboard's sequence number, read without opening the clipboard."""
        return self.probe("sequence")["sequence"]

    def wait_clipboard_change(self, since, what, timeout):
        """Waits until the sequence number moves past `since` and then stays put for a moment (a write
        is an empty and a set); the clipboard's text then, and the instant the move was first seen."""
        moved = wait_for(lambda: self.clipboard_sequence() != since and time.monotonic(), what, timeout,
                         interval=0.005)
        last = self.clipboard_sequence()
        settled = time.monotonic() + 2
        while time.monotonic() < settled:
            time.sleep(0.02)
            now = self.clipboard_sequence()
            if now == last:
                break
            last = now
        return self.clipboard(), moved

    def set_clipboard(self, text):
        self.probe("set-clipboard " + text)
        wait_for(lambda: self.clipboard() == text, f"the clipboard holding {text!r}", 5)

    def clipboard_formats(self):
        """Every format on the clipboard, in its order: (id, registered name or None, bytes or None for data
        that is no memory block). This opens the clipboard, as `clipboard` does."""
        return [(f["id"], f["name"], base64.b64decode(f["base64"]) if "base64" in f else None)
                for f in self.probe("formats")["formats"]]

    def set_clipboard_formats(self, formats):
        """The clipboard holds exactly `formats`, [(id or registered name, bytes)], set in that order."""
        entries = [{"name" if isinstance(key, str) else "id": key, "base64": base64.b64encode(data).decode()}
                   for key, data in formats]
        self.probe("set-formats " + json.dumps(entries))

    def hold_clipboard(self, milliseconds):
        """Another process opens the clipboard and keeps it open for `milliseconds`; returns once it is open."""
        self.probe(f"hold-clipboard {int(milliseconds)}")

    def balloons(self):
        """The notification balloons on the screen now: {window: text}."""
        return {b["window"]: b["text"] for b in self.probe("balloons")["balloons"]}

    def foreground_class(self):
        return self.probe("foreground")["class"]

    def foreground_in_menu(self):
        """Whether the foreground window's thread is in a menu (a lone Alt release opens notepad's)."""
        return self.probe("foreground")["menu"]

    # ---- cases and screenshots ---------------------------------------------------------------
    def begin_case(self, name):
        self.case_dir = self.out_dir / name
        shutil.rmtree(self.case_dir, ignore_errors=True)
        self.case_dir.mkdir(parents=True)
        self.steps = 0

    def end_case(self):
        """Ends what the case started: its programs first (they may hold the clipboard), then notepad.
        The program's diagnostics log is kept beside the screenshots."""
        for folder in self.profile_folders():
            if (folder / "diagnostics.ndjson").exists():
                shutil.copy(folder / "diagnostics.ndjson", self.case_dir / "diagnostics.ndjson")
        errors = []
        for program in self.programs:
            try:
                program.quit()
            except E2EError as error:
                errors.append(str(error))
        for pad in self.notepads:
            pad.kill()
        self.programs, self.notepads = [], []
        if errors:
            raise E2EError("; ".join(errors))

    def shot(self, step):
        """Saves the X screen as NN-step.png in the case's folder; its path. Notepad paints what changed
        first, and the screen is read until two readings agree, so the picture shows the step's state."""
        self.steps += 1
        safe = "".join(c if c.isalnum() or c in "-_" else "-" for c in step.lower())
        path = self.case_dir / f"{self.steps:02d}-{safe}.png"
        if any(pad.alive() for pad in self.notepads):
            try:
                self.probe("paint")
            except E2EError:
                pass  # a notepad on its way out: the screen is read as it is
        image = grab(self.display)
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            again = grab(self.display)
            if again == image:
                break
            image = again
        path.write_bytes(png(*image))
        return path

    # ---- X input -----------------------------------------------------------------------------
    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise E2EError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def key(self, *keys):
        """Presses each chord on the X keyboard (xdotool's names: ctrl+alt+j, shift+Home)."""
        self.xdotool("key", "--delay", 30, *keys)

    def type(self, text):
        self.xdotool("type", "--delay", 20, text)

    # ---- Wine's notepad ----------------------------------------------------------------------
    def start_notepad(self, timeout=60):
        pad = Notepad(self, timeout)
        self.notepads.append(pad)
        return pad

    # ---- the program -------------------------------------------------------------------------
    def profile_folders(self):
        users = Path(self.env["WINEPREFIX"]) / "drive_c" / "users"
        return [folder / IDENTIFIER for user in users.glob("*") for folder in
                (user / "AppData" / "Roaming", user / "AppData" / "Local")]

    def diagnostics(self):
        """The records of the program's diagnostics log (its profile's diagnostics.ndjson), oldest first."""
        records = []
        for folder in self.profile_folders():
            path = folder / "diagnostics.ndjson"
            lines = path.read_text(errors="replace").splitlines() if path.exists() else []
            for line in lines:
                try:
                    records.append(json.loads(line))
                except json.JSONDecodeError:
                    pass  # a line the writer is still appending
        return records

    def start_program(self, *args, timeout=90, fresh_profile=True):
        """The program with a fresh profile (or the one an earlier start left, for a restart); waits until
        its driver channel is connected."""
        for folder in self.profile_folders() if fresh_profile else []:
            shutil.rmtree(folder, ignore_errors=True)
        program = Program(self, args, timeout)
        self.programs.append(program)
        return program

    def close(self):
        for program in self.programs:
            program.kill()
        for pad in self.notepads:
            pad.kill()
        if self._probe and self._probe.poll() is None:
            try:
                self._probe.stdin.close()
                self._probe.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self._probe.kill()
        if Path(self.env["WINEPREFIX"]).exists():
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=self.wine_log, stderr=self.wine_log, timeout=60)
        if self._xvfb:
            self._xvfb.terminate()
            self._xvfb.wait(10)
        self.wine_log.close()
        shutil.rmtree(self.work, ignore_errors=True)


class Notepad:
    """Wine's notepad: its process, its X window, and its edit control read through the probe."""

    def __init__(self, desk, timeout):
        self.desk = desk
        before = set(self._windows())
        self.process = subprocess.Popen(["wine", "notepad"], env=desk.env, stdout=desk.wine_log,
                                        stderr=desk.wine_log, cwd=desk.work)
        self.xid = wait_for(lambda: next(iter(set(self._windows()) - before), None), "notepad's X window", timeout)
        wait_for(lambda: self._readable(), "notepad's edit control", timeout)
        self.focus()

    def _windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", " - Notepad$"], env=self.desk.env,
                               capture_output=True, text=True, timeout=30).stdout.split()
        return found

    def _readable(self):
        try:
            return self.desk.probe("text") is not None
        except E2EError:
            return False

    def focus(self):
        """Gives notepad the X input focus, which Wine turns into the foreground window."""
        self.desk.xdotool("windowfocus", "--sync", self.xid)
        wait_for(lambda: self.desk.foreground_class() == "Notepad", "notepad in the foreground", 10)

    def text(self):
        return self.desk.probe("text")["text"]

    def units(self):
        """The edit control's UTF-16 units (`text` shows a lone surrogate as U+FFFD)."""
        return self.desk.probe("text")["units"]

    def set_text(self, text):
        """The edit control holds `text` (one line), all of it selected, as after typing it and Ctrl+A."""
        self.desk.probe("set-text " + text)
        wait_for(lambda: self.text() == text and self.selection() == (0, len(text)),
                 f"notepad holding {text!r}, all selected", 10)

    def selection(self):
        return tuple(self.desk.probe("text")["selection"])

    def wait_text(self, expected, timeout=10):
        """Waits until the edit control holds `expected`; the instant it was first seen."""
        wait_for(lambda: self.text() == expected, f"notepad holding {expected!r}", timeout, interval=0.005)
        return time.monotonic()

    def alive(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        # Its window goes with the process, through the server: wait until the probe no longer finds it.
        try:
            wait_for(lambda: not self._readable(), "notepad's window going", 10)
        except E2EError:
            pass


def wine_processes(desk, exe_name):
    """The Linux process ids of the run's Wine processes whose command line names `exe_name` (Wine shows a
    Windows process's command line as its own). Only this run's prefix counts: other runs may share the host."""
    prefix = ("WINEPREFIX=" + desk.env["WINEPREFIX"]).encode()
    found = set()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes()
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if exe_name.lower().encode() in command.lower() and prefix in environment:
            found.add(int(entry.name))
    return found


class WineProcess:
    """A Wine process that is no child of ours (the program a restart started), by its Linux process id: what
    the harness needs of a subprocess.Popen. Its exit code cannot be read: `returncode` is "unknown" once it
    ended."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            try:
                state = Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
            except (OSError, IndexError):
                state = "gone"
            if state in ("gone", "Z", "X"):
                self.returncode = "unknown"
        return self.returncode

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(f"process {self.pid}", timeout)
            time.sleep(0.05)
        return self.returncode

    def kill(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass


class Program:
    """The program under Wine and its driver channel (a loopback TCP connection it makes to us). The channel's
    port stays open while the program runs, for the new process of a restart (`restarted`)."""

    def __init__(self, desk, args, timeout):
        self.desk = desk
        self.log_path = desk.case_dir / "program.log"
        self._log_file = open(self.log_path, "ab")
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        env = dict(desk.env)
        self._key = driver_key.new_key()
        env.update(driver_key.environment(self._key, f"tcp:127.0.0.1:{self._listener.getsockname()[1]}"))
        self.process = subprocess.Popen(["wine", str(desk.program_exe), *args], env=env, stdout=self._log_file,
                                        stderr=self._log_file, cwd=desk.work)
        self._connect(timeout)

    def _connect(self, timeout):
        self._listener.settimeout(timeout)
        try:
            self._socket, _ = self._listener.accept()
        except socket.timeout:
            self.kill()
            raise E2EError(f"the program did not connect its driver channel within {timeout} s "
                           f"(exit code {self.process.poll() if self.process else 'unknown'}; see {self.log_path})")
        try:
            self._rest = driver_key.prove(self._socket, self._key, timeout)
        except driver_key.DriverKeyError as e:
            self.kill()
            raise E2EError(f"{e} (see {self.log_path})") from None
        # The program's processes now, so that a restart's new one can be told apart.
        self._seen = wine_processes(self.desk, self.desk.program_exe.name)
        self._answers = {}
        self._changed = threading.Condition()
        self._closed = False
        self._next_id = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        buffer = self._rest
        while True:
            try:
                chunk = self._socket.recv(1 << 20)
            except OSError:
                chunk = b""
            if not chunk:
                with self._changed:
                    self._closed = True
                    self._changed.notify_all()
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                answer = json.loads(line)
                answer["arrived"] = time.monotonic()
                with self._changed:
                    self._answers[answer.get("id")] = answer
                    self._changed.notify_all()

    def send(self, request):
        """Sends a request; its id, for `answer`. Requests are answered as they finish, in any order."""
        with self._changed:
            self._next_id += 1
            number = self._next_id
        self._socket.sendall((json.dumps(dict(request, id=number)) + "\n").encode())
        return number

    def answer(self, number, what, timeout):
        with self._changed:
            if not self._changed.wait_for(lambda: number in self._answers or self._closed, timeout):
                raise E2EError(f"no answer from the program within {timeout} s to {what}")
            if number not in self._answers:
                raise E2EError(f"the program closed its driver channel before answering {what} "
                               f"(exit code {self.process.poll()}; see {self.log_path})")
            return self._answers.pop(number)

    def request(self, op, timeout=30, **fields):
        answer = self.answer(self.send(dict(fields, op=op)), op, timeout)
        if not answer["ok"]:
            raise E2EError(f"{op} failed: {answer['error']}")
        return answer.get("value")

    def call(self, label, command, args=None, timeout=30):
        """Calls `command` as the page of window `label` does; its reply, or Refused with the error text."""
        return self.finish(self.call_async(label, command, args), timeout)

    def call_async(self, label, command, args=None):
        number = self.send({"op": "invoke", "label": label, "command": command, "args": args or {}})
        return (number, f"{command} as {label}")

    def finish(self, pending, timeout=30):
        return self.finish_timed(pending, timeout)[0]

    def finish_timed(self, pending, timeout=30):
        """The reply of a call made with `call_async`, and the instant it arrived."""
        number, what = pending
        answer = self.answer(number, what, timeout)
        if not answer["ok"]:
            raise Refused(what, answer["error"])
        return answer.get("value"), answer["arrived"]

    def listen(self, label, event):
        """The page of `label` subscribes to `event`, as a page does."""
        self.call(label, "plugin:event|listen", {"event": event})

    def windows(self):
        return self.request("windows")

    def events(self, label):
        return self.request("events", label=label)

    def log(self):
        return self.request("log")

    def wait_window(self, predicate, what, timeout=20):
        """Polls the framework's windows until predicate(windows) is truthy; its value."""
        return wait_for(lambda: predicate(self.windows()), what, timeout)

    def wait_new_chat(self, before, what, url_part="", timeout=10):
        """The label of a chat window that opened since `before` (a set of labels) with `url_part` in its page's
        address."""
        def opened(windows):
            return next((label for label, w in windows.items()
                         if label.startswith("chat-") and label not in before and url_part in w["url"]), None)
        return self.wait_window(opened, what, timeout)

    def wait_event(self, label, event, what, timeout=20):
        """Waits until the page of `label` was handed `event`; the payloads handed so far."""
        def handed():
            return [e["payload"] for e in self.events(label) if e["event"] == event]
        return wait_for(handed, what, timeout)

    def restarted(self, timeout=90):
        """After a restart was asked for: waits until this process ended with 0 and a new process of the program
        connected the same driver channel (proving the key this one was given); the new program. This object
        is done with then."""
        wait_for(lambda: self.process.poll() is not None, "the end of the restarting program", timeout)
        if self.process.returncode != 0:
            raise E2EError(f"the restarting program ended with {self.process.returncode} (see {self.log_path})")
        self._socket.close()
        new = Program.__new__(Program)
        new.desk, new.log_path, new._listener, new._key = self.desk, self.log_path, self._listener, self._key
        self._listener = None
        new._log_file = open(new.log_path, "ab")
        new.process = None
        self.desk.programs.append(new)
        new._connect(timeout)
        started = new._seen - self._seen
        if len(started) != 1:
            raise E2EError(f"not one new {self.desk.program_exe.name} process after the restart: {sorted(started)}")
        new.process = WineProcess(started.pop())
        return new

    def quit(self, timeout=30):
        """Ends the program as its own exit does; kills it when it does not end in time."""
        if self.process.poll() is not None:
            return self._close()
        try:
            self.request("exit", timeout=10, code=0)
            self.process.wait(timeout)
        except (E2EError, subprocess.TimeoutExpired) as error:
            self.kill()
            raise E2EError(f"the program did not end on request ({error}); killed")
        finally:
            self._close()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        self._close()

    def _close(self):
        for channel in (getattr(self, "_socket", None), self._listener):
            try:
                channel.close()
            except (OSError, AttributeError):
                pass
        self._log_file.close()
