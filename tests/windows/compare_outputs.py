#!/usr/bin/env python3
"""The Windows de4.exe under wine against the Linux de4, over the sample:
every format export writes, and the other commands, compared. The text
formats byte for byte; a SQLite database by its SQL dump, a workbook by
the XML of its parts (both hold the time they were written).
Usage: compare_outputs.py LINUX_DE4 WINDOWS_DE4 WINE_RUN SAMPLE_DIR WORK_DIR
Exits 77 (skipped) when LINUX_DE4 is not there."""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import zipfile

FORMATS = ["csv", "tsv", "json", "jsonl", "text", "sql", "sqlite", "xlsx"]
# Other command lines, their output on stdout; "@" is the sample.
COMMANDS = [
    ["schema", "@"],
    ["schema", "--json", "@"],
    ["info", "@"],
    ["info", "--json", "@"],
    ["record", "@", "0"],
    ["trace", "@"],
    ["export", "-q", "--date-format", "iso", "--with-position", "@"],
    ["export", "-q", "-f", "jsonl", "--raw-numbers", "@"],
    ["export", "-q", "-f", "sql", "--dialect", "postgres", "--copy", "@"],
    ["export", "-q", "--encoding", "CP850", "-j", "4", "@"],
]


def windows_path(path):
    """The path as a Windows program is given it under wine (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command):
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, LANG="C.UTF-8"))
    return r.returncode, r.stdout, r.stderr


def sqlite_dump(path):
    con = sqlite3.connect(path)
    try:
        return "\n".join(con.iterdump())
    finally:
        con.close()


def xlsx_parts(path):
    """{part name: bytes}, the times the workbook was written taken out."""
    parts = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            data = z.read(name)
            if name == "docProps/core.xml":
                data = re.sub(rb"<dcterms:(created|modified)[^>]*>[^<]*</dcterms:\1>", b"", data)
            parts[name] = data
    return parts


def same_file(fmt, linux, windows):
    if fmt == "sqlite":
        return sqlite_dump(linux) == sqlite_dump(windows)
    if fmt == "xlsx":
        return xlsx_parts(linux) == xlsx_parts(windows)
    with open(linux, "rb") as a, open(windows, "rb") as b:
        return a.read() == b.read()


def main():
    linux_de4, windows_de4, wine_run, sample_dir, work = sys.argv[1:6]
    if not os.access(linux_de4, os.X_OK):
        print(f"no Linux de4 at {linux_de4}: build it first (make test-windows does)")
        return 77
    sample = os.path.join(sample_dir, "CUSTOMER.DBD")
    shutil.rmtree(work, ignore_errors=True)
    # The Windows outputs go to a folder whose name is not ASCII.
    windows_work = os.path.join(work, "Έξοδος")
    os.makedirs(windows_work)
    failed = []

    def both(args_linux, args_windows, what):
        lin = run([linux_de4] + args_linux)
        win = run([wine_run, windows_de4] + args_windows)
        if lin[0] != win[0]:
            failed.append(f"{what}: exit {lin[0]} on Linux, {win[0]} on Windows: {win[2].decode(errors='replace')}")
            return None
        return lin, win

    # Every format into a file, by -o.
    for fmt in FORMATS:
        linux_out = os.path.join(work, f"linux.{fmt}")
        windows_out = os.path.join(windows_work, f"windows.{fmt}")
        r = both(["export", "-q", "-f", fmt, "-o", linux_out, sample],
                 ["export", "-q", "-f", fmt, "-o", windows_path(windows_out), windows_path(sample)],
                 f"export -f {fmt}")
        if r is None:
            continue
        if not os.path.exists(windows_out):
            failed.append(f"export -f {fmt}: no output written")
        elif not same_file(fmt, linux_out, windows_out):
            failed.append(f"export -f {fmt}: the outputs differ ({linux_out}, {windows_out})")
        else:
            print(f"export -f {fmt} -o FILE: the same")
    # The sample's folder as a batch: into a folder of outputs, and into
    # one database and one workbook.
    for fmt, name in [("csv", "out-csv"), ("jsonl", "out-jsonl"), ("sqlite", "all.sqlite"),
                      ("xlsx", "all.xlsx")]:
        linux_out = os.path.join(work, "linux-" + name)
        windows_out = os.path.join(windows_work, "windows-" + name)
        if "." not in name:
            os.makedirs(linux_out)
            os.makedirs(windows_out)
        r = both(["export", "-q", "-f", fmt, "-o", linux_out, sample_dir],
                 ["export", "-q", "-f", fmt, "-o", windows_path(windows_out),
                  windows_path(sample_dir)], f"export -f {fmt} of a folder")
        if r is None:
            continue
        if "." in name:
            same = os.path.exists(windows_out) and same_file(fmt, linux_out, windows_out)
        else:
            files = sorted(os.listdir(linux_out))
            same = files == sorted(os.listdir(windows_out)) and all(
                same_file(fmt, os.path.join(linux_out, f), os.path.join(windows_out, f))
                for f in files)
        if same:
            print(f"export -f {fmt} -o {name} FOLDER: the same")
        else:
            failed.append(f"export -f {fmt} of a folder: the outputs differ ({windows_out})")
    # Standard output, the sample given as the Windows program is given it.
    for args in [["export", "-q", "-f", fmt, "@"] for fmt in FORMATS[:6]] + COMMANDS:
        what = " ".join(args)
        r = both([sample if a == "@" else a for a in args],
                 [windows_path(sample) if a == "@" else a for a in args], what)
        if r is None:
            continue
        lin, win = r
        # Outputs name the sample and its data file by the path each was
        # given, each in its system's form.
        win_out = win[1]
        folder = windows_path(sample_dir) + "\\"
        for form in (folder, folder.replace("\\", "\\\\")):
            win_out = win_out.replace(form.encode(), os.path.abspath(sample_dir).encode() + b"/")
        lin_out = lin[1].replace(sample.encode(), b"@")
        win_out = win_out.replace(sample.encode(), b"@")
        if lin_out != win_out:
            with open(os.path.join(work, "differs.linux"), "wb") as f:
                f.write(lin_out)
            with open(os.path.join(work, "differs.windows"), "wb") as f:
                f.write(win_out)
            failed.append(f"{what} (stdout): the outputs differ (see {work}/differs.*)")
        else:
            print(f"{what} (stdout): the same")
    for f in failed:
        print("DIFFERS: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
