#!/usr/bin/env python3
"""The style checker's length rules, on a small tree of its own (no
checkout, so every file below it is read): a source over the file length
fails the check, one at it passes, and a long function of the product is
noted without failing while the same function in a test is not."""

import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-style"


def function(name, body_lines):
    return [f"int {name}() {{"] + ["    int x = 0;"] * body_lines + ["    return x;", "}"]


def check(files):
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        # The tree's own layout rules, so that only the lengths are judged.
        (root / ".clang-format").write_text((CHECKER.parents[1] / ".clang-format").read_text())
        for rel, lines in files.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("\n".join(lines) + "\n")
        r = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    rows = [
        # name, files, exit code, what the output must hold, what it must not
        ("a source at the limit", {"src/a.cpp": ["int a = 0;"] * 600}, 0, [], ["lines, over"]),
        ("a source over the limit", {"src/a.cpp": ["int a = 0;"] * 601}, 1, ["src/a.cpp: 601 lines, over 600"], []),
        ("a script over the limit", {"scripts/t.py": ["x = 0"] * 601}, 1, ["scripts/t.py: 601 lines"], []),
        ("a long function is a note", {"src/f.cpp": function("f", 100)}, 0, ["src/f.cpp:1: f has 103 lines"], []),
        ("a function at the limit", {"src/f.cpp": function("f", 97)}, 0, [], ["has 100 lines"]),
        ("a long test is no note", {"src/tests/f.cpp": function("f", 100)}, 0, [], ["note:"]),
    ]
    failed = 0
    for name, files, code, holds, lacks in rows:
        got, out = check(files)
        problems = []
        if got != code:
            problems.append(f"exit {got}, not {code}")
        problems += [f"no {h!r}" for h in holds if h not in out]
        problems += [f"says {l!r}" for l in lacks if l in out]
        if problems:
            failed += 1
            print(f"{name}: {'; '.join(problems)}\n{out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
