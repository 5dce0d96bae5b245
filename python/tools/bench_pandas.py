#!/usr/bin/python3
"""de4.read_pandas of a database against pandas.read_csv of de4's CSV of
the same database, side by side in one run (make bench calls this).

    PYTHONPATH=build-bench/python /usr/bin/python3 python/tools/bench_pandas.py \\
        BENCH.DBD BENCH.csv [ROUNDS]

Each measurement runs in a fresh interpreter (Debian's /usr/bin/python3,
which sees Debian's pandas), the commands alternating round by round so
that a slow spell of a shared machine falls on both alike. Time is taken
around the read alone (imports excluded); memory is the process's peak
resident size during the read above its size before it, against the
frame's own memory_usage(deep=True).
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys

CHILD = r"""
import json, sys, time
import pandas as pd
import de4

def rss(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
kind, path, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
before = rss("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:  # the peak from here on
    f.write("5")
start = time.perf_counter()
if kind == "de4":
    frame = de4.read_pandas(path)
elif kind == "datetime":
    frame = de4.read_pandas(path, dates="datetime")
elif kind == "csv":
    frame = pd.read_csv(path)
elif kind in ("many", "loop"):
    import glob
    paths = sorted(glob.glob(path + "/*.DBD"))
    frames = de4.read_many(paths) if kind == "many" else {p: de4.read_pandas(p) for p in paths}
    frame = frames[paths[0]]
else:
    from concurrent.futures import ThreadPoolExecutor
    start = time.perf_counter()
    with ThreadPoolExecutor(threads) as pool:
        frames = list(pool.map(lambda _: de4.read_pandas(path), range(threads)))
    frame = frames[0]
seconds = time.perf_counter() - start
peak = rss("VmHWM:")
print(json.dumps({"seconds": seconds, "peak": peak - before, "rows": len(frame),
                  "frame": int(frame.memory_usage(deep=True).sum())}))
"""


def run(kind: str, path: str, threads: int = 1) -> dict:
    out = subprocess.run([sys.executable, "-c", CHILD, kind, path, str(threads)],
                         check=True, capture_output=True, text=True, env=os.environ)
    return json.loads(out.stdout)


def main() -> int:
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    dbd, csv = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    got: dict[str, list[dict]] = {"de4": [], "csv": [], "datetime": [], "threads": [],
                                  "many": [], "loop": []}
    import shutil
    import tempfile
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                          "customers", "CUSTOMER")
    small = tempfile.mkdtemp(prefix="de4-many-")
    for k in range(200):
        shutil.copy(sample + ".DBD", os.path.join(small, f"C{k:03}.DBD"))
        shutil.copy(sample + ".DBM", os.path.join(small, f"C{k:03}.DBM"))
    for _ in range(rounds):
        got["many"].append(run("many", small))
        got["loop"].append(run("loop", small))
        got["de4"].append(run("de4", dbd))
        got["csv"].append(run("csv", csv))
        got["datetime"].append(run("datetime", dbd))
        got["threads"].append(run("threads", dbd, 4))
    med = {k: statistics.median(r["seconds"] for r in v) for k, v in got.items()}
    lo = {k: min(r["seconds"] for r in v) for k, v in got.items()}
    for name, label in (("de4", "de4.read_pandas(DBD)"), ("csv", "pandas.read_csv(de4's CSV)"),
                        ("datetime", 'read_pandas(DBD, dates="datetime")')):
        r = got[name][0]
        peak = max(x["peak"] for x in got[name])
        print(f"  {label:30s} median {med[name]:6.3f} s  min {lo[name]:6.3f}  rows {r['rows']}  "
              f"frame {r['frame'] / 2**20:7.1f} MB  peak +{peak / 2**20:7.1f} MB "
              f"({peak / r['frame']:.2f} x frame)")
    ratio = med["de4"] / med["csv"]
    print(f"  read_csv / read_pandas: {1 / ratio:.2f} x faster (fastest runs "
          f"{lo['csv'] / lo['de4']:.2f}); target >= 5: {'met' if ratio <= 0.2 else 'not met'}")
    dt = med["datetime"] / med["de4"]
    print(f"  dates=\"datetime\" / raw read: {dt:.2f} (fastest runs "
          f"{lo['datetime'] / lo['de4']:.2f}); target <= 1.3: {'met' if dt <= 1.3 else 'not met'}")
    peak = max(x["peak"] for x in got["de4"])
    frame = got["de4"][0]["frame"]
    print(f"  read_pandas peak memory / memory_usage(deep=True): {peak / frame:.2f}; "
          f"target <= 1.2: {'met' if peak <= 1.2 * frame else 'not met'}")
    shutil.rmtree(small)
    many = med["loop"] / med["many"]
    print(f"  read_many of 200 copies of the sample: {med['many']:.3f} s, a loop of read_pandas "
          f"{med['loop']:.3f} s: {many:.2f} x faster; target > 1: {'met' if many > 1 else 'not met'}")
    print(f"  4 threads reading it at once: median {med['threads']:.3f} s, "
          f"{med['threads'] / med['de4']:.2f} x one read (4.00 if the reads held the GIL throughout)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
