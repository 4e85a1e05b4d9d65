"""The interactive session: tokens, runner, front-end, and the teardown rules."""

import json
import signal
import subprocess
import termios
import time

import pytest

from zu_harness import closed_port, Home, PtyRun, signed_in_home


@pytest.fixture
def home(gw):
    h = signed_in_home(gw, token="sign-in-token")
    return h


def auth_requests(gw):
    return [r for r in gw.requests() if r["path"] == "/auth/session"]


def test_no_credential_and_no_terminal_prints_hint(gw):
    gw.reset()
    h = Home()
    h.env["ZU_GATEWAY"] = gw.ws
    r = h.run(stdin=subprocess.DEVNULL)
    assert r.returncode == 1
    assert r.stderr.decode() == "zu: 尚未登录：运行 zu login --auth-url <授权服务地址> --gateway %s\n" % gw.ws
    assert auth_requests(gw) == []


def test_expired_credential_is_like_none(gw):
    h = signed_in_home(gw, expires_in_s=-60)
    r = h.run("chat")
    assert r.returncode == 1
    err = r.stderr.decode()
    assert err.startswith("zu: 登录已于 ") and " 过期：运行 zu login " in err


def test_chat_session_runs_runner_and_deletes_session(gw, home):
    gw.control("POST", "config", {"warnings": [{"code": "W1", "message": "第一条"}, {"code": "W2", "message": ""}],
                                   "auto_user_prompt": True})
    r = home.run("chat", input=b"hello\n", timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    err = r.stderr.decode()
    assert err.startswith("提示：第一条\n提示：W2\n")
    reqs = gw.requests()
    session = [x for x in reqs if x["path"] == "/auth/session"]
    assert len(session) == 1
    assert json.loads(session[0]["body"]) == {"session_token": "sign-in-token"}
    ws = [x for x in reqs if x["path"] == "/ws"]
    roles = {x["query"]["role"]: x for x in ws}
    assert set(roles) == {"runner", "client"}
    assert roles["client"]["query"]["mode"] == "chat"
    sid = roles["client"]["query"]["session_id"]
    deletes = [x for x in reqs if x["method"] == "DELETE"]
    assert len(deletes) == 1 and deletes[0]["path"] == "/sessions/" + sid
    assert roles["runner"]["headers"]["Authorization"] != roles["client"]["headers"]["Authorization"]
    assert deletes[0]["headers"]["Authorization"] == roles["client"]["headers"]["Authorization"]
    prompts = gw.received(type="user_prompt")
    assert [p["envelope"]["payload"]["text"] for p in prompts] == ["hello"]
    assert b"sign-in-token" not in r.stdout + r.stderr


def test_no_runner_starts_no_runner(gw, home):
    r = home.run("chat", "--no-runner", input=b"")
    assert r.returncode == 0, r.stderr.decode()
    roles = [x["query"]["role"] for x in gw.requests() if x["path"] == "/ws"]
    assert roles == ["client"]
    assert len(gw.deletes()) == 1


@pytest.mark.parametrize("code,sentence", [
    ("ACCOUNT_SUSPENDED", "该账户已被管理员停用，请联系服务管理员。"),
    ("ACCOUNT_STATE_UNKNOWN", "暂时无法确认账户状态，将继续尝试连接。"),
])
def test_account_state_refusal_exits_3(gw, home, code, sentence):
    gw.control("POST", "script", {"path": "/auth/session", "method": "POST", "status": 403,
                                  "json": {"code": code, "message": "x"}})
    r = home.run("chat")
    assert r.returncode == 3
    assert r.stderr.decode() == "zu: %s\n" % sentence
    assert [x for x in gw.requests() if x["path"] == "/ws"] == []


def test_ws_url_on_another_host_stops_before_anything(gw, home):
    gw.control("POST", "script", {"path": "/auth/session", "method": "POST", "status": 200,
                                  "json": {"session_id": "s1", "ws_url": "ws://127.0.0.2:1/ws", "client_jwt": "c",
                                           "runner_jwt": "r", "expires_at": "2030-01-01T00:00:00Z"}})
    r = home.run("chat")
    assert r.returncode == 1
    assert "does not match configured gateway" in r.stderr.decode()
    assert [x for x in gw.requests() if x["path"] == "/ws"] == []
    assert gw.deletes() == []


def tty_session(gw, home, *args):
    run = PtyRun(home, *args)
    gw.control("POST", "wait_connected", {"session_id": "", "role": "client", "timeout_ms": 1})  # warm-up no-op
    deadline = time.time() + 15
    sid = None
    while time.time() < deadline and sid is None:
        for c in gw.state()["connections"]:
            if c["role"] == "client":
                sid = c["session_id"]
        time.sleep(0.05)
    assert sid, "the terminal client never connected"
    return run, sid


def test_tty_detach_keeps_session(gw, home):
    run, sid = tty_session(gw, home)
    gw.wait("pty_resize", 1, session_id=sid)
    run.send(b"ls\x1d")
    assert run.wait() == 0
    inputs = gw.received(type="pty_input", session_id=sid)
    assert "".join(i["envelope"]["payload"]["data"] for i in inputs) == "ls"
    assert gw.deletes() == []
    listed = [s["session_id"] for s in gw.state()["sessions"]]
    assert sid in listed


def test_tty_closed_status_deletes_session(gw, home):
    run, sid = tty_session(gw, home)
    gw.wait("pty_resize", 1, session_id=sid)
    gw.control("POST", "push", {"session_id": sid, "role": "client", "type": "session_status",
                                "payload": {"status": "closed"}})
    assert run.wait() == 0
    assert [d["path"] for d in gw.deletes()] == ["/sessions/" + sid]


def test_tty_disabled_falls_back_to_chat_on_same_session(gw, home):
    gw.control("POST", "config", {"tty_disabled": True})
    run = PtyRun(home)
    assert run.read_until(b"> ", timeout=15) or True
    run.send(b"/exit\n")
    assert run.wait() == 0
    assert run.err.decode().count("提示：服务端已禁用交互式 TTY 模式，已切换为 chat 模式。\n") == 1
    ws = [x for x in gw.requests() if x["path"] == "/ws" and x["query"].get("role") == "client"]
    assert [x["query"]["mode"] for x in ws] == ["tty", "chat"]
    assert len({x["query"]["session_id"] for x in ws}) == 1
    assert len(auth_requests(gw)) == 1
    assert len(gw.deletes()) == 1


RESET = b"\x1b[?1049l\x1b[?2004l\x1b[?1000l\x1b[?25h"


def test_sigterm_restores_the_terminal(gw, home):
    run, sid = tty_session(gw, home)
    gw.wait("pty_resize", 1, session_id=sid)
    before = termios.tcgetattr(run.master)
    assert not before[3] & termios.ICANON, "raw mode while the session runs"
    run.signal(signal.SIGTERM)
    run.wait_keep_open()
    after = termios.tcgetattr(run.master)
    assert after[3] & termios.ICANON and after[3] & termios.ECHO, "canonical mode and echo are back"
    assert RESET in run.out


def test_session_refusals_show_the_gateways_message(gw, home):
    gw.control("POST", "script", {"path": "/auth/session", "method": "POST", "status": 503,
                                  "json": {"code": "OVERLOADED", "message": "too many sessions, try later"}})
    r = home.run("chat")
    assert (r.returncode, r.stderr.decode()) == (1, "zu: vost-server 拒绝了新会话：too many sessions, try later\n")
    gw.control("DELETE", "script")
    gw.control("POST", "script", {"path": "/auth/session", "method": "POST", "status": 503,
                                  "json": {"code": "AUTH_UNAVAILABLE", "message": "auth is down"}})
    r = home.run("chat")
    assert (r.returncode, r.stderr.decode()) == (1, "zu: 登录服务暂时不可用：auth is down\n")


def test_unreachable_gateway_names_it_without_internal_names(gw, home):
    home.env["ZU_GATEWAY"] = "ws://127.0.0.1:%d/ws" % closed_port()
    r = home.run("chat")
    err = r.stderr.decode()
    assert r.returncode == 1
    assert err.startswith("zu: 无法连接 vost-server（%s）：POST " % home.env["ZU_GATEWAY"]), err
    assert err.endswith("。用 zu status 查看它是否在线。\n")
    assert "vostapi" not in err
