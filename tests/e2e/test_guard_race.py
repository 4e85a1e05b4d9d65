"""A command in the workspace swaps an entry with a link out of it as fast as it can, while the
gateway has the real zu's runner read, search, write and edit through that entry: nothing
outside the workspace is returned or changed, whatever the timing."""

import os
import subprocess
import sys
import time

import pytest

from zu_harness import runner_session_id, signed_in_home, zu_binary

SECRET = "SECRET-OUTSIDE"
ORIGINAL = "original\n"
RACE_SECONDS = float(os.environ.get("ZU_RACE_SECONDS", "3"))

# Exchanges two names (RENAME_EXCHANGE) in a loop until the time is up.
SWAPPER = r"""
import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b, end = sys.argv[1].encode(), sys.argv[2].encode(), time.time() + float(sys.argv[3])
if libc.renameat2(-100, a, -100, b, 2) != 0:
    sys.exit(3)
while time.time() < end:
    for _ in range(2000):
        libc.renameat2(-100, a, -100, b, 2)
"""

CASES = [
    ("read-file", "Read", {"path": "x"}, "x", "x.l"),
    ("read-below-folder", "Read", {"path": "d/auth.json"}, "d", "d.l"),
    ("grep-folder", "Grep", {"pattern": SECRET, "path": "d"}, "d", "d.l"),
    ("write-below-folder", "Write", {"path": "d/.bashrc", "content": "pwned"}, "d", "d.l"),
    ("edit-below-folder", "Edit", {"path": "d/.bashrc", "old_string": "original", "new_string": "pwned"}, "d", "d.l"),
]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


@pytest.mark.parametrize("name,tool,tool_input,plain,link", CASES, ids=[c[0] for c in CASES])
def test_nothing_outside_is_read_or_written_while_a_name_is_swapped(gw, name, tool, tool_input, plain, link):
    home = signed_in_home(gw)
    outside = os.path.join(home.dir, "outside")
    os.makedirs(os.path.join(outside, "dir"))
    write(os.path.join(outside, "secret.txt"), SECRET + "\n")
    write(os.path.join(outside, "dir", "auth.json"), SECRET + " token\n")
    write(os.path.join(outside, "dir", ".bashrc"), ORIGINAL)
    os.makedirs(os.path.join(home.work, "d"))
    write(os.path.join(home.work, "x"), "decoy\n")
    write(os.path.join(home.work, "d", "auth.json"), "decoy\n")
    write(os.path.join(home.work, "d", ".bashrc"), ORIGINAL)
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(home.work, "x.l"))
    os.symlink(os.path.join(outside, "dir"), os.path.join(home.work, "d.l"))

    proc = subprocess.Popen([zu_binary(), "chat"], cwd=home.work, env=home.env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        sid = runner_session_id(gw, proc)
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, os.path.join(home.work, plain),
                                    os.path.join(home.work, link), str(RACE_SECONDS + 1)])
        time.sleep(0.2)
        if swapper.poll() == 3:
            pytest.skip("the file system cannot exchange two names (RENAME_EXCHANGE)")
        sent = 0
        end = time.time() + RACE_SECONDS
        while time.time() < end:
            sent += 1
            gw.control("POST", "push", {"session_id": sid, "role": "runner", "type": "tool_execute",
                                        "payload": {"call_id": "race-%d" % sent, "tool": tool, "input": tool_input,
                                                    "idempotent": False}})
        gw.wait("tool_result", sent, session_id=sid, role="runner", timeout_ms=60000)
        swapper.wait(30)
    finally:
        proc.stdin.close()
        proc.wait(20)

    results = [r["envelope"]["payload"] for r in gw.received(type="tool_result", session_id=sid)]
    leaks = [r for r in results if SECRET in r.get("output", "")]
    oks = [r for r in results if r.get("ok")]
    print("%s: %d calls, %d ok, %d leaks" % (name, len(results), len(oks), len(leaks)))
    assert len(results) == sent
    assert leaks == []
    assert oks, "the tool never reached the workspace's own entry"
    with open(os.path.join(outside, "dir", ".bashrc")) as f:
        assert f.read() == ORIGINAL
    assert sorted(os.listdir(os.path.join(outside, "dir"))) == [".bashrc", "auth.json"]
