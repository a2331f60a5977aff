#!/usr/bin/env python3
"""Two faults of the Windows toolchain that no compiler warns of stay out of the tree.

- mingw-w64's emulated thread-local storage frees a thread's block before the destructors of its
  thread-local objects run at thread exit, so one with a destructor corrupts the heap each time
  such a thread ends. Every thread_local is trivially destructible and says so with a
  static_assert, which the compiler checks; this check makes sure none comes without one.
- libstdc++ gives std::shared_mutex (and std::shared_timed_mutex) an empty destructor where the
  threads library has a static initializer, and winpthreads sets the lock up with system handles
  on first use: each one locked is never given back.
"""
import pathlib
import re
import sys

DECLARATION = re.compile(r"\bthread_local\b[^;=({]*?([A-Za-z_][\w:]*)\s*(?:[;=({]|\[)")


def code_lines(text):
    """The lines with // comments and string literals blanked, so prose never counts."""
    for line in text.splitlines():
        line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
        yield line.split("//", 1)[0]


def unguarded(path):
    text = path.read_text(encoding="utf-8", errors="replace")
    found = []
    for number, line in enumerate(code_lines(text), 1):
        if "thread_local" not in line:
            continue
        match = DECLARATION.search(line)
        name = match.group(1) if match else None
        # A static member is defined by its qualified name and guarded inside its class.
        names = {name, name.rsplit("::", 1)[-1]} if name else set()
        qualified = [f"static_assert(std::is_trivially_destructible_v<decltype({n})>" for n in names]
        if not name or not any(g in text for g in qualified):
            found.append(f"{path}:{number}: {line.strip()}")
    return found


SHARED_LOCK = re.compile(r"\bstd::shared(?:_timed)?_mutex\b")


def leaking_locks(path):
    text = path.read_text(encoding="utf-8", errors="replace")
    return [f"{path}:{number}: {line.strip()}" for number, line in enumerate(code_lines(text), 1)
            if SHARED_LOCK.search(line)]


def main(roots):
    unguarded_locals, locks = [], []
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix in {".cpp", ".hpp", ".h", ".inc", ".cc"} and path.is_file():
                unguarded_locals += unguarded(path)
                locks += leaking_locks(path)
    for p in unguarded_locals:
        print(f"{p}\n  a thread_local needs static_assert(std::is_trivially_destructible_v<decltype(name)>)")
    for p in locks:
        print(f"{p}\n  a shared mutex is never given back in the Windows build: use std::mutex")
    print(f"thread_locals: {len(unguarded_locals)} unguarded; shared mutexes: {len(locks)}")
    return 1 if unguarded_locals or locks else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
