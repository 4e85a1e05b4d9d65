"""zu's memory and environment stay out of reach of the commands the agent runs as the same user."""

import os
import shutil
import subprocess

from zu_harness import bash_calls, run_tool_calls, runner_session_id, signed_in_home, zu_binary

NOBODY = 65534


def chown_tree(root, uid, gid):
    os.chown(root, uid, gid)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            os.chown(os.path.join(dirpath, name), uid, gid)


def start_unprivileged_runner(gw, home):
    """`zu chat` as an ordinary user: root reads every process, so as root drop to nobody."""
    argv = [zu_binary(), "chat"]
    if os.geteuid() == 0:
        chown_tree(home.dir, NOBODY, NOBODY)
        argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", *argv]
    proc = subprocess.Popen(argv, cwd=home.work, env=home.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc, runner_session_id(gw, proc)


def test_commands_cannot_read_zu_memory_or_environment(gw):
    home = signed_in_home(gw)
    # Inside the sandbox zu is not even in the command's PID namespace; this is about the
    # protection zu gives itself when commands run unconfined.
    home.env["ZU_SANDBOX"] = "off"
    proc, sid = start_unprivileged_runner(gw, home)
    commands = {
        # The shell is the child of zu's command host, so $PPID is that host.
        "c-comm": "cat /proc/$PPID/comm",
        "c-environ": "cat /proc/$PPID/environ",
        "c-mem": "cat /proc/$PPID/mem",
        # Only zu is closed: the command reads its own process as usual.
        "c-self": "cat /proc/$$/environ /proc/$$/maps > /dev/null && echo readable",
    }
    try:
        results = {call_id: envelope["payload"]
                   for call_id, envelope in run_tool_calls(gw, sid, bash_calls(commands)).items()}
    finally:
        proc.stdin.close()
        proc.wait(20)
        shutil.rmtree(home.dir, ignore_errors=True)

    assert results["c-comm"]["ok"] and results["c-comm"]["output"].startswith("zu"), results["c-comm"]
    for call_id in ("c-environ", "c-mem"):
        r = results[call_id]
        assert r["ok"] is False and "Permission denied" in r["output"], r
        assert "ZU_HOME=" not in r["output"]
    assert results["c-self"]["ok"] and results["c-self"]["output"].strip() == "readable", results["c-self"]
