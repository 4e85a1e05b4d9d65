"""The command line as a user meets it: options before the command word, the help pages,
suggestions for typos, and refusals that change nothing on the gateway."""

import subprocess

import pytest

from zu_harness import PtyRun, signed_in_home, zu_binary


@pytest.fixture
def home(gw):
    return signed_in_home(gw, token="sign-in-token")


def client_modes(gw):
    return [r["query"].get("mode") for r in gw.requests() if r["path"] == "/ws" and r["query"].get("role") == "client"]


def test_options_before_the_command_word_open_the_chat(gw, home):
    r = home.run("-w", ".", "chat", input=b"")
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().startswith("Connected to Claude (session=")
    assert client_modes(gw) == ["chat"]


def test_kill_with_an_unknown_option_stops_nothing(gw, home):
    sessions = [gw.control("POST", "session", {"mode": "tty"})["session_id"] for _ in range(2)]
    r = home.run("kill", "--force", sessions[0])
    assert r.returncode == 2
    assert r.stdout == b""
    assert r.stderr.decode() == 'zu: unknown option "--force" for "kill"\nSee "zu kill --help".\n'
    assert gw.requests() == []
    assert sorted(s["session_id"] for s in gw.state()["sessions"]) == sorted(sessions)


@pytest.mark.parametrize("args", [["help", "kill"], ["kill", "--help"], ["stop", "-h"]])
def test_help_prints_the_kill_page(home, args):
    r = home.run(*args)
    assert (r.returncode, r.stderr) == (0, b"")
    out = r.stdout.decode()
    assert out.startswith("zu kill — Stop one session, or all of your sessions\n\nUsage:\n  zu kill [options] [session-id]\n")
    assert "\n  --all  " in out and out.endswith("\nExample:\n  zu kill dev-0af0dddcf8fd\n")


def test_a_typo_suggests_the_command(gw, home):
    r = home.run("lss")
    assert r.returncode == 1
    err = r.stderr.decode()
    assert err.startswith('zu: unknown command "lss"\n\n')
    assert err.endswith('\ndid you mean "ls"?\n')
    assert gw.requests() == []


def live_sessions(gw):
    return sorted(s["session_id"] for s in gw.state()["sessions"])


def test_bare_kill_without_a_terminal_stops_nothing(gw, home):
    sessions = sorted(gw.control("POST", "session", {"mode": "tty"})["session_id"] for _ in range(2))
    for args in (["kill"], ["stop"]):
        r = home.run(*args)
        assert r.returncode == 2
        assert r.stderr.decode() == ("zu: 非交互终端无法确认停止全部会话；指定 session id，或加 --all 停止你的全部会话："
                                     "zu kill --all\n")
    r = home.run("kill", "--all", sessions[0])
    assert r.returncode == 2 and "--all" in r.stderr.decode()
    assert gw.requests() == []
    assert live_sessions(gw) == sessions


@pytest.mark.parametrize("answer,stopped", [(b"y\n", True), (b"\n", False), (b"n\n", False)])
def test_bare_kill_on_a_terminal_lists_and_asks(gw, home, answer, stopped):
    sessions = sorted(gw.control("POST", "session", {"mode": "tty"})["session_id"] for _ in range(2))
    run = PtyRun(home, "kill")
    assert run.read_until("确认停止？[y/N] ".encode())
    # A session started while the question waits is not among those stopped.
    later = gw.control("POST", "session", {"mode": "chat"})["session_id"]
    run.send(answer)
    code = run.wait()
    out = run.out.decode()
    assert "将停止你的全部 2 个会话：" in out
    for sid in sessions:
        assert "  - %-24s account=" % sid in out
    if stopped:
        assert code == 0, run.err
        assert live_sessions(gw) == [later]
        assert sorted(d["path"] for d in gw.deletes()) == ["/sessions/" + sid for sid in sessions]
    else:
        assert code == 1
        assert run.err.decode() == "zu: 已取消：没有停止任何会话。\n"
        assert gw.deletes() == []
        assert live_sessions(gw) == sorted(sessions + [later])


def started_terminal(gw, home, *args):
    run = PtyRun(home, *args)
    got = gw.wait("pty_resize", 1, timeout_ms=15000)
    assert got, run.proc.poll()
    return run, got[0]["session_id"]


def test_ctrl_bracket_prints_the_attach_line_after_the_terminal_is_restored(gw, home):
    run, sid = started_terminal(gw, home)
    run.send(b"\x1d")
    assert run.wait() == 0
    line = "提示：已离开会话 {0}（Ctrl+]），会话仍在运行：zu attach {0} 可返回，zu kill {0} 停止它。\n".format(sid)
    assert run.err.decode() == line
    # Raw mode was ended: its reset sequence reached the terminal.
    assert b"\x1b[?25h" in run.out
    assert sid in live_sessions(gw)


def test_terminal_session_from_a_pipe_says_how_to_return(gw, home):
    r = home.run(input=b"echo hi\n")
    assert r.returncode == 0, r.stderr.decode()
    sid = live_sessions(gw)[0]
    assert r.stderr.decode().endswith(
        "提示：标准输入不是终端，输入结束后已离开会话 {0}，会话仍在运行：zu attach {0} 可返回，zu kill {0} 停止它。\n".format(sid))


def test_a_workspace_that_is_not_a_folder_starts_nothing(gw, home):
    r = home.run("-w", "/nonexistent", "chat", input=b"")
    assert r.returncode == 1
    assert r.stderr.decode() == 'zu: 工作区 "/nonexistent" 不是已有的文件夹：用 -w 指定项目所在的文件夹（默认为当前文件夹）\n'
    assert gw.requests() == []


@pytest.mark.parametrize("args,where,refused", [
    (["chat"], "home", "请在项目文件夹中运行 zu，或用 -w 明确指定工作区并确认（非交互时加 --yes）。"),
    (["-w", "HOME", "chat"], "work", "非交互终端无法确认：确需如此请加 --yes。"),
    (["-w", "/", "chat"], "work", "非交互终端无法确认：确需如此请加 --yes。"),
    (["-w", "HOME", "--yes", "chat"], "work", None),
    (["--no-runner", "chat"], "home", None),
])
def test_the_home_folder_or_the_root_as_workspace_needs_the_users_word(gw, home, args, where, refused):
    args = [home.home if a == "HOME" else a for a in args]
    cwd = home.home if where == "home" else home.work
    r = subprocess.run([zu_binary(), *args], cwd=cwd, env=home.env, input=b"", capture_output=True, timeout=60)
    if refused is None:
        assert r.returncode == 0, r.stderr.decode()
        assert r.stdout.decode().startswith("Connected to Claude (session=")
        return
    assert r.returncode == 2
    err = r.stderr.decode()
    assert err.startswith("zu: 工作区 ") and err.endswith(refused + "\n"), err
    assert "Agent 的命令和文件工具将能改写其中的一切" in err
    assert gw.requests() == []
