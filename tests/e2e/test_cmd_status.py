"""zu status, zu ls and zu kill against the fake gateway."""

import json
import os
import re

import pytest

from zu_harness import closed_port, Home, signed_in_home


@pytest.fixture
def home(gw):
    h = signed_in_home(gw, token="sign-in-token", nickname="")
    return h



def test_status_offline_exits_0(home):
    home.env["ZU_GATEWAY"] = "ws://127.0.0.1:%d/ws" % closed_port()
    r = home.run("status")
    assert r.returncode == 0, r.stderr.decode()
    lines = r.stdout.decode().splitlines()
    assert lines[0] == "zu Status"
    assert lines[1] == "  config:  " + os.path.join(home.zu_home, "config.json")
    assert lines[2] == "  gateway: %s [OFFLINE]" % home.env["ZU_GATEWAY"]
    assert lines[3].startswith("  user:    user-1（登录有效期至 ")  # no nickname: the identifier
    assert lines[4].startswith("  sandbox: ")
    assert lines[5] == "  backups: %s（0 B，上限 1.0 GiB）" % os.path.join(home.zu_home, "backups")
    assert lines[6].startswith("  hidden:  ")
    assert len(lines) == 7


def test_status_auto_discovered_config_line(gw):
    gw.reset()
    h = Home()
    os.makedirs(os.path.join(h.home, ".vost-saas"))
    with open(os.path.join(h.home, ".vost-saas", "server.json"), "w") as f:
        json.dump({"host": "0.0.0.0", "port": gw.port}, f)
    r = h.run("status")
    lines = r.stdout.decode().splitlines()
    assert lines[1] == "  config:  ~/.vost-daze/server.json (auto-discovered)"
    assert lines[2] == "  gateway: ws://127.0.0.1:%d/ws [ONLINE]" % gw.port
    assert lines[3] == "  user:    未登录（运行 zu login）"
    assert r.returncode == 0


def test_status_lists_sessions_with_padding(gw, home):
    long_id = "s" * 30
    gw.control("POST", "script", {"path": "/sessions", "method": "GET", "status": 200, "json": {"sessions": [
        {"session_id": "abc", "account_id": "acct", "mode": "tty", "clients": 1, "runner_connected": True,
         "runtime_connected": False, "created_at": "x"},
        {"session_id": long_id, "account_id": "", "mode": "chat", "clients": 0, "runner_connected": False,
         "runtime_connected": True, "created_at": "x"}]}})
    r = home.run("status")
    assert r.returncode == 0, r.stderr.decode()
    lines = r.stdout.decode().splitlines()
    assert lines[2].endswith("[ONLINE]")
    assert lines[7] == "Active Sessions (2):"
    assert lines[8] == "  - abc                      account=acct mode=tty    clients=1 runner=true runtime=false"
    assert lines[9] == "  - %s account= mode=chat   clients=0 runner=false runtime=true" % long_id
    reqs = [x for x in gw.requests() if x["path"] == "/sessions"]
    assert reqs[0]["headers"]["Authorization"] == "Bearer sign-in-token"


def test_ls_empty(home):
    r = home.run("ls")
    assert r.returncode == 0
    assert r.stdout.decode() == "  sessions: none active\n"


@pytest.mark.parametrize("status,body,code,message", [
    # A revoked sign-in is an account state: exit code 3, as for a new session.
    (401, {"json": {"code": "X"}}, 3, "zu: 登录状态已失效，请重新运行 zu login\n"),
    (403, {"json": {"code": "ACCOUNT_SUSPENDED", "message": "suspended"}}, 3,
     "zu: 该账户已被管理员停用，请联系服务管理员。\n"),
    (500, {"body": ""}, 1, "zu: 查询会话失败：500 Internal Server Error\n"),
    (503, {"body": "  down for maintenance \n"}, 1, "zu: 查询会话失败（503 Service Unavailable）：down for maintenance\n"),
    # The gateway's message, never its JSON.
    (503, {"json": {"code": "MAINTENANCE", "message": "back at noon"}}, 1,
     "zu: 查询会话失败（503 Service Unavailable）：back at noon\n"),
    (503, {"json": {"code": "MAINTENANCE"}}, 1, "zu: 查询会话失败（503 Service Unavailable）：MAINTENANCE\n"),
    (200, {"body": "not json"}, 1, None),
])
def test_ls_failures(gw, home, status, body, code, message):
    script = {"path": "/sessions", "method": "GET", "status": status}
    script.update(body)
    gw.control("POST", "script", script)
    r = home.run("ls")
    assert r.returncode == code
    if message:
        assert r.stderr.decode() == message
    else:
        assert r.stderr.decode().startswith("zu: 解析会话列表失败：")


def test_status_then_relogin_message(gw, home):
    gw.control("POST", "script", {"path": "/sessions", "method": "GET", "status": 401, "body": ""})
    r = home.run("status")
    assert r.returncode == 3
    assert len(r.stdout.decode().splitlines()) == 7  # the header lines, the sandbox, backups and hidden lines
    assert r.stderr.decode() == "zu: 登录状态已失效，请重新运行 zu login\n"


def test_ls_with_expired_credential(gw):
    h = signed_in_home(gw, expires_in_s=-5)
    r = h.run("ls")
    assert r.returncode == 1
    assert re.fullmatch(r"zu: 登录已于 \d{4}-\d\d-\d\d \d\d:\d\d 过期：运行 zu login --auth-url <授权服务地址> --gateway %s\n"
                        % re.escape(gw.ws), r.stderr.decode())
    r = h.run("status")
    assert r.returncode == 0
    assert re.search(r"\n  user:    登录已于 [-0-9: ]+ 过期（运行 zu login）\n", r.stdout.decode())


def test_not_signed_in_is_one_sentence_with_what_is_known(gw):
    gw.reset()
    h = Home()
    h.env.update(ZU_GATEWAY=gw.ws, ZU_AUTH_URL="https://auth.example/auth")
    sentence = "zu: 尚未登录：运行 zu login --auth-url https://auth.example/auth --gateway %s\n" % gw.ws
    for args in (["ls"], ["kill", "some-id"], ["chat"]):
        r = h.run(*args)
        assert (r.returncode, r.stderr.decode()) == (1, sentence), args
    assert gw.requests() == []


def test_kill_variants(gw, home):
    r = home.run("kill", "a", "b")
    assert r.returncode == 1 and r.stderr.decode() == "zu: 无效的 session id\n"
    assert [x for x in gw.requests() if x["method"] == "DELETE"] == []

    r = home.run("kill", "--all")
    assert r.returncode == 0 and r.stdout.decode() == "已停止你的全部会话。\n"

    gw.control("POST", "script", {"path": "/sessions/a%b", "method": "DELETE", "status": 204})
    r = home.run("kill", "a%b")
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode() == "已停止会话 a%b。\n"
    deletes = [x for x in gw.requests() if x["method"] == "DELETE"]
    assert deletes[-1]["headers"]["Authorization"] == "Bearer sign-in-token"

    gw.control("POST", "script", {"path": "/sessions/x1", "method": "DELETE", "status": 200, "body": "done"})
    r = home.run("kill", "x1")
    assert r.returncode == 1 and r.stderr.decode() == "zu: 停止失败：done\n"

    gw.control("POST", "script", {"path": "/sessions/x2", "method": "DELETE", "status": 404, "body": ""})
    r = home.run("kill", "x2")
    assert r.stderr.decode() == "zu: 停止失败：404 Not Found\n"

    # The fake's own answer for an unknown session: its message, not its JSON.
    r = home.run("kill", "no-such-session")
    assert (r.returncode, r.stderr.decode()) == (1, "zu: 停止失败：no such session\n")

    gw.control("POST", "script", {"path": "/sessions/x3", "method": "DELETE", "status": 401, "body": ""})
    r = home.run("kill", "x3")
    assert (r.returncode, r.stderr.decode()) == (3, "zu: 登录状态已失效，请重新运行 zu login\n")


def test_kill_escapes_percent_on_the_wire(gw, home):
    home.run("kill", "a%b")
    raw = [x for x in gw.requests() if x["method"] == "DELETE"]
    assert raw and raw[-1]["raw_path"] == "/sessions/a%25b"


@pytest.mark.parametrize("text,reason", [
    ('{"gateway": "wss://h/ws",}', "parse error at line 1, column 26: "),
    ('{"gateway": 7}', 'json: cannot unmarshal number into field "gateway" of type string'),
])
@pytest.mark.parametrize("command", [["ls"], ["status"], ["chat"], ["login", "--auth-url", "https://a.example/auth"]])
def test_broken_config_names_the_file_and_the_error(gw, text, reason, command):
    gw.reset()
    h = Home()
    h.credential()
    os.makedirs(h.zu_home, exist_ok=True)
    path = os.path.join(h.zu_home, "config.json")
    with open(path, "w") as f:
        f.write(text)
    r = h.run(*command)
    assert r.returncode == 1
    err = r.stderr.decode()
    assert err.startswith("zu: 配置文件 %s 无法使用：" % path), err
    assert reason in err and err.endswith("。修正它，或删除它后重新运行 zu login。\n")
    assert gw.requests() == []


def test_status_says_where_the_backups_are_and_what_they_hold(home):
    home.env["ZU_GATEWAY"] = "ws://127.0.0.1:%d/ws" % closed_port()
    backups = os.path.join(home.zu_home, "backups")
    for session, size in (("s1", 1536), ("s2", 2 << 20)):
        os.makedirs(os.path.join(backups, session))
        with open(os.path.join(backups, session, "20260101T000000.000Z_f.txt.bak"), "wb") as f:
            f.write(b"x" * size)
    lines = home.run("status").stdout.decode().splitlines()
    assert lines[5] == "  backups: %s（2.0 MiB，上限 1.0 GiB）" % backups
