"""Sessions that survive: zu attach, the local session records, and a connection that is
lost or closed by the gateway (reconnect, or one line saying the session is kept)."""

import json
import os
import stat
import subprocess
import time

import pytest

from zu_harness import PtyRun, signed_in_home

CLOSED_LINE = "提示：与 vost-server 的连接已关闭，会话已保留：zu attach {} 可返回。\n"
DETACHED_LINE = "提示：已离开会话 {0}（Ctrl+]），会话仍在运行：zu attach {0} 可返回，zu kill {0} 停止它。\n"


@pytest.fixture
def home(gw):
    h = signed_in_home(gw, token="sign-in-token")
    return h


def sessions_dir(home):
    return os.path.join(home.zu_home, "sessions")


def records(home):
    d = sessions_dir(home)
    if not os.path.isdir(d):
        return {}
    out = {}
    for name in os.listdir(d):
        with open(os.path.join(d, name)) as f:
            out[name] = json.load(f)
    return out


def start_terminal(gw, home, *args, env=None):
    seen = len(gw.received(type="pty_resize"))
    run = PtyRun(home, *args, extra_env=env)
    ok = gw.control("POST", "wait", {"type": "pty_resize", "count": seen + 1, "timeout_ms": 10000})
    assert ok and ok["received"], run.proc.poll()
    sid = ok["received"][-1]["session_id"]
    return run, sid


def wait_connected(gw, sid, role, connected=True, timeout_ms=10000):
    r = gw.control("POST", "wait_connected", {"session_id": sid, "role": role, "connected": connected,
                                              "timeout_ms": timeout_ms})
    return r == {}


def push(gw, sid, type_, payload):
    return gw.control("POST", "push", {"session_id": sid, "role": "client", "type": type_, "payload": payload})


def test_detach_then_attach_returns_with_replay_and_kill_forgets(gw, home):
    run, sid = start_terminal(gw, home)
    assert wait_connected(gw, sid, "runner")
    # The record is owner-only and holds the tokens; they appear in no output.
    d = sessions_dir(home)
    assert stat.S_IMODE(os.stat(d).st_mode) == 0o700
    (name, rec), = records(home).items()
    assert stat.S_IMODE(os.stat(os.path.join(d, name)).st_mode) == 0o600
    assert rec["session_id"] == sid and rec["mode"] == "terminal"
    tokens = (rec["client_token"], rec["runner_token"])
    first = push(gw, sid, "pty_output", {"data": "first screen\r\n"})["envelope"]
    assert run.read_until(b"first screen")
    run.send(b"\x1d")
    assert run.wait() == 0
    assert run.err.decode() == DETACHED_LINE.format(sid)
    assert gw.deletes() == []
    assert records(home)[name]["last_seq"] == first["seq"]

    # Missed while away: the replay brings it back.
    missed = push(gw, sid, "pty_output", {"data": "while away\r\n"})
    assert "error" in missed
    before = len(gw.received(session_id=sid))
    run = PtyRun(home, "attach", sid)
    assert wait_connected(gw, sid, "client") and wait_connected(gw, sid, "runner")
    got = gw.wait("pty_resize", count=2, session_id=sid)
    assert len(got) == 2
    after = [r["envelope"] for r in gw.received(session_id=sid, role="client")][before:]
    assert [e["type"] for e in after[:2]] == ["replay_request", "pty_resize"]
    assert after[0]["payload"] == {"last_seq": first["seq"]}
    ev = [e for e in gw.state()["events"] if e["event"] == "connect"][-2:]
    bearers = sorted(e["headers"].get("Authorization") for e in ev)
    assert bearers == sorted("Bearer " + t for t in tokens)
    assert run.read_until(b"while away")
    push(gw, sid, "pty_output", {"data": "live again\r\n"})
    assert run.read_until(b"live again")
    assert run.out.count(b"while away") == 1
    run.send(b"\x1d")
    assert run.wait() == 0
    for t in tokens:
        assert t.encode() not in run.out + run.err

    r = home.run("ls")
    assert sid in r.stdout.decode()
    r = home.run("kill", sid)
    assert r.returncode == 0, r.stderr
    assert records(home) == {}


def test_attach_refusals(gw, home):
    # No record of that identifier.
    r = home.run("attach", "nope")
    assert r.returncode == 1
    assert r.stderr.decode() == "zu: 本机没有会话 nope 的记录，无法返回：用 zu ls 查看现有会话，zu kill nope 停止它。\n"
    # None at all.
    r = home.run("attach")
    assert r.returncode == 1
    assert "本机没有可返回的会话" in r.stderr.decode()

    # Two detached sessions, no terminal to choose on.
    sids = []
    for _ in range(2):
        run, sid = start_terminal(gw, home)
        run.send(b"\x1d")
        assert run.wait() == 0
        sids.append(sid)
        gw.control("POST", "wait_connected", {"session_id": sid, "role": "client", "connected": False,
                                              "timeout_ms": 5000})
    t0 = time.time()
    r = home.run("attach", timeout=20)
    assert r.returncode == 1
    err = r.stderr.decode()
    assert err.startswith("zu: 有多个可返回的会话，请指定其一：zu attach <session-id>\n")
    assert sids[0] != sids[1]
    for sid in sids:
        assert "  - %-24s account=" % sid in err
    assert time.time() - t0 < 15

    # Expired tokens: refused before anything is dialled, the record goes.
    path = [os.path.join(sessions_dir(home), n) for n, rec in records(home).items() if rec["session_id"] == sids[0]][0]
    with open(path) as f:
        rec = json.load(f)
    rec["expires_at"] = "2000-01-01T00:00:00Z"
    with open(path, "w") as f:
        json.dump(rec, f)
    r = home.run("attach", sids[0])
    assert r.returncode == 1
    assert r.stderr.decode() == ("zu: 会话 %s 的凭据已过期，本地记录已删除：用 zu ls 查看现有会话，zu kill %s 停止它。\n"
                                 % (sids[0], sids[0]))
    assert not os.path.exists(path)

    # A session the gateway no longer has.
    req = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "DELETE",
                          "-H", "Authorization: Bearer sign-in-token", gw.base + "/sessions/" + sids[1]],
                         capture_output=True, text=True)
    assert req.stdout == "204"
    r = home.run("attach", sids[1], timeout=30)
    assert r.returncode == 1
    assert r.stderr.decode() == ("zu: 会话 {0} 已不在 vost-server 上（或其凭据已失效），本地记录已删除："
                                 "用 zu ls 查看现有会话，zu kill {0} 停止它。\n".format(sids[1]))
    assert records(home) == {}


def test_a_long_identifier_is_kept_and_returned_to(gw, home):
    sid = "s" * 300
    gw.control("POST", "config", {"session_ids": [sid]})
    run, got = start_terminal(gw, home)
    assert got == sid
    run.send(b"\x1d")
    assert run.wait() == 0
    assert run.err.decode() == DETACHED_LINE.format(sid)
    (name, rec), = records(home).items()
    assert len(name) <= 128 and rec["session_id"] == sid

    run = PtyRun(home, "attach", sid)
    assert wait_connected(gw, sid, "client")
    run.send(b"\x1d")
    assert run.wait() == 0
    assert run.err.decode() == DETACHED_LINE.format(sid)


def test_a_record_that_cannot_be_saved_is_reported_and_the_session_goes_on(gw, home):
    # A file where the records' folder belongs: every save fails, each says so in one line.
    os.makedirs(home.zu_home, exist_ok=True)
    with open(sessions_dir(home), "w") as f:
        f.write("not a folder")
    run, sid = start_terminal(gw, home)
    assert wait_connected(gw, sid, "runner")
    run.send(b"\x1d")
    assert run.wait() == 0
    line = "警告：无法保存会话记录：login: save session record {}: mkdir {}: not a directory\n".format(
        os.path.join(sessions_dir(home), sid + ".json"), sessions_dir(home))
    # Saved at the start and again at the detach, then the line that says how to return.
    assert run.err.decode() == line * 2 + DETACHED_LINE.format(sid)


def test_gateway_closing_with_1000_says_so_once_and_keeps_the_session(gw, home):
    run, sid = start_terminal(gw, home)
    gw.control("POST", "drop", {"session_id": sid, "role": "client", "close_frame": True, "code": 1000})
    assert run.wait() == 0
    assert run.err.decode() == CLOSED_LINE.format(sid)
    assert gw.deletes() == []
    assert any(r["session_id"] == sid for r in records(home).values())


def test_gateway_down_past_the_limit_gives_up_with_the_same_line(gw, home):
    run, sid = start_terminal(gw, home, env={"ZU_RECONNECT_LIMIT_MS": "1500"})
    gw.control("POST", "config", {"ws_refusals": [{"role": "client", "status": 503, "body": "down"}]})
    gw.control("POST", "drop", {"session_id": sid, "role": "client", "close_frame": False})
    assert run.wait(timeout=15) == 0
    err = run.err.decode()
    assert err.endswith(CLOSED_LINE.format(sid))
    assert err.count("提示：与 vost-server 的连接已断开，正在重连") == 1
    assert err.count("连接已关闭") == 1
    assert gw.deletes() == []
    assert any(r["session_id"] == sid for r in records(home).values())


def test_gateway_restarting_with_1001_is_reconnected_to(gw, home):
    run, sid = start_terminal(gw, home)
    push(gw, sid, "pty_output", {"data": "before\r\n"})
    assert run.read_until(b"before")
    gw.control("POST", "config", {"ws_refusals": [{"role": "client", "status": 503, "body": "restarting"}]})
    gw.control("POST", "drop", {"session_id": sid, "role": "client", "close_frame": True, "code": 1001})
    time.sleep(2)
    gw.control("POST", "config", {"ws_refusals": []})
    assert wait_connected(gw, sid, "client")
    replays = gw.wait("replay_request", count=1, session_id=sid)
    assert len(replays) == 1
    push(gw, sid, "pty_output", {"data": "after\r\n"})
    assert run.read_until(b"after")
    run.send(b"x")
    got = gw.wait("pty_input", count=1, session_id=sid)
    assert got and got[0]["envelope"]["payload"]["data"] == "x"
    assert run.proc.poll() is None
    run.send(b"\x1d")
    assert run.wait() == 0
    assert "连接已关闭" not in run.err.decode()
    assert gw.deletes() == []
