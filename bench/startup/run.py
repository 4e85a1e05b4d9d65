#!/usr/bin/python3
"""Start-up cost of the whole zu process: `zu --version` and `zu status` against an offline gateway.

Usage: bench/startup/run.py [ZU_BINARY] [RUNS]
Prints median and minimum wall time per command over RUNS runs (default 50), the same for
/bin/true as the spawning baseline, and the peak resident memory of `zu --version`.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "src", "cmd", "zu", "zu")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 50

sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from zu_harness import closed_port  # noqa: E402


def timed(cmd, env=None):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times), min(times)


home = tempfile.mkdtemp(prefix="zu-startup-")
env = dict(os.environ, HOME=home, ZU_HOME=os.path.join(home, "zu"),
           ZU_GATEWAY="ws://127.0.0.1:%d/ws" % closed_port())
for label, cmd, e in [("/bin/true (baseline)", ["/bin/true"], None), ("zu --version", [binary, "--version"], None),
                      ("zu status (offline)", [binary, "status"], env)]:
    med, low = timed(cmd, e)
    print("%-22s median %7.2f ms   min %7.2f ms" % (label, med, low))

rss = subprocess.run(["/usr/bin/time", "-f", "%M", binary, "--version"], capture_output=True, text=True)
print("zu --version peak RSS %s KiB" % rss.stderr.strip().splitlines()[-1])
