"""Which sandbox the Bash tool's commands get, as zu status reports it: the flag, ZU_SANDBOX and the
user's file, in that order, and the probe's verdict."""

import json
import os
import shutil
import subprocess
import tempfile

import pytest

from zu_harness import bash_calls, closed_port, Home, run_tool_calls, runner_session_id, signed_in_home, zu_binary



OFF = "  sandbox: 已关闭（sandbox 设置为 off）"
STRICT_WITHOUT_BWRAP = "  sandbox: 不可用：bwrap not found in PATH，Bash 命令将被拒绝（strict）"
AUTO_WITHOUT_BWRAP = "  sandbox: 未启用：bwrap not found in PATH，命令不在沙箱中运行"


def sandbox_line(args=(), env=None, user_file=None, bwrap=True):
    h = Home()
    h.env["ZU_GATEWAY"] = "ws://127.0.0.1:%d/ws" % closed_port()
    if not bwrap:
        empty = os.path.join(h.dir, "empty-bin")
        os.makedirs(empty)
        h.env["PATH"] = empty
    if user_file is not None:
        os.makedirs(h.zu_home, exist_ok=True)
        with open(os.path.join(h.zu_home, "config.json"), "w") as f:
            json.dump(user_file, f)
    r = h.run("status", *args, extra_env=env)
    assert r.returncode == 0, r.stderr.decode()
    lines = [l for l in r.stdout.decode().splitlines() if l.startswith("  sandbox: ")]
    assert len(lines) == 1, r.stdout.decode()
    return lines[0], h


@pytest.mark.parametrize("args,env,user_file,want", [
    (["--sandbox", "off"], None, None, OFF),
    (["--sandbox=off"], None, None, OFF),
    ([], {"ZU_SANDBOX": "off"}, None, OFF),
    ([], None, {"gateway": "", "sandbox": "off"}, OFF),
    (["--sandbox", "strict"], {"ZU_SANDBOX": "off"}, {"sandbox": "off"}, STRICT_WITHOUT_BWRAP),
    ([], {"ZU_SANDBOX": "strict"}, {"sandbox": "off"}, STRICT_WITHOUT_BWRAP),
    ([], None, None, AUTO_WITHOUT_BWRAP),
    ([], {"ZU_SANDBOX": "bogus"}, None,
     "  sandbox: 无效的 sandbox 设置 \"bogus\"（来自 ZU_SANDBOX）：可用 auto、strict 或 off"),
    (["--sandbox", "on"], None, None, "  sandbox: 无效的 sandbox 设置 \"on\"（来自 --sandbox）：可用 auto、strict 或 off"),
])
def test_status_names_the_setting_in_force(args, env, user_file, want):
    line, _ = sandbox_line(args, env, user_file, bwrap=False)
    assert line == want


def test_status_names_an_invalid_user_setting_with_its_file():
    line, h = sandbox_line(user_file={"sandbox": "Strict"}, bwrap=False)
    path = os.path.join(h.zu_home, "config.json")
    assert line == "  sandbox: 无效的 sandbox 设置 \"Strict\"（来自 %s）：可用 auto、strict 或 off" % path


def test_a_project_file_cannot_turn_the_sandbox_off():
    h = Home()
    h.env["ZU_GATEWAY"] = "ws://127.0.0.1:%d/ws" % closed_port()
    with open(os.path.join(h.work, ".zu.json"), "w") as f:
        json.dump({"sandbox": "off"}, f)
    empty = os.path.join(h.dir, "empty-bin")
    os.makedirs(empty)
    h.env["PATH"] = empty
    r = h.run("status")
    assert AUTO_WITHOUT_BWRAP in r.stdout.decode().splitlines(), r.stdout.decode()


@pytest.mark.skipif(shutil.which("bwrap") is None, reason="bubblewrap (bwrap) is not installed")
@pytest.mark.parametrize("user_file,want", [
    (None, "  sandbox: 已启用（bubblewrap）"),
    ({"sandbox_network": False}, "  sandbox: 已启用（bubblewrap，无网络）"),
])
def test_status_with_bubblewrap(user_file, want):
    line, _ = sandbox_line(user_file=user_file)
    assert line == want


@pytest.mark.parametrize("mode,runs", [("auto", True), ("strict", False)])
def test_session_without_bubblewrap(gw, mode, runs):
    home = signed_in_home(gw)
    empty = os.path.join(home.dir, "empty-bin")
    os.makedirs(empty)
    env = dict(home.env, PATH=empty, ZU_SANDBOX=mode)
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen([zu_binary(), "chat"], cwd=home.work, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=err)
    sid = runner_session_id(gw, proc)
    try:
        calls = run_tool_calls(gw, sid, bash_calls({"c1": "echo ran >> ran", "c2": "echo ran >> ran"}))
        results = [envelope["payload"] for envelope in calls.values()]
    finally:
        proc.stdin.close()
        proc.wait(20)
    err.seek(0)
    stderr = err.read().decode()
    warning = "警告：沙箱不可用（bwrap not found in PATH），本次会话的 Bash 命令不在沙箱中运行。\n"
    assert stderr.count(warning) == (1 if runs else 0), stderr
    ran = os.path.join(home.work, "ran")
    if runs:
        assert all(r["ok"] for r in results), results
        with open(ran) as f:
            assert f.read() == "ran\nran\n"
    else:
        for r in results:
            assert r["ok"] is False
            assert r["error"] == {"code": "EXECUTION_ERROR", "message":
                                  "sandbox required (strict) but unavailable: bwrap not found in PATH; command not run"}
        assert not os.path.exists(ran)


@pytest.mark.skipif(shutil.which("bwrap") is None, reason="bubblewrap (bwrap) is not installed")
def test_session_runs_its_commands_in_the_sandbox(gw):
    """The real binary serves as its sandbox's host: strict mode runs the commands, confined."""
    home = signed_in_home(gw)
    # Writable by anyone outside the sandbox, so only the sandbox can make the write fail.
    outside = tempfile.mkdtemp(prefix="zu-e2e-outside-", dir="/var/tmp")
    os.chmod(outside, 0o777)
    env = dict(home.env, ZU_SANDBOX="strict")
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen([zu_binary(), "chat"], cwd=home.work, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=err)
    sid = runner_session_id(gw, proc)
    # zu's state folder lies outside the home here (ZU_HOME), and still reads as empty inside.
    assert not home.zu_home.startswith(home.env["HOME"] + "/")
    assert os.path.exists(os.path.join(home.zu_home, "auth.json"))
    commands = {"c1": "echo ran > ran", "c2": "echo x > %s/f" % outside, "c3": "kill -9 $$",
                "c4": "ls -A %s | wc -l" % home.zu_home}
    try:
        results = {call_id: envelope["payload"]
                   for call_id, envelope in run_tool_calls(gw, sid, bash_calls(commands)).items()}
    finally:
        proc.stdin.close()
        proc.wait(20)
    err.seek(0)
    assert "沙箱" not in err.read().decode()
    assert results["c1"]["ok"], results["c1"]
    with open(os.path.join(home.work, "ran")) as f:
        assert f.read() == "ran\n"
    assert results["c2"]["ok"] is False and "Read-only file system" in results["c2"]["output"], results["c2"]
    assert not os.path.exists(os.path.join(outside, "f"))
    assert results["c4"]["ok"] and results["c4"]["output"].strip() == "0", results["c4"]
    # A signal's end reads as it does without the sandbox.
    assert results["c3"]["data"] == {"exit_code": -1}, results["c3"]
    shutil.rmtree(outside)


def test_status_names_the_variables_commands_do_not_get():
    line, h = sandbox_line(env={"GITHUB_TOKEN": "t", "SSH_AUTH_SOCK": "/run/agent", "NPM_TOKEN": "n",
                                "ZU_TEST_OWN": "z"},
                           user_file={"gateway": "", "sandbox_env_allow": ["NPM_TOKEN"]})
    r = h.run("status", extra_env={"GITHUB_TOKEN": "t", "SSH_AUTH_SOCK": "/run/agent", "NPM_TOKEN": "n"})
    hidden = [l for l in r.stdout.decode().splitlines() if l.startswith("  hidden:  ")]
    assert len(hidden) == 1, r.stdout.decode()
    names = hidden[0].split("不传给命令的变量：")[1].split("、")
    assert "GITHUB_TOKEN" in names and "SSH_AUTH_SOCK" in names
    assert "NPM_TOKEN" not in names and "ZU_TEST_OWN" not in names
