"""zu login / zu logout against the fake authorization service."""

import json
import os
import signal
import stat
import time
import urllib.request

import pytest

from zu_harness import Home, Peer, PtyRun


@pytest.fixture
def home():
    return Home()


def auth_peer(*args):
    return Peer("fake_auth.py", *args)


def test_login_no_qr_yes_saves_credential_and_config(home):
    auth = auth_peer("--pending", "1", "--nickname", "小明", "--user-id", "u-42", "--token", "tok-secret-1",
                     "--session-expires-at", "2030-03-08T08:00:00Z", "--api-base", "https://api.example")
    try:
        r = home.run("login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws", "--no-qr", "--yes")
    finally:
        auth.close()
    out = r.stdout.decode()
    assert r.returncode == 0, r.stderr.decode()
    lines = out.splitlines()
    assert lines[0] == "请用微信扫码，或在电脑浏览器打开下面的链接后用手机微信扫码完成登录。"
    assert lines[1] == "  链接：https://auth.example/activate?user_code=ABCD-EFGH"
    assert lines[2] == "  授权码：ABCD-EFGH"
    assert lines[3].startswith("  核对码：") and lines[3].endswith("（授权页会显示同一串，务必比对）")
    assert lines[4] == "  有效期：10m0s"
    assert lines[5].startswith("  本次设备：")
    assert lines[6] == "提示：若在手机微信里打开链接后页面又出现二维码，请在电脑浏览器打开该链接再扫码。"
    assert lines[7] == ""
    assert lines[8] == "本次授权账号：小明（u-42）"
    assert lines[9].startswith("登录成功：小明，会话有效期至 2030-03-0")
    assert lines[10] == "凭证已保存到 %s（0600）。" % os.path.join(home.zu_home, "auth.json")
    err = r.stderr.decode()
    # Standard error is a pipe: the progress line is ended, not erased with an escape sequence.
    assert "\r等待扫码确认… 已等待 " in err and err.endswith(" \n") and "\x1b" not in err
    assert b"tok-secret-1" not in r.stdout + r.stderr

    path = os.path.join(home.zu_home, "auth.json")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    with open(path) as f:
        saved = json.load(f)
    assert saved["session_token"] == "tok-secret-1"
    assert saved["user"] == {"id": "u-42", "nickname": "小明"}
    assert saved["expires_at"] == "2030-03-08T08:00:00Z"
    assert saved["api_base"] == "https://api.example"
    with open(os.path.join(home.zu_home, "config.json")) as f:
        cfg = json.load(f)
    assert cfg == {"gateway": "wss://gw.example/ws", "auth_url": auth.base}


@pytest.mark.parametrize("stated,saved", [
    ("2099-01-02T11:04:05.5+08:00", "2099-01-02T11:04:05.5+08:00"),
    ("2099-01-02T11:04:05.500-03:30", "2099-01-02T11:04:05.5-03:30"),
    ("2099-01-02T11:04:05+00:00", "2099-01-02T11:04:05Z"),
])
def test_login_keeps_the_offset_of_the_stated_expiry(home, stated, saved):
    auth = auth_peer("--session-expires-at", stated)
    try:
        r = home.run("login", "--auth-url", auth.base, "--gateway", "ws://127.0.0.1:1/ws", "--no-qr", "--yes")
    finally:
        auth.close()
    assert r.returncode == 0, r.stderr.decode()
    with open(os.path.join(home.zu_home, "auth.json")) as f:
        assert json.load(f)["expires_at"] == saved
    # Read back, the credential is valid: the offset changes the text, not the instant.
    status = home.run("status")
    assert status.returncode == 0, status.stderr.decode()
    assert "（登录有效期至 2099-01-0" in status.stdout.decode()


def test_login_keeps_previous_gateway_and_token(home):
    os.makedirs(home.zu_home)
    with open(os.path.join(home.zu_home, "config.json"), "w") as f:
        json.dump({"gateway": "wss://old/ws", "token": "kept"}, f)
    auth = auth_peer()
    try:
        r = home.run("login", "--auth-url", auth.base, "--no-qr", "--yes")
    finally:
        auth.close()
    assert r.returncode == 0, r.stderr.decode()
    with open(os.path.join(home.zu_home, "config.json")) as f:
        assert json.load(f) == {"gateway": "wss://old/ws", "token": "kept", "auth_url": auth.base}


def test_login_without_auth_url_touches_nothing(home):
    r = home.run("login")
    assert r.returncode == 1
    assert r.stderr.decode() == ("zu: missing auth service URL\n\nRun once:\n  zu login --auth-url "
                                 "https://<host>/auth\nor set ZU_AUTH_URL.\n")
    assert r.stdout == b""
    assert not os.path.exists(home.zu_home)


def test_login_refuses_plaintext_auth_url_without_insecure(home):
    r = home.run("login", "--auth-url", "http://auth.example.invalid/auth", "--gateway", "wss://gw.example/ws",
                 "--no-qr", "--yes")
    assert r.returncode == 1
    assert "refusing plaintext http:// to non-loopback host \"auth.example.invalid\"" in r.stderr.decode()
    assert not os.path.exists(os.path.join(home.zu_home, "auth.json"))


@pytest.mark.parametrize("outcome,message", [
    ("expire", "zu: 二维码已过期，请重新运行 zu login\n"),
    ("deny", "zu: auth: access_denied (HTTP 400): denied\n"),
])
def test_login_refusals(home, outcome, message):
    auth = auth_peer("--outcome", outcome)
    try:
        r = home.run("login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws", "--no-qr", "--yes")
    finally:
        auth.close()
    assert r.returncode == 1
    assert r.stderr.decode().endswith(message)
    assert not os.path.exists(os.path.join(home.zu_home, "auth.json"))


def test_login_ctrl_c_while_waiting_cancels(home):
    auth = auth_peer("--outcome", "wait")
    try:
        run = PtyRun(home, "login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws", "--no-qr",
                     "--yes")
        assert run.read_until("本次设备".encode())
        time.sleep(1.5)
        run.signal(signal.SIGINT)
        code = run.wait()
    finally:
        auth.close()
    assert code == 1
    assert run.err.decode().endswith(" \nzu: 已取消登录\n")
    assert not os.path.exists(os.path.join(home.zu_home, "auth.json"))


@pytest.mark.parametrize("answer,ok", [(b"Y\n", True), (b"yes\n", True), (b"\n", True), (b"n\n", False),
                                       (b"x\n", False)])
def test_login_confirmation_answers(home, answer, ok):
    auth = auth_peer()
    try:
        run = PtyRun(home, "login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws", "--no-qr")
        assert run.read_until("确认是本人操作？[Y/n] ".encode())
        run.send(answer)
        code = run.wait()
    finally:
        auth.close()
    saved = os.path.exists(os.path.join(home.zu_home, "auth.json"))
    if ok:
        assert code == 0 and saved
    else:
        assert code == 1 and not saved
        assert run.err.decode().endswith("zu: 已取消：授权账号与本人不符。二维码可能已被他人获取，请重新登录\n")


def auth_exchanges(auth):
    with urllib.request.urlopen(auth.base + "/__stats", timeout=10) as r:
        return json.load(r)


def test_login_without_terminal_and_without_yes_is_refused_before_the_scan(home):
    auth = auth_peer()
    try:
        r = home.run("login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws", "--no-qr")
        assert auth_exchanges(auth) == {"start": 0, "token": 0}
    finally:
        auth.close()
    assert r.returncode == 1
    assert r.stdout == b""
    assert r.stderr.decode() == "zu: 非交互终端无法确认授权账号；确认无误后加 --yes 重新运行\n"


def test_login_without_a_gateway_refuses_before_any_request(home):
    auth = auth_peer()
    try:
        r = home.run("login", "--auth-url", auth.base, "--no-qr", "--yes")
        assert auth_exchanges(auth) == {"start": 0, "token": 0}
    finally:
        auth.close()
    assert r.returncode == 1
    assert r.stdout == b""
    assert r.stderr.decode() == "zu: 未配置 vost-server 地址：zu login --auth-url %s --gateway wss://<host>/ws\n" % auth.base
    assert not os.path.exists(home.zu_home)


def test_login_on_a_terminal_asks_for_the_gateway_and_saves_it(home):
    auth = auth_peer()
    try:
        run = PtyRun(home, "login", "--auth-url", auth.base, "--no-qr", "--yes")
        assert run.read_until("vost-server 地址（如 wss://<host>/ws）：".encode())
        assert auth_exchanges(auth) == {"start": 0, "token": 0}
        run.send(b"wss://typed.example/ws\n")
        code = run.wait()
    finally:
        auth.close()
    assert code == 0, run.err.decode()
    with open(os.path.join(home.zu_home, "config.json")) as f:
        assert json.load(f) == {"gateway": "wss://typed.example/ws", "auth_url": auth.base}


def test_logout_twice(home):
    home.credential()
    r = home.run("logout")
    assert r.returncode == 0
    assert r.stdout.decode() == "已删除本地登录凭证。下次运行 `zu login` 需重新扫码。\n"
    r = home.run("logout")
    assert r.stdout.decode() == "本地没有登录凭证，无需退出。\n"


def test_logout_removes_legacy_files_only_without_zu_home(home):
    legacy = os.path.join(home.home, ".drel")
    os.makedirs(legacy)
    open(os.path.join(legacy, "auth.json"), "w").close()
    r = home.run("logout")
    assert r.stdout.decode() == "本地没有登录凭证，无需退出。\n"  # ZU_HOME is set: .drel not looked at
    assert os.path.exists(os.path.join(legacy, "auth.json"))
    env = {k: v for k, v in home.env.items() if k != "ZU_HOME"}
    home.env = env
    r = home.run("logout")
    assert r.stdout.decode() == "已删除本地登录凭证。下次运行 `zu login` 需重新扫码。\n"
    assert not os.path.exists(os.path.join(legacy, "auth.json"))


def test_first_session_signs_in_asks_for_the_gateway_and_uses_it(gw, home):
    gw.reset()
    auth = auth_peer()
    try:
        run = PtyRun(home, "chat", "--auth-url", auth.base, "--no-qr", "--yes")
        assert run.read_until("vost-server 地址（如 wss://<host>/ws）：".encode())
        run.send(gw.ws.encode() + b"\n")
        assert run.read_until(b"Connected to Claude (session=", timeout=20), run.out.decode(errors="replace")
        run.send(b"/exit\n")
        assert run.wait() == 0, run.err.decode()
    finally:
        auth.close()
    assert [r["query"]["mode"] for r in gw.requests() if r["path"] == "/ws" and r["query"]["role"] == "client"] == [
        "chat"]


def test_acp_login_is_the_sign_in_an_ide_runs_in_its_terminal(home):
    # The IDE's own command for the agent with --login added, in a terminal the user answers;
    # where to sign in comes from the environment the IDE gives its agent.
    auth = auth_peer()
    try:
        run = PtyRun(home, "acp", "--login", "--no-qr",
                     extra_env={"ZU_AUTH_URL": auth.base, "ZU_GATEWAY": "wss://gw.example/ws"})
        assert run.read_until("确认是本人操作？[Y/n] ".encode()), run.out.decode(errors="replace")
        run.send(b"\n")
        code = run.wait()
    finally:
        auth.close()
    assert code == 0, run.err.decode()
    assert "登录成功" in run.out.decode()
    assert stat.S_IMODE(os.stat(os.path.join(home.zu_home, "auth.json")).st_mode) == 0o600
