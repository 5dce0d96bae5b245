#!/usr/bin/env python3
"""The zip as a Windows user gets it: unpacked in a folder whose name is not
ASCII, de4.exe run from its folder under wine converts the sample into the Linux build's CSV (the filter
found beside libde4.dll); with the filter and the platform DLLs it alone
imports moved into de4filter\\ below, the same; with the filter elsewhere,
DE4_FILTER and --filter name it; with none, the message says where the
library looked.
Usage: zip_test.py ZIP WINE_RUN SAMPLE_DIR EXPECTED_CSV WORK_DIR"""

import os
import shutil
import subprocess
import sys
import zipfile


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    zip_path, wine_run, sample_dir, expected_csv, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    # The library's own folder reaches the loader as UTF-16 and its
    # messages as UTF-8.
    work = os.path.join(work, "Πελάτες")
    with zipfile.ZipFile(zip_path) as z:
        names = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
        z.extractall(work)
    folder = os.path.join(work, os.path.basename(zip_path)[: -len(".zip")])
    want = sorted(["de4.exe", "libde4.dll", "de4filter.dll", "processheap.dll", "vantric.dll",
                   "lorimel.dll", "de4.h", "de4_features.h", "LICENSE", "README-windows.txt"])
    failed = []
    if names != want:
        failed.append(f"the zip holds {names}, not {want}")
    with open(expected_csv, "rb") as f:
        expected = f.read()
    sample = windows_path(os.path.join(sample_dir, "CUSTOMER.DBD"))

    def run(what, args, env=None, expect=expected):
        r = subprocess.run([wine_run, os.path.join(folder, "de4.exe")] + args,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(os.environ, LANG="C.UTF-8", **(env or {})))
        ok = r.stdout == expect if isinstance(expect, bytes) else expect(r)
        print(f"{what}: {'as expected' if ok else 'NOT as expected'}")
        if not ok:
            failed.append(f"{what}: exit {r.returncode}, {r.stderr.decode(errors='replace')}")

    run("the filter beside libde4.dll", ["export", "-q", sample])
    below = os.path.join(folder, "de4filter")
    os.makedirs(below)
    for dll in ["de4filter.dll", "processheap.dll", "lorimel.dll"]:
        os.rename(os.path.join(folder, dll), os.path.join(below, dll))
    run("the filter in de4filter\\", ["export", "-q", sample])
    elsewhere = os.path.join(work, "elsewhere")
    os.rename(below, elsewhere)
    run("the filter by DE4_FILTER", ["export", "-q", sample],
        {"DE4_FILTER": windows_path(os.path.join(elsewhere, "de4filter.dll"))})
    run("the filter by --filter",
        ["export", "-q", "--filter", windows_path(os.path.join(elsewhere, "de4filter.dll")), sample])
    looked = f"(looked in: {windows_path(folder)}, {windows_path(folder)}\\de4filter)"
    run("no filter", ["export", "-q", sample], {"DE4_FILTER": ""},
        lambda r: r.returncode != 0 and looked.encode() in r.stderr)
    for f in failed:
        print("FAILED: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
