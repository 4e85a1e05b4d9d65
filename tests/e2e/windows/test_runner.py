"""zu.exe's runner under Wine: a chat session in which the fake gateway calls each of the six
tools on the Windows build, Bash going through cmd.exe (a Wine prefix has no Git Bash, and
its powershell.exe is a stub that runs nothing), then a Git Bash stand-in placed first on
the search path.

Run from the Windows build's ctest, which names zu.exe (ZU_WINDOWS_ZU) and the stand-in
(ZU_WINDOWS_PRINT_ARGS, a program that prints its arguments).
"""

import json
import os
import socket
import subprocess
import sys
import threading

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from zu_harness import REPO, Gateway, run_tool_calls, runner_session_id, signed_in_home  # noqa: E402

WINE_RUN = os.path.join(REPO, "scripts", "wine-run")
SYSTEM_DIR = "C:\\windows\\system32"


def windows_zu():
    path = os.environ.get("ZU_WINDOWS_ZU", "")
    assert path, "ZU_WINDOWS_ZU names zu.exe (set by the Windows build's ctest)"
    return path


def windows_path(path):
    """How Wine names a Linux path: on the drive that maps the root folder."""
    return "Z:" + path.replace("/", "\\")


@pytest.fixture(scope="module")
def gw():
    g = Gateway()
    yield g
    g.close()


def chat_session(gw, home, search_path, stderr=subprocess.DEVNULL):
    """zu.exe chat started by a batch file that first sets the search path; (process, session id)."""
    script = os.path.join(home.dir, "chat.cmd")
    with open(script, "w") as f:
        f.write("@echo off\r\nset PATH=%s\r\n\"%s\" chat\r\n" % (search_path, windows_path(windows_zu())))
    proc = subprocess.Popen([WINE_RUN, "cmd", "/d", "/c", windows_path(script)], cwd=home.work, env=home.env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=stderr)
    return proc, runner_session_id(gw, proc, timeout=60)


def end(proc):
    proc.stdin.close()
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise


def test_each_tool_round_trips_on_windows(gw):
    home = signed_in_home(gw)
    with open(os.path.join(home.work, "notes.txt"), "wb") as f:
        f.write(b"alpha\r\nbeta needle\r\ngamma\r\n")
    proc, sid = chat_session(gw, home, SYSTEM_DIR)
    try:
        results = run_tool_calls(gw, sid, [
            ("c-read", "Read", {"path": "notes.txt"}, True),
            ("c-write", "Write", {"path": "new\\out.txt", "content": "written\r\n"}, False),
            ("c-edit", "Edit", {"path": "notes.txt", "old_string": "beta", "new_string": "BETA"}, False),
            ("c-glob", "Glob", {"pattern": "**/*.txt"}, True),
            ("c-grep", "Grep", {"pattern": "needle"}, True),
            ("c-bash", "Bash", {"command": "echo out& >&2 echo err& exit 3"}, False),
            ("c-cwd", "Bash", {"command": "cd", "cwd": "new"}, False),
            ("c-utf8", "Bash", {"command": "echo 你好ä"}, False),
            ("c-escape", "Read", {"path": "..\\outside.txt"}, True),
        ])
    finally:
        end(proc)

    read = results["c-read"]["payload"]
    assert read["ok"] and read["output"] == "alpha\r\nbeta needle\r\ngamma\r\n"
    assert results["c-write"]["payload"]["ok"]
    with open(os.path.join(home.work, "new", "out.txt"), "rb") as f:
        assert f.read() == b"written\r\n"
    assert results["c-edit"]["payload"]["ok"]
    with open(os.path.join(home.work, "notes.txt"), "rb") as f:
        assert f.read() == b"alpha\r\nBETA needle\r\ngamma\r\n"
    glob = results["c-glob"]["payload"]
    assert glob["ok"] and glob["output"].split("\n") == ["new/out.txt", "notes.txt"]
    grep = results["c-grep"]["payload"]
    assert grep["ok"] and grep["output"] == "notes.txt:2:BETA needle\r"
    utf8 = results["c-utf8"]["payload"]
    assert utf8["ok"] and utf8["output"] == "你好ä\r\n", utf8
    bash = results["c-bash"]["payload"]
    assert bash["ok"] is False and bash["data"] == {"exit_code": 3}
    assert bash["error"] == {"code": "EXECUTION_ERROR", "message": "command exited with code 3"}
    assert bash["output"] == "out\r\nerr\r\n"
    cwd = results["c-cwd"]["payload"]
    assert cwd["ok"] and cwd["output"].rstrip("\r\n").lower() == windows_path(os.path.join(home.work, "new")).lower()
    escape = results["c-escape"]["payload"]
    assert escape["ok"] is False and escape["error"]["code"] == "PATH_OUT_OF_BOUNDS"
    chunks = gw.received(type="tool_output_chunk", session_id=sid)
    assert {c["envelope"]["payload"]["stream"] for c in chunks} == {"stdout", "stderr"}


def test_folder_links_are_followed_inside_and_refused_out_of_the_workspace(gw):
    # Wine 8 makes no junctions, but shows a Unix symbolic link to a folder as a reparse point
    # it has no data for: the nearest thing to a junction that it can show.
    home = signed_in_home(gw)
    outside = os.path.join(home.dir, "outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "secret.txt"), "w") as f:
        f.write("secret\n")
    os.makedirs(os.path.join(home.work, "sub"))
    with open(os.path.join(home.work, "sub", "x.txt"), "w") as f:
        f.write("inside\n")
    os.symlink(outside, os.path.join(home.work, "out"))
    os.symlink("sub", os.path.join(home.work, "in"))
    proc, sid = chat_session(gw, home, SYSTEM_DIR)
    try:
        results = run_tool_calls(gw, sid, [
            ("c-out", "Read", {"path": "out\\secret.txt"}, True),
            ("c-in", "Read", {"path": "in\\x.txt"}, True),
            ("c-write-out", "Write", {"path": "out/new.txt", "content": "x"}, False),
            ("c-grep", "Grep", {"pattern": "secret|inside"}, True),
        ])
    finally:
        end(proc)

    root = windows_path(home.work)
    out = results["c-out"]["payload"]
    assert out["ok"] is False and out["error"]["code"] == "PATH_OUT_OF_BOUNDS", out
    assert out["error"]["message"].lower() == (
        'path "out\\\\secret.txt" resolves outside workspace root "%s"' % root.replace("\\", "\\\\")).lower()
    assert results["c-in"]["payload"]["ok"] and results["c-in"]["payload"]["output"] == "inside\n"
    assert results["c-write-out"]["payload"]["error"]["code"] == "PATH_OUT_OF_BOUNDS"
    assert not os.path.exists(os.path.join(outside, "new.txt"))
    # The search walks no link to a folder, inside or out.
    assert results["c-grep"]["payload"]["output"] == "sub/x.txt:1:inside"


def test_a_git_bash_first_on_the_search_path_runs_the_command(gw):
    home = signed_in_home(gw)
    stub_dir = os.path.join(home.dir, "Git", "bin")
    os.makedirs(stub_dir)
    stand_in = os.environ.get("ZU_WINDOWS_PRINT_ARGS", "")
    assert stand_in, "ZU_WINDOWS_PRINT_ARGS names the stand-in (set by the Windows build's ctest)"
    with open(stand_in, "rb") as src, open(os.path.join(stub_dir, "bash.exe"), "wb") as dst:
        dst.write(src.read())
    proc, sid = chat_session(gw, home, "%s;%s" % (windows_path(stub_dir), SYSTEM_DIR))
    try:
        results = run_tool_calls(gw, sid, [("c-bash", "Bash", {"command": "echo \"a b\" | wc -l"}, False)])
    finally:
        end(proc)
    bash = results["c-bash"]["payload"]
    assert bash["ok"], bash
    # The stand-in prints its arguments: "-c" and the command as one argument, unchanged.
    assert bash["output"].splitlines() == ["[-c]", "[echo \"a b\" | wc -l]"]


class SmbListener:
    """Counts the connections made to 127.0.0.1 port 445, where Windows would offer SMB."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 445))
        self.sock.listen(8)
        self.connections = 0
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def close(self):
        self.sock.close()


def test_paths_naming_a_host_or_a_device_are_refused_before_any_file_call(gw):
    try:
        smb = SmbListener()
    except OSError as e:
        pytest.skip("cannot listen on 127.0.0.1 port 445: %s" % e)
    home = signed_in_home(gw)
    with open(os.path.join(home.work, "notes.txt"), "w") as f:
        f.write("inside\n")
    # Files Windows cannot make by these names, made on the Linux side: the system reads each
    # as the device, so the search passes them over without asking about them.
    for name in ("aux.txt", "con", "com1.log"):
        with open(os.path.join(home.work, name), "w") as f:
            f.write("inside\n")
    # Wine's file trace names every path a file call is made on.
    home.env["ZU_WINEDEBUG"] = "+file"
    trace_path = os.path.join(home.dir, "trace.txt")
    hosts = ["\\\\127.0.0.1\\share\\x", "//127.0.0.1/share/x", "\\\\?\\UNC\\127.0.0.1\\share\\x"]
    devices = ["CON", "aux.txt", "COM1", "nul.txt", "con .txt"]
    calls = [("c-control", "Read", {"path": "notes.txt"}, True),
             ("c-glob", "Glob", {"pattern": "*"}, True),
             ("c-grep", "Grep", {"pattern": "inside"}, True)]
    for i, p in enumerate(hosts):
        calls += [("c-read-%d" % i, "Read", {"path": p}, True),
                  ("c-write-%d" % i, "Write", {"path": p, "content": "x"}, False),
                  ("c-glob-%d" % i, "Glob", {"pattern": "*", "path": p}, True),
                  ("c-grep-%d" % i, "Grep", {"pattern": "x", "path": p}, True)]
    for i, p in enumerate(devices):
        calls += [("c-dev-read-%d" % i, "Read", {"path": p}, True),
                  ("c-dev-write-%d" % i, "Write", {"path": p, "content": "x"}, False)]
    try:
        with open(trace_path, "wb") as trace:
            proc, sid = chat_session(gw, home, SYSTEM_DIR, stderr=trace)
            try:
                results = run_tool_calls(gw, sid, calls)
            finally:
                end(proc)
    finally:
        smb.close()

    assert results["c-control"]["payload"]["output"] == "inside\n"
    assert results["c-glob"]["payload"]["output"] == "notes.txt", results["c-glob"]
    assert results["c-grep"]["payload"]["output"] == "notes.txt:1:inside", results["c-grep"]
    root = windows_path(home.work)
    for call_id, _, tool_input, _ in calls[3:]:
        payload = results[call_id]["payload"]
        assert payload["ok"] is False, (call_id, payload)
        assert payload["error"]["code"] == "PATH_OUT_OF_BOUNDS", (call_id, payload)
        want = "path %s resolves outside workspace root %s" % (json.dumps(tool_input["path"]), json.dumps(root))
        assert payload["error"]["message"].lower() == want.lower(), (call_id, payload)
        # At once (a duration of 0 is left out): a device is never opened, a host never waited for.
        assert payload.get("duration_ms", 0) < 1000, (call_id, payload)
    assert smb.connections == 0
    with open(trace_path, "rb") as f:
        trace = f.read().decode("utf-8", "replace").lower()
    # The trace names the full path of each file call, backslashes doubled; a folder listing
    # names its entries alone.
    in_work = root.lower().replace("\\", "\\\\") + "\\\\"
    # It does record the runner's calls on a path it names...
    assert in_work + "notes.txt" in trace
    # ...and none on the host or on a device, named by the agent or found by the search.
    assert "127.0.0.1" not in trace
    for name in ("aux.txt", "nul.txt", "con .txt", "con\"", "com1\"", "com1.log"):
        assert in_work + name not in trace, name

