"""One call of each tool through the real zu runner and the fake gateway."""

import os
import subprocess

from zu_harness import run_tool_calls, runner_session_id, signed_in_home, zu_binary


def runner_session(gw, home):
    """Starts `zu chat` (which starts the runner) and returns the process and the session id."""
    proc = subprocess.Popen([zu_binary(), "chat"], cwd=home.work, env=home.env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, runner_session_id(gw, proc)


def test_each_tool_round_trips(gw):
    home = signed_in_home(gw)
    with open(os.path.join(home.work, "notes.txt"), "w") as f:
        f.write("alpha\nbeta needle\ngamma\n")
    proc, sid = runner_session(gw, home)
    try:
        calls = [
            ("c-read", "Read", {"path": "notes.txt"}, True),
            ("c-write", "Write", {"path": "new/out.txt", "content": "written\n"}, False),
            ("c-edit", "Edit", {"path": "notes.txt", "old_string": "beta", "new_string": "BETA"}, False),
            ("c-glob", "Glob", {"pattern": "**/*.txt"}, True),
            ("c-grep", "Grep", {"pattern": "needle"}, True),
            ("c-bash", "Bash", {"command": "echo out; echo err >&2; exit 3"}, False),
            ("c-bad", "read", {}, True),
        ]
        results = run_tool_calls(gw, sid, calls)
    finally:
        proc.stdin.close()
        proc.wait(20)

    for env in results.values():
        assert env["session_id"] == sid and env["seq"] >= 1 and env["timestamp"].endswith("Z")
    read = results["c-read"]["payload"]
    assert read["ok"] and read["tool"] == "Read" and "beta needle" in read["output"]
    assert len(read["sha256"]) == 64
    assert results["c-write"]["payload"]["ok"]
    with open(os.path.join(home.work, "new", "out.txt")) as f:
        assert f.read() == "written\n"
    assert results["c-edit"]["payload"]["ok"]
    with open(os.path.join(home.work, "notes.txt")) as f:
        assert "BETA needle" in f.read()
    glob = results["c-glob"]["payload"]
    assert glob["ok"] and "notes.txt" in glob["output"] and "new/out.txt" in glob["output"]
    grep = results["c-grep"]["payload"]
    assert grep["ok"] and "notes.txt:2:" in grep["output"]
    bash = results["c-bash"]["payload"]
    assert bash["ok"] is False and bash["data"] == {"exit_code": 3}
    assert bash["error"]["code"] == "EXECUTION_ERROR" and bash["error"]["message"] == "command exited with code 3"
    assert "out" in bash["output"] and "err" in bash["output"]
    bad = results["c-bad"]["payload"]
    assert bad["ok"] is False and bad["error"] == {"code": "INVALID_ARGS", "message": "unsupported tool \"read\""}
    chunks = gw.received(type="tool_output_chunk", session_id=sid)
    assert {c["envelope"]["payload"]["stream"] for c in chunks} == {"stdout", "stderr"}
    assert all("offset" not in c["envelope"]["payload"] for c in chunks)
