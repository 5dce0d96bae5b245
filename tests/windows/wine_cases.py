#!/usr/bin/env python3
"""de4.exe under wine against the Linux de4, one behaviour per run:
  names      databases with names that are not ASCII and data files of any
             case convert into the Linux bytes; messages are UTF-8 and name
             the files as the disk spells them
  same-named -r over two folders with a CUSTOMER.DBD each: one output each,
             named as the Linux de4 names them
  paths      outputs and inputs as drive paths (Z:\\, C:\\), drive-relative
             (Z:name) and long form (\\\\?\\Z:\\): the Linux bytes, nothing
             left beside them
  interrupt  Ctrl-C while a large export is written: no temporary or
             partial output, an existing database unchanged
  generated  generated databases, intact and damaged, at -j 1 and -j 4
Usage: wine_cases.py CHECK LINUX_DE4 WINDOWS_DE4 WINE_RUN SAMPLE_DIR WORK_DIR
make_bench_db is looked for beside LINUX_DE4. Exits 77 (skipped) when a
Linux program is not there."""

import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time


def windows_path(path):
    """The path as a Windows program is given it under wine (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Check:
    def __init__(self, linux_de4, windows_de4, wine_run, sample_dir, work):
        self.linux_de4 = os.path.abspath(linux_de4)
        self.windows_de4 = os.path.abspath(windows_de4)
        self.wine_run = os.path.abspath(wine_run)
        self.sample_dir = os.path.abspath(sample_dir)
        self.work = os.path.abspath(work)
        self.failed = []

    def run(self, command, cwd=None):
        r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                           env=dict(os.environ, LANG="C.UTF-8"))
        return r.returncode, r.stdout, r.stderr

    def linux(self, args, cwd=None):
        return self.run([self.linux_de4] + args, cwd)

    def windows(self, args, cwd=None):
        return self.run([self.wine_run, self.windows_de4] + args, cwd)

    def expect(self, ok, what, detail=""):
        print(f"{what}: {'as expected' if ok else 'NOT as expected'}")
        if not ok:
            self.failed.append(f"{what}: {detail}")

    def same_run(self, what, lin, win, folders):
        """Exit status, stdout and stderr alike, once each Windows path of
        FOLDERS is written as its Linux one. Messages must be UTF-8."""
        lo, le = lin[1], lin[2]
        # Messages end their lines as the system's text files do.
        wo, we = win[1], win[2].replace(b"\r\n", b"\n")
        for folder in folders:
            for form in (windows_path(folder) + "\\", (windows_path(folder) + "\\").replace("\\", "\\\\")):
                wo = wo.replace(form.encode(), folder.encode() + b"/")
                we = we.replace(form.encode(), folder.encode() + b"/")
        try:
            win[2].decode("utf-8")
            utf8 = True
        except UnicodeDecodeError:
            utf8 = False
        # The summary line's time differs from run to run.
        le, we = (re.sub(rb"\d+\.\d+ s\n", b"T s\n", e) for e in (le, we))
        ok = lin[0] == win[0] and lo == wo and le == we and utf8
        self.expect(ok, what, f"exit {lin[0]}/{win[0]}, utf-8 messages: {utf8}, "
                    f"stdout same: {lo == wo}, messages: {le!r} / {we!r}")


def copy_database(sample_dir, folder, name, data_name):
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(sample_dir, "CUSTOMER.DBD"), os.path.join(folder, name))
    shutil.copyfile(os.path.join(sample_dir, "CUSTOMER.DBM"), os.path.join(folder, data_name))


def truncated_copy(src_dbd, src_dbm, folder, dbd, dbm, keep):
    """A copy whose data file ends KEEP bytes in, in the middle of a record."""
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(src_dbd, os.path.join(folder, dbd))
    with open(src_dbm, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, dbm), "wb") as f:
        f.write(data[:keep])


def check_names(c):
    """The file names reach the system as UTF-16 and come back as UTF-8."""
    cases = [("ΠΕΛΑΤΕΣ.DBD", ext) for ext in ("ΠΕΛΑΤΕΣ.dbm", "ΠΕΛΑΤΕΣ.DBM", "ΠΕΛΑΤΕΣ.Dbm")]
    cases += [("CUSTOMER.DBD", "CUSTOMER.dbm"), ("Πελάτες.dbd", "Πελάτες.DBM")]
    for i, (dbd, dbm) in enumerate(cases):
        folder = os.path.join(c.work, f"{i}-Φάκελος")
        copy_database(c.sample_dir, folder, dbd, dbm)
        path = os.path.join(folder, dbd)
        for fmt in ("csv", "jsonl", "sql"):
            c.same_run(f"{dbd} with {dbm}: export -f {fmt}",
                       c.linux(["export", "-q", "-f", fmt, path]),
                       c.windows(["export", "-q", "-f", fmt, windows_path(path)]), [folder])
        # Into a file whose name is not ASCII either.
        lin_out, win_out = os.path.join(folder, "linux-Έξοδος.csv"), os.path.join(folder, "Έξοδος.csv")
        lin = c.linux(["export", "-q", "-o", lin_out, path])
        win = c.windows(["export", "-q", "-o", windows_path(win_out), windows_path(path)])
        c.expect(win[0] == 0 and lin[0] == 0 and os.path.exists(win_out)
                 and open(lin_out, "rb").read() == open(win_out, "rb").read(),
                 f"{dbd} with {dbm}: export -o Έξοδος.csv", win[2].decode(errors="replace"))
        # info names the data file as the disk spells it.
        win = c.windows(["info", windows_path(path)])
        c.expect(win[0] == 0 and (windows_path(os.path.join(folder, dbm))).encode() in win[1],
                 f"{dbd} with {dbm}: info names {dbm}", win[1].decode(errors="replace"))
        c.same_run(f"{dbd} with {dbm}: info", c.linux(["info", path]),
                   c.windows(["info", windows_path(path)]), [folder])
        # A message about the damaged data file names it as the disk does.
        damaged = os.path.join(c.work, f"{i}-Χαλασμένο")
        truncated_copy(os.path.join(folder, dbd), os.path.join(folder, dbm), damaged, dbd, dbm,
                       os.path.getsize(os.path.join(folder, dbm)) // 2 + 3)
        path = os.path.join(damaged, dbd)
        win = c.windows(["export", "-q", windows_path(path)])
        c.same_run(f"{dbd} with {dbm} damaged: messages", c.linux(["export", "-q", path]), win,
                   [damaged])
        c.expect(windows_path(path).encode() in win[2], f"{dbd} with {dbm} damaged: message names {dbd}",
                 win[2].decode(errors="replace"))


def check_same_named(c):
    """Two folders with a CUSTOMER.DBD each, the second with the first half
    of the records only (cut at a record's end), so that their outputs
    differ."""
    top = os.path.join(c.work, "top")
    copy_database(c.sample_dir, os.path.join(top, "north"), "CUSTOMER.DBD", "CUSTOMER.DBM")
    size = os.path.getsize(os.path.join(c.sample_dir, "CUSTOMER.DBM"))
    truncated_copy(os.path.join(c.sample_dir, "CUSTOMER.DBD"), os.path.join(c.sample_dir, "CUSTOMER.DBM"),
                   os.path.join(top, "south"), "CUSTOMER.DBD", "customer.dbm", size // 2)
    for fmt in ("csv", "jsonl"):
        lin_out, win_out = os.path.join(c.work, f"linux-{fmt}"), os.path.join(c.work, f"windows-{fmt}")
        os.makedirs(lin_out)
        os.makedirs(win_out)
        lin = c.linux(["export", "-q", "-r", "-f", fmt, "-o", lin_out, top])
        win = c.windows(["export", "-q", "-r", "-f", fmt, "-o", windows_path(win_out), windows_path(top)])
        names = sorted(os.listdir(win_out))
        want = sorted(os.listdir(lin_out))
        contents = {open(os.path.join(lin_out, n), "rb").read() for n in want}
        c.expect(len(contents) == 2 and b"" not in contents and not lin[2],
                 f"-r -f {fmt}: the two databases' Linux outputs differ, without warnings", lin[2])
        c.expect(win[0] == lin[0] == 0 and len(want) == 2 and names == want and all(
            open(os.path.join(lin_out, n), "rb").read() == open(os.path.join(win_out, n), "rb").read()
            for n in want), f"-r -f {fmt} over two CUSTOMER.DBD",
            f"exit {lin[0]}/{win[0]}, {names} not {want}: {win[2].decode(errors='replace')}")
    # Into one database: a table each.
    lin_out, win_out = os.path.join(c.work, "linux.sqlite"), os.path.join(c.work, "windows.sqlite")
    lin = c.linux(["export", "-q", "-r", "-f", "sqlite", "-o", lin_out, top])
    win = c.windows(["export", "-q", "-r", "-f", "sqlite", "-o", windows_path(win_out), windows_path(top)])

    def tables(p):
        if not os.path.exists(p):
            return None
        con = sqlite3.connect(p)
        try:
            return [(t, con.execute(f'SELECT count(*) FROM "{t}"').fetchone()[0]) for (t,) in
                    con.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")]
        finally:
            con.close()
    lt, wt = tables(lin_out), tables(win_out)
    c.expect(win[0] == lin[0] == 0 and lt is not None and len(lt) == 2 and lt == wt,
             "-r -f sqlite over two CUSTOMER.DBD", f"tables {wt} not {lt}: {win[2].decode(errors='replace')}")


def check_paths(c):
    sample = os.path.join(c.sample_dir, "CUSTOMER.DBD")
    expected = c.linux(["export", "-q", sample])[1]
    folder = os.path.join(c.work, "out")
    os.makedirs(folder)
    # The wine prefix's own C: drive.
    prefix = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(c.windows_de4))), "wine")
    drive_c = os.path.join(prefix, "drive_c", "de4-wine-cases")
    shutil.rmtree(drive_c, ignore_errors=True)
    os.makedirs(drive_c)
    w = windows_path(folder)
    # (what, input, output as given, output on disk, current folder)
    cases = [
        ("Z:\\ output", windows_path(sample), w + "\\a.csv", "a.csv", None),
        ("C:\\ output", windows_path(sample), "C:\\de4-wine-cases\\c.csv", os.path.join(drive_c, "c.csv"), None),
        ("Z:/ output, forward slashes", windows_path(sample), w.replace("\\", "/") + "/b.csv", "b.csv", None),
        ("drive-relative Z:name output", windows_path(sample), "Z:rel.csv", "rel.csv", folder),
        ("\\\\?\\Z:\\ output", windows_path(sample), "\\\\?\\" + w + "\\long.csv", "long.csv", None),
        ("\\\\?\\Z:\\ input", "\\\\?\\" + windows_path(sample), w + "\\li.csv", "li.csv", None),
        ("drive-relative Z:name input", "Z:CUSTOMER.DBD", w + "\\ri.csv", "ri.csv", c.sample_dir),
        ("relative ..\\ input", "..\\" + os.path.basename(c.sample_dir) + "\\CUSTOMER.DBD", w + "\\up.csv", "up.csv", c.sample_dir),
    ]
    written = set()
    for what, src, out, on_disk, cwd in cases:
        on_disk = os.path.join(folder, on_disk)
        where = os.path.dirname(on_disk)
        written.add(on_disk)
        # Twice: the second replaces the first.
        for time_ in ("new", "replacing"):
            r = c.windows(["export", "-q", "-o", out, src], cwd)
            got = open(on_disk, "rb").read() if os.path.exists(on_disk) else None
            left = sorted(n for n in os.listdir(where) if os.path.join(where, n) not in written)
            c.expect(r[0] == 0 and got == expected and not left, f"{what} ({time_})",
                     f"exit {r[0]}, same bytes: {got == expected}, left beside: {left}, "
                     f"{r[2].decode(errors='replace')}")
    # A folder of outputs in the long form, and every file in it.
    lin_out, win_out = os.path.join(c.work, "linux-batch"), os.path.join(folder, "batch")
    os.makedirs(lin_out)
    os.makedirs(win_out)
    c.linux(["export", "-q", "-f", "jsonl", "-o", lin_out, c.sample_dir])
    r = c.windows(["export", "-q", "-f", "jsonl", "-o", "\\\\?\\" + windows_path(win_out),
                   "\\\\?\\" + windows_path(c.sample_dir)])
    names, want = sorted(os.listdir(win_out)), sorted(os.listdir(lin_out))
    c.expect(r[0] == 0 and names == want and all(
        open(os.path.join(lin_out, n), "rb").read() == open(os.path.join(win_out, n), "rb").read()
        for n in want), "\\\\?\\ folder in, folder out", f"{names} not {want}: {r[2].decode(errors='replace')}")
    shutil.rmtree(drive_c, ignore_errors=True)


def bench_tool(c):
    tool = os.path.join(os.path.dirname(c.linux_de4), "make_bench_db")
    return tool if os.access(tool, os.X_OK) else None


def make_bench_db(c, folder, records):
    os.makedirs(folder)
    subprocess.run([bench_tool(c), folder, str(records)], check=True, stdout=subprocess.DEVNULL)


def check_interrupt(c):
    big = os.path.join(c.work, "big")
    make_bench_db(c, big, 300000)
    src = windows_path(os.path.join(big, "BENCH.DBD"))
    existing_rows = [(i, f"row {i}") for i in range(100)]

    def existing(path):
        con = sqlite3.connect(path)
        con.execute("CREATE TABLE kept (id INTEGER PRIMARY KEY, name TEXT)")
        con.executemany("INSERT INTO kept VALUES (?, ?)", existing_rows)
        con.commit()
        con.close()

    # (what, format, output name, made before)
    cases = [("xlsx", "xlsx", "out.xlsx", None), ("new SQLite database", "sqlite", "out.sqlite", None),
             ("csv", "csv", "out.csv", None), ("existing SQLite database", "sqlite", "kept.sqlite", existing)]
    def interrupted(folder, fmt, name, before):
        """Runs the export, Ctrl-C once its output is being written:
        (whether it was, exit status, stderr)."""
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        out = os.path.join(folder, name)
        if before:
            before(out)
        p = subprocess.Popen([c.wine_run, c.windows_de4, "export", "-q", "-j", "1", "-f", fmt, "-o",
                              windows_path(out), src], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, LANG="C.UTF-8"))
        # The process wine-run.sh starts is wine's for de4.exe (it execs
        # wine); Ctrl-C once a file beside the output appears or grows.
        start = time.monotonic()
        started = False
        while time.monotonic() - start < 30 and p.poll() is None:
            try:
                grown = [n for n in os.listdir(folder)
                         if n != name or not before and os.path.getsize(os.path.join(folder, n)) > 0]
            except FileNotFoundError:
                grown = []
            if grown:
                started = True
                p.send_signal(signal.SIGINT)
                break
            time.sleep(0.001)
        try:
            _, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
        return started, p.returncode, err

    for what, fmt, name, before in cases:
        folder = os.path.join(c.work, "out-" + name)
        out = os.path.join(folder, name)
        # An export that ended before the signal came proves nothing: again.
        for _ in range(5):
            started, status, err = interrupted(folder, fmt, name, before)
            if started and status != 0:
                break
        left = sorted(os.listdir(folder))
        # Ended as Windows ends a program on Ctrl-C (STATUS_CONTROL_C_EXIT,
        # its low byte as wine's exit status). An existing database keeps
        # its rollback journal, hot, for SQLite to undo the export with.
        kept = [name, name + "-journal"] if before and len(left) == 2 else [name]
        ok = started and status == 0x3A and left == (kept if before else [])
        detail = f"exit {status}, writing seen: {started}, left: {left}, {err.decode(errors='replace')}"
        if before and ok:
            con = sqlite3.connect(out)
            try:
                integrity = con.execute("PRAGMA integrity_check").fetchone()[0]
                tables = [t for (t,) in con.execute("SELECT name FROM sqlite_master WHERE type='table'")]
                rows = con.execute("SELECT * FROM kept ORDER BY id").fetchall()
            finally:
                con.close()
            left = sorted(os.listdir(folder))
            ok = integrity == "ok" and tables == ["kept"] and rows == existing_rows and left == [name]
            detail += f"; integrity {integrity}, tables {tables}, then left: {left}"
        c.expect(ok, f"Ctrl-C into {what}", detail)


def check_generated(c):
    gen = os.path.join(c.work, "generated")
    make_bench_db(c, os.path.join(gen, "bench"), 6000)
    make_bench_db(c, os.path.join(gen, "small"), 37)
    bench_dbd, bench_dbm = os.path.join(gen, "bench", "BENCH.DBD"), os.path.join(gen, "bench", "BENCH.dbm")
    size = os.path.getsize(bench_dbm)
    # Ends in the middle of a record.
    truncated_copy(bench_dbd, bench_dbm, os.path.join(gen, "truncated"), "BENCH.DBD", "BENCH.dbm",
                   size * 3 // 5 + 7)
    # A stretch of zeros in the middle, for the reading after damage.
    zeroed = os.path.join(gen, "zeroed")
    truncated_copy(bench_dbd, bench_dbm, zeroed, "BENCH.DBD", "BENCH.dbm", size)
    with open(os.path.join(zeroed, "BENCH.dbm"), "r+b") as f:
        f.seek(size // 3)
        f.write(bytes(4000))
    dbs = [(name, os.path.join(gen, name, "BENCH.DBD")) for name in ("bench", "small", "truncated", "zeroed")]
    for name, path in dbs:
        folder = os.path.dirname(path)
        damaged = name in ("truncated", "zeroed")
        for fmt in ("csv", "jsonl", "sql"):
            for jobs in ("1", "4"):
                for extra in ([[], ["--keep-going"]] if damaged else [[]]):
                    args = ["export", "-f", fmt, "-j", jobs] + extra
                    c.same_run(f"{name}: {' '.join(args)}", c.linux(args + [path]),
                               c.windows(args + [windows_path(path)]), [folder])


CHECKS = {"names": check_names, "same-named": check_same_named, "paths": check_paths,
          "interrupt": check_interrupt, "generated": check_generated}


def main():
    check, linux_de4, windows_de4, wine_run, sample_dir, work = sys.argv[1:7]
    c = Check(linux_de4, windows_de4, wine_run, sample_dir, work)
    if not os.access(linux_de4, os.X_OK):
        print(f"no Linux de4 at {linux_de4}: build it first (make test-windows does)")
        return 77
    if check in ("interrupt", "generated") and not bench_tool(c):
        print(f"no make_bench_db beside {linux_de4}: build it first (make test-windows does)")
        return 77
    shutil.rmtree(c.work, ignore_errors=True)
    os.makedirs(c.work)
    CHECKS[check](c)
    for f in c.failed:
        print("FAILED: " + f)
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
