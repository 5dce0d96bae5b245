#!/usr/bin/env python3
"""Runs the code page table program (through an emulator when given) and
compares what it prints with the expected tables, naming each byte that
differs by its code page.
Usage: compare_code_pages.py EXPECTED PROGRAM [EMULATOR]"""

import os
import subprocess
import sys


def tables(text):
    """{(code page, byte or None): line} of the program's output."""
    out, page = {}, None
    for line in text.replace("\r\n", "\n").splitlines():
        if line.startswith("  "):
            out[(page, line.split()[0])] = line.strip()
        else:
            page = line.split(" ")[0]
            out[(page, None)] = line
    return out


def main():
    expected_path, program = sys.argv[1], sys.argv[2]
    command = sys.argv[3:4] + [program]
    got_text = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout.decode()
    if os.environ.get("DE4_UPDATE_CODE_PAGES") == "1" and len(command) == 1:
        with open(expected_path, "w", encoding="utf-8", newline="\n") as f:
            f.write(got_text)
        return 0
    with open(expected_path, encoding="utf-8") as f:
        expected = tables(f.read())
    got = tables(got_text)
    differ = [k for k in expected if got.get(k) != expected[k]]
    differ += [k for k in got if k not in expected]
    for key in differ:
        print(f"{key[0]} {key[1] or ''}: expected {expected.get(key)!r}, got {got.get(key)!r}")
    if differ:
        print(f"{len(differ)} entries differ from {expected_path}")
        return 1
    print(f"the tables of all {sum(1 for k in expected if k[1] is None)} encodings are the same")
    return 0


if __name__ == "__main__":
    sys.exit(main())
