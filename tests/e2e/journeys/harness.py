"""The journey harness: the real program binary, started as `scripts/start.sh` starts it on a
machine with a display, with a fresh profile under its own Xvfb, driven through real X input.

The program connects to a Unix socket of ours (RUVA_TEST_DRIVER) and, once the harness proved the key
it gave the program (driver_key.py), the harness reads over it what
a window's page shows (scripts run in the page) and where its windows are on screen. It acts only
through the X server (xdotool: pointer moves, clicks, keys), never by calling page functions, and
saves a screenshot of the window at every step, checking that the window is not blank or black.

    j = Journey("j02", exe)            # Xvfb, fresh profile, loopback provider
    j.start()                          # the program; waits for its driver channel
    j.click("chat-1", "button[aria-label='History']")
    j.wait("chat-1", "document.querySelector('.history-panel')", "the history panel")
    j.shot("history open", "chat-1")
    j.finish()                         # ends the program, Xvfb and the provider
"""
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from provider import Provider

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import driver_key  # noqa: E402
from profile_env import profile_env  # noqa: E402
from xscreen import ScreenError, grab, png, start_xvfb  # noqa: E402

IDENTIFIER = "app.ruvadi.desktop"
SCREEN = (1920, 1080)
# JOURNEY_TRACE=1: every call to the program, its time and its outcome on standard error.
TRACE = os.environ.get("JOURNEY_TRACE") == "1"


# The page's own record of the last presses it saw (their targets and times), kept for a failure's
# message: a press the page never saw is told apart from one its handler did not act on. A press
# aimed at an element (`__journeyAim`) notes, when the page takes it, whether it landed there.
PRESS_LOG = """if (!window.__journeyPresses) {
      // Whether `e` or an element around it is the one aimed at.
      window.__journeyOnAim = (e, aim) => {
        for (; e; e = e.parentElement)
          if (e.matches(aim.selector) && (aim.text === null || e.textContent.trim() === aim.text)) return true;
        return false;
      };
      window.__journeyPresses = [];
      window.__journeyDowns = 0;
      for (const type of ['pointerdown', 'click']) {
        addEventListener(type, (e) => {
          const t = e.target instanceof Element ? e.target : null;
          const button = t?.closest('button');
          window.__journeyPresses.push(`${type} ${t ? t.tagName.toLowerCase() : String(e.target)}`
            + (button ? ` in button.${button.className}` : '') + ` at ${Math.round(performance.now())} ms`);
          if (window.__journeyPresses.length > 8) window.__journeyPresses.shift();
          if (type !== 'pointerdown') return;
          // What stood under the press when the page took it (a disabled control is hit there too,
          // though its events go elsewhere).
          const aim = window.__journeyAim;
          const hit = document.elementFromPoint(e.clientX, e.clientY) ?? t;
          window.__journeyLanded = !aim || window.__journeyOnAim(hit, aim);
          window.__journeyDowns += 1;
        }, true);
      }
    }"""


class JourneyError(AssertionError):
    pass


class Journey:
    def __init__(self, name, exe, out_dir=None):
        self.name = name
        self.exe = str(exe)
        self.out_dir = Path(out_dir or os.environ.get("JOURNEY_OUT") or Path(tempfile.gettempdir()) / "journeys") / name
        shutil.rmtree(self.out_dir, ignore_errors=True)
        self.out_dir.mkdir(parents=True)
        self.steps = 0
        self.last_click = None
        self.home = Path(tempfile.mkdtemp(prefix=f"ruva-{name}-"))
        self.env = self._profile_env()
        self.display = self._start_xvfb()
        self.env["DISPLAY"] = self.display
        self.provider = Provider()
        self.program = None
        self.log = open(self.out_dir / "program.log", "ab")
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._driver_path = str(self.home / "driver.sock")
        self._listener.bind(self._driver_path)
        self._listener.listen(4)
        self._driver_key = driver_key.new_key()
        self.env.update(driver_key.environment(self._driver_key, self._driver_path))
        self._channel = None
        self._buffer = b""
        self._next_id = 0
        self._x = None

    # ---- the profile and the processes -------------------------------------------------------
    def _profile_env(self):
        env = profile_env(self.home)
        # Downloads and the like go to the fresh home, never the runner's.
        (self.home / "Downloads").mkdir(exist_ok=True)
        return env

    @property
    def data_dir(self):
        return Path(self.env["XDG_CONFIG_HOME"]) / IDENTIFIER

    @property
    def database(self):
        return self.data_dir / "ruva-di.db"

    def _start_xvfb(self):
        try:
            self._xvfb, display = start_xvfb(*SCREEN)
        except ScreenError as e:
            raise JourneyError(str(e)) from None
        return display

    def start(self, *args, wait_for_driver=True):
        """Starts the program with the launch arguments; waits until it connects its driver channel."""
        if self.program and self.program.poll() is None:
            raise JourneyError("the program is already running")
        self.log.write(f"\n---- start {' '.join(args)} ----\n".encode())
        self.log.flush()
        self.program = subprocess.Popen([self.exe, *args], env=self.env, stdout=self.log, stderr=self.log,
                                        start_new_session=True)
        if wait_for_driver:
            self._accept()
        return self.program

    def second_start(self, *args, timeout=30):
        """A second start of the program with arguments (handed over to the running one); its exit code."""
        self.log.write(f"\n---- second start {' '.join(args)} ----\n".encode())
        self.log.flush()
        return subprocess.run([self.exe, *args], env=self.env, stdout=self.log, stderr=self.log,
                              timeout=timeout).returncode

    def _accept(self, timeout=60):
        self._listener.settimeout(timeout)
        try:
            connection, _ = self._listener.accept()
        except socket.timeout:
            raise JourneyError(f"the program did not connect its driver channel within {timeout} s "
                               f"(exit code {self.program.poll()}; see {self.out_dir / 'program.log'})")
        if self._channel:
            self._channel.close()
        try:
            rest = driver_key.prove(connection, self._driver_key, timeout)
        except driver_key.DriverKeyError as e:
            connection.close()
            raise JourneyError(f"{e} (see {self.out_dir / 'program.log'})") from None
        self._channel = connection
        self._buffer = rest

    def wait_exit(self, timeout=30):
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyError(f"the program did not end within {timeout} s")

    def quit(self, timeout=30):
        """Ends the program as a user does from outside: a second start with --quit."""
        self.second_start("--quit")
        code = self.wait_exit(timeout)
        self._channel = None
        return code

    def kill(self):
        """kill -9, as a crash or a power cut would."""
        os.killpg(self.program.pid, signal.SIGKILL)
        self.program.wait(10)
        self._channel = None

    def web_processes(self):
        """The pids of the program's web processes."""
        out = []
        for status in Path("/proc").glob("[0-9]*/status"):
            try:
                fields = dict(line.split(":\t", 1) for line in status.read_text().splitlines() if ":\t" in line)
            except OSError:
                continue
            if fields.get("PPid", "").strip() == str(self.program.pid) and "WebKitWebProces" in fields.get("Name", ""):
                out.append(int(status.parent.name))
        return out

    def finish(self):
        if self.program and self.program.poll() is None:
            try:
                os.killpg(self.program.pid, signal.SIGTERM)
                self.program.wait(10)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                os.killpg(self.program.pid, signal.SIGKILL)
        self.provider.stop()
        self._xvfb.terminate()
        self._xvfb.wait(10)
        self._listener.close()
        shutil.rmtree(self.home, ignore_errors=True)

    # ---- reading the pages -------------------------------------------------------------------
    def _request(self, request, timeout):
        if not self._channel:
            raise JourneyError("no driver channel: the program is not running")
        self._next_id += 1
        request["id"] = self._next_id
        self._channel.sendall((json.dumps(request) + "\n").encode())
        sent = time.monotonic()
        deadline = sent + timeout
        while True:
            while b"\n" in self._buffer:
                line, self._buffer = self._buffer.split(b"\n", 1)
                answer = json.loads(line)
                if answer.get("id") != self._next_id:
                    continue  # the late answer of a request that timed out
                if TRACE:
                    print(f"{time.strftime('%H:%M:%S')} {request.get('op')} {request.get('label', '')} "
                          f"{time.monotonic() - sent:.2f} s {'ok' if answer['ok'] else answer['error']}: "
                          f"{' '.join(request.get('body', '').split())[:100]}", file=sys.stderr, flush=True)
                if not answer["ok"]:
                    raise JourneyError(f"{request.get('op')} failed: {answer['error']}")
                return answer.get("value")
            left = deadline - time.monotonic()
            if left <= 0:
                self.dump_threads()
                raise JourneyError(f"no answer from the program within {timeout} s to {request.get('op')} "
                                   f"{request.get('label', '')}: its page or its main loop is stuck")
            ready, _, _ = select.select([self._channel], [], [], left)
            if ready:
                chunk = self._channel.recv(1 << 20)
                if not chunk:
                    raise JourneyError("the program closed the driver channel (did it end?)")
                self._buffer += chunk

    def js(self, label, body, timeout=30):
        """Runs an async function body in the page of window `label`; its JSON value."""
        return self._request({"op": "script", "label": label, "body": body}, timeout)

    def windows(self, timeout=15):
        """{label: {x, y, width, height, visible, mapped}} of the program's windows."""
        return self._request({"op": "windows"}, timeout)

    def wait(self, label, expression, what, timeout=20):
        """Waits, frame by frame in the page, until `expression` (or the promise it gives) is truthy; its value."""
        value = self.js(label, self._wait_body(expression, timeout), timeout=timeout + 15)
        if not value:
            self._timed_out(label, what, timeout)
        return value

    @staticmethod
    def _wait_body(expression, timeout):
        return f"""
          const deadline = performance.now() + {int(timeout * 1000)};
          for (;;) {{
            const value = await (() => {{ return ({expression}); }})();
            if (value) return value instanceof Node ? true : value;
            if (performance.now() > deadline) return null;
            await new Promise((r) => setTimeout(r, 30));
          }}"""

    def _timed_out(self, label, what, timeout):
        self.shot(f"timeout {what}", label, check=False)
        raise JourneyError(f"{label}: {what} did not happen within {timeout} s; {self.page_state(label)}")

    def page_state(self, label):
        """What the page shows, for a failure's message: its overlays, notices, focus, the age of the
        page (a young page was loaded again) and where the last click went."""
        try:
            origin = self.windows(timeout=5).get(label) or {}
            at = None
            if self.last_click and "x" in origin:
                at = [self.last_click[0] - origin["x"], self.last_click[1] - origin["y"]]
            script = """const at = AT;
              const name = (e) => e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).trim().split(/\\s+/).join('.') : '')
                + Object.entries(e.dataset ?? {}).map(([k, v]) => `[${k}=${v}]`).join('');
              const under = at && document.elementFromPoint(at[0] / devicePixelRatio, at[1] / devicePixelRatio);
              return {overlays: [...document.querySelectorAll('.tour, .onboarding, .panel, .dialog')].map(name),
                      notices: [...document.querySelectorAll('[role=status], [role=alert]')]
                        .map((e) => e.textContent.trim().slice(0, 100)).filter(Boolean),
                      focus: document.activeElement ? name(document.activeElement) : null,
                      page_age_ms: Math.round(performance.now()),
                      under_last_click: under ? name(under) : null,
                      presses_seen: window.__journeyPresses ?? null};"""
            seen = self.js(label, script.replace("AT", json.dumps(at), 1), timeout=10)
            return f"the page shows {seen}; last click at {self.last_click}; window {origin}"
        except JourneyError as e:
            return f"the page's state could not be read ({e})"

    def wait_reloaded(self, label, expression, what, timeout=30):
        """Like `wait`, across a reload of the page: its scripts fail while it is gone, and a script
        the old page held as it went may never be answered, so each look is short and made again."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                value = self.js(label, self._wait_body(expression, max(1, min(5, left))), timeout=max(1, min(5, left)) + 5)
                if value:
                    return value
            except JourneyError:
                pass
            if time.monotonic() > deadline:
                self._timed_out(label, what, timeout)
            time.sleep(0.2)

    def wait_window(self, predicate, what, timeout=30):
        """Waits until predicate(windows) is truthy; its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate(self.windows())
            if value:
                return value
            if time.monotonic() > deadline:
                self.dump_threads()
                # A page whose web process is gone answers no script and never shows its window.
                raise JourneyError(f"{what} did not happen within {timeout} s: {self.windows()}; "
                                   f"web processes: {self.web_processes()}")
            time.sleep(0.1)

    def dump_threads(self):
        """The program's threads' stacks into threads.txt beside the screenshots: what a window
        that never came waits on."""
        if not self.program or self.program.poll() is not None or not shutil.which("gdb"):
            return
        try:
            stacks = subprocess.run(["gdb", "-p", str(self.program.pid), "-batch", "-ex", "thread apply all bt"],
                                    capture_output=True, text=True, timeout=120).stdout
        except subprocess.TimeoutExpired:
            return
        (self.out_dir / "threads.txt").write_text(stacks)

    def visible_chat(self, timeout=30):
        """The label of the one visible chat window (waits for it)."""
        def pick(ws):
            shown = [label for label, w in ws.items() if label.startswith("chat-") and w["visible"] and w["mapped"]]
            return shown[-1] if shown else None
        return self.wait_window(pick, "a visible chat window", timeout)

    def point(self, label, selector, text=None, timeout=20):
        """Screen position of the centre of the first visible element that matches `selector` (and
        whose trimmed text is `text`, when given). An element outside its scrolled area is brought
        into view with the mouse wheel, as a person would."""
        find = f"""(() => {{
            for (const e of document.querySelectorAll({json.dumps(selector)})) {{
              if ({json.dumps(text)} !== null && e.textContent.trim() !== {json.dumps(text)}) continue;
              const r = e.getBoundingClientRect();
              if (!(r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden')) continue;
              let box = {{top: 0, bottom: innerHeight, left: 0, right: innerWidth}};
              for (let p = e.parentElement; p; p = p.parentElement) {{
                const style = getComputedStyle(p);
                if (/(auto|scroll)/.test(style.overflowY) && p.scrollHeight > p.clientHeight) {{
                  box = p.getBoundingClientRect(); break;
                }}
              }}
              const y = r.top + r.height / 2;
              const scroll = y < box.top + 4 ? -1 : y > box.bottom - 4 ? 1 : 0;
              return {{x: r.left + r.width / 2, y, scroll, bx: (box.left + box.right) / 2,
                       by: (box.top + box.bottom) / 2, scale: devicePixelRatio}};
            }}
            return null; }})()"""
        what = f"a visible {selector}" + (f" '{text}'" if text else "")
        last = None
        for _ in range(60):
            rect = self.wait(label, find, what, timeout)
            origin = self.windows()[label]
            # An element that still moves (a panel sliding in, a dialog rising) is measured again.
            moved = last is None or abs(rect["x"] - last["x"]) > 0.5 or abs(rect["y"] - last["y"]) > 0.5
            last = rect
            if moved:
                self.js(label, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
                continue
            if not rect["scroll"]:
                return (round(origin["x"] + rect["x"] * rect["scale"]), round(origin["y"] + rect["y"] * rect["scale"]))
            self.xdotool("mousemove", "--sync", round(origin["x"] + rect["bx"] * rect["scale"]),
                         round(origin["y"] + rect["by"] * rect["scale"]))
            self.xdotool("click", "--repeat", 2, 5 if rect["scroll"] > 0 else 4)
            self.js(label, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        raise JourneyError(f"{label}: {what} cannot be scrolled into view")

    # ---- acting through the X server ---------------------------------------------------------
    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise JourneyError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def click(self, label, selector, text=None, button=1):
        """Points at the element and presses once it lies under the pointer, as a person does. An
        element that moved before the press (a notice pushing the view up, a bubble placed again)
        is looked for again; so is one that moved after it, before a busy page took the press: the
        page places a press where its elements stand when it takes it. Such a missed press is
        printed, as a person would see it miss."""
        for attempt in range(3):
            for _ in range(3):
                x, y = self.point(label, selector, text)
                self.xdotool("mousemove", "--sync", x, y)
                downs = self._under_pointer(label, selector, text, x, y)
                if downs is not None:
                    break
            self._press(x, y, button)
            landed = self._landed(label, downs)
            if landed is not False:
                return
            print(f"{label}: the page took the press aimed at {selector} on something else; pressing again",
                  file=sys.stderr, flush=True)
        raise JourneyError(f"{label}: three presses aimed at {selector} landed elsewhere; {self.page_state(label)}")

    def _under_pointer(self, label, selector, text, x, y):
        """The page's count of presses so far when the element lies under the pointer, else None."""
        origin = self.windows().get(label) or {}
        if "x" not in origin:
            return None
        aim = json.dumps({"selector": selector, "text": text})
        return self.js(label, f"""{PRESS_LOG}
            const aim = {aim};
            const hit = document.elementFromPoint(
              {x - origin["x"]} / devicePixelRatio, {y - origin["y"]} / devicePixelRatio);
            if (!window.__journeyOnAim(hit, aim)) return null;
            window.__journeyAim = aim;
            return window.__journeyDowns;""")

    def _landed(self, label, downs, timeout=10):
        """Whether the page took the press on the element aimed at: None when it cannot tell (the page
        went, or took no press within `timeout` s)."""
        if downs is None:
            return None
        try:
            return self.js(label, f"""const deadline = performance.now() + {timeout * 1000};
                while ((window.__journeyDowns ?? 0) <= {downs} && performance.now() < deadline)
                  await new Promise((r) => setTimeout(r, 20));
                const landed = (window.__journeyDowns ?? 0) > {downs} ? window.__journeyLanded : null;
                window.__journeyAim = null;
                return landed;""", timeout=timeout + 15)
        except JourneyError:
            return None

    def click_at(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        self._press(x, y, button)

    def _press(self, x, y, button):
        # Where the pointer already is: a move there with --sync would wait for a motion that never comes.
        self.last_click = (x, y, button)
        self.xdotool("click", button)

    def key(self, *keys):
        self.xdotool("key", "--delay", 40, *keys)

    def type(self, text):
        # A character the keyboard map lacks is typed as a person types it, by its code after
        # Ctrl+Shift+U: xdotool would map it to a spare key for a moment, and a busy page reads
        # that key after the map changed back, so the character was lost.
        for run in re.findall(r"[\x00-\x7f]+|[^\x00-\x7f]", text):
            if ord(run[0]) <= 0x7F:
                self.xdotool("type", "--delay", 60, run)
            else:
                self.xdotool("key", "--delay", 60, "ctrl+shift+u", *f"{ord(run):x}", "space")

    def choose(self, label, selector, option):
        """Picks the option with the text `option` of a drop-down: a click opens its menu, the arrow
        keys walk to the option and Return takes it."""
        # A view that was just opened may still be putting its drop-down up (a slow build).
        self.wait(label, f"""[...(document.querySelector({json.dumps(selector)})?.options ?? [])].some(
            (o) => !o.hidden && o.textContent.trim() === {json.dumps(option)})""", f"option '{option}' in {selector}")
        where = self.js(label, f"""const s = document.querySelector({json.dumps(selector)});
            if (!s) return null;
            const options = [...s.options].filter((o) => !o.hidden);
            return {{at: options.findIndex((o) => o.selected),
                     to: options.findIndex((o) => o.textContent.trim() === {json.dumps(option)}),
                     texts: options.map((o) => o.textContent.trim())}};""")
        if not where or where["to"] < 0:
            raise JourneyError(f"{label}: no option '{option}' in {selector}: {where}")
        before = self._toplevels()
        self.click(label, selector)
        # The menu opens on the X server, outside the page: wait until it is mapped.
        deadline = time.monotonic() + 10
        while not (self._toplevels() - before) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)
        steps = where["to"] - max(where["at"], 0)
        if steps:
            self.key(*(["Down"] * steps if steps > 0 else ["Up"] * -steps))
        self.key("Return")
        self.wait(label, f"document.querySelector({json.dumps(selector)})?.selectedOptions[0]?.textContent.trim() === "
                         f"{json.dumps(option)}", f"'{option}' chosen in {selector}")

    def _toplevels(self):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                                env=self.env, capture_output=True, text=True, timeout=30)
        return set(result.stdout.split())

    def text(self, label, selector):
        """The trimmed texts of the elements that match `selector`."""
        return self.js(label, f"return [...document.querySelectorAll({json.dumps(selector)})]"
                              ".map((e) => e.textContent.trim());")

    def focus(self, label, selector):
        """Clicks the field and waits until the page has taken the click: keys reach the page in a
        queue of their own and overtake a click still on its way under load. A click that did not
        land (the page still moved under the pointer) is made again, as a person would."""
        focused = f"document.activeElement?.matches({json.dumps(selector)})"
        for _ in range(2):
            self.click(label, selector)
            try:
                self.wait(label, focused, f"the focus in {selector}", 5)
                return
            except JourneyError:
                pass
        self.click(label, selector)
        self.wait(label, focused, f"the focus in {selector}")

    def type_into(self, label, selector, text):
        """Types into the field once it has the focus; waits until the field holds the text."""
        self.focus(label, selector)
        self.type(text)
        try:
            self.wait(label, f"document.querySelector({json.dumps(selector)})?.value?.endsWith({json.dumps(text)})",
                      f"the typed text in {selector}")
        except JourneyError as e:
            # What the field holds and where the focus went tell a lost key from a page that moved on.
            seen = self.js(label, f"""const field = document.querySelector({json.dumps(selector)});
                const active = document.activeElement;
                return {{value: field ? field.value.slice(-80) : null,
                         focus: active ? active.tagName + '.' + active.className : null}};""")
            raise JourneyError(f"{e}; the field holds {seen}") from None

    # ---- steps every journey takes ---------------------------------------------------------
    def onboard(self, chat):
        """A new user's way through the onboarding: continue (again, when start with Windows is
        refused), sign in later, skip the tour; ends at the empty chat."""
        self.wait(chat, "document.querySelector('.onboarding[data-screen=intro] button.onboarding-primary')",
                  "the onboarding")
        self.click(chat, "button.onboarding-primary")
        screen = self.wait(chat, """document.querySelector('.onboarding[data-screen=login]') ? 'login'
                                    : document.querySelector('.onboarding-error') ? 'refused' : null""",
                           "the sign-in screen")
        if screen == "refused":
            self.click(chat, "button.onboarding-primary")
            self.wait(chat, "document.querySelector('.onboarding[data-screen=login]')", "the sign-in screen")
        self.click(chat, ".onboarding-login-footer button:last-child")
        self.wait(chat, "document.querySelector('.tour .tour-skip')", "the tour")
        self.click(chat, ".tour .tour-skip")
        self.wait(chat, "!document.querySelector('.tour, .onboarding') && document.querySelector('textarea.composer-input')",
                  "the empty chat")

    # ---- screenshots -------------------------------------------------------------------------
    def window_image(self, label=None):
        """(width, height, rgb) of what the window `label` (or the screen) shows now."""
        window = None
        if label:
            try:
                window = (self.windows(timeout=5).get(label) or {}).get("xid") or None
            except JourneyError:
                pass
        return grab(self.display, window)

    def painted(self, label, timeout=10):
        """(width, height, rgb) of the window `label` once it shows what its page holds now.

        The window shows a page's frame some time after the page drew it (seconds, after a quiet
        spell under Xvfb), so a dot of a colour of its own is put on the page, at the top edge's
        middle, and the window is read until it shows the dot (all earlier changes with it). The
        image keeps the dot; the page loses it again. A window that shows nothing of its page
        within `timeout` (hidden, stuck) gives its last image."""
        colour = tuple(random.randrange(40, 216) for _ in range(3))
        try:
            spot = self.js(label, f"""
              const dot = document.createElement('div');
              dot.setAttribute('data-journey-frame', '');
              dot.style.cssText = 'position:fixed;left:50%;top:0;width:4px;height:4px;z-index:2147483647;'
                + 'pointer-events:none;background:rgb{colour}';
              document.documentElement.append(dot);
              return {{x: (innerWidth / 2 + 2) * devicePixelRatio, y: 2 * devicePixelRatio}};""", timeout=5)
            window = self.windows(timeout=5)[label]
            top = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window["xid"]).split())
            x = round(window["x"] - int(top["X"]) + spot["x"])
            y = round(window["y"] - int(top["Y"]) + spot["y"])
        except (JourneyError, KeyError):
            return self.window_image(label)
        deadline = time.monotonic() + timeout
        while True:
            width, height, rgb = image = self.window_image(label)
            at = (y * width + x) * 3
            shown = 0 <= x < width and 0 <= y < height and all(abs(rgb[at + i] - colour[i]) <= 3 for i in range(3))
            if shown or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        try:
            self.js(label, "document.querySelectorAll('[data-journey-frame]').forEach((d) => d.remove()); return true;",
                    timeout=5)
        except JourneyError:
            pass
        return image

    def shot(self, step, label=None, check=True, settle=5):
        """Saves the screen (or window `label`) as NN-step.png. Checks that it is not blank or black,
        giving the window `settle` seconds to draw what its page already holds."""
        self.steps += 1
        safe = "".join(c if c.isalnum() or c in "-_" else "-" for c in step.lower())
        path = self.out_dir / f"{self.steps:02d}-{safe}.png"
        # What the page holds reaches the X window some frames later.
        width, height, rgb = self.painted(label) if label else self.window_image()
        deadline = time.monotonic() + settle
        while True:
            colours = len(set(rgb[i:i + 3] for i in range(0, len(rgb), 3 * 97)))
            if not check or colours >= 6 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
            width, height, rgb = self.window_image(label)
        path.write_bytes(png(width, height, rgb))
        if check and colours < 6:
            raise JourneyError(f"step '{step}': the window is blank or black ({colours} colours; {path})")
        return path

    # ---- the stored sessions -----------------------------------------------------------------
    def query(self, sql, *args):
        """Rows of a read-only query on the session database ([] before it exists)."""
        import sqlite3
        if not self.database.exists():
            return []
        connection = sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=10)
        try:
            return connection.execute(sql, args).fetchall()
        finally:
            connection.close()

    def wait_stored(self, sql, predicate, what, timeout=20):
        """Polls a query until predicate(rows) holds; the rows."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.query(sql)
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise JourneyError(f"{what} is not stored within {timeout} s: {rows}")
            time.sleep(0.1)

    def stored_messages(self):
        """Messages of the database as (session id, role, content), in order (read-only)."""
        import sqlite3
        if not self.database.exists():
            return []
        connection = sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=10)
        try:
            return connection.execute(
                "SELECT session_id, role, content FROM messages ORDER BY session_id, sequence").fetchall()
        finally:
            connection.close()
