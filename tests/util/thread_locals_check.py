#!/usr/bin/env python3
"""Every thread_local of the tree is trivially destructible, and says so with a static_assert.

mingw-w64's emulated thread-local storage frees a thread's block before the destructors of its
thread-local objects run at thread exit, so one with a destructor corrupts the heap of the
Windows build each time such a thread ends. The compiler checks each static_assert; this check
makes sure no thread_local comes without one.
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


def main(roots):
    problems = []
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix in {".cpp", ".hpp", ".h", ".inc", ".cc"} and path.is_file():
                problems += unguarded(path)
    for p in problems:
        print(f"{p}\n  a thread_local needs static_assert(std::is_trivially_destructible_v<decltype(name)>)")
    print(f"thread_locals: {len(problems)} unguarded")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
