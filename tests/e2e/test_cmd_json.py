"""zu ls --json and zu status --json against the fake gateway: the documented keys, and the
same errors and exit codes as the text forms."""

import json
import os

import pytest

from zu_harness import closed_port, Home, signed_in_home

SESSION_KEYS = ["session_id", "user_id", "account_id", "mode", "clients", "runner_connected", "runtime_connected",
                "created_at"]
STATUS_KEYS = ["config", "gateway", "signed_in", "user", "expires_at", "sessions", "sandbox", "backups"]
TOKEN = "sign-in-token-never-printed"


@pytest.fixture
def home(gw):
    h = signed_in_home(gw, token=TOKEN, nickname="小明", user_id="user-1")
    return h


def script_two_sessions(gw):
    gw.control("POST", "script", {"path": "/sessions", "method": "GET", "status": 200, "json": {"sessions": [
        {"session_id": "abc", "user_id": "user-1", "account_id": "acct", "mode": "tty", "clients": 1,
         "runner_connected": True, "runtime_connected": False, "created_at": "2026-01-01T00:00:00Z"},
        {"session_id": "def", "user_id": "user-1", "account_id": "", "mode": "chat", "clients": 0,
         "runner_connected": False, "runtime_connected": True, "created_at": ""}]}})


def document(r):
    assert r.returncode == 0, r.stderr.decode()
    assert r.stderr == b""
    assert TOKEN.encode() not in r.stdout
    return json.loads(r.stdout)



def test_ls_json(gw, home):
    script_two_sessions(gw)
    doc = document(home.run("ls", "--json"))
    assert list(doc) == ["sessions"]
    assert [list(s) for s in doc["sessions"]] == [SESSION_KEYS, SESSION_KEYS]
    assert doc["sessions"][0]["session_id"] == "abc" and doc["sessions"][0]["clients"] == 1
    assert doc["sessions"][1]["runtime_connected"] is True


def test_ls_json_empty(home):
    assert document(home.run("sessions", "--json")) == {"sessions": []}


def test_status_json_online_and_signed_in(gw, home):
    script_two_sessions(gw)
    doc = document(home.run("status", "--json"))
    assert list(doc) == STATUS_KEYS
    assert doc["config"] == {"path": os.path.join(home.zu_home, "config.json"), "source": "user_file"}
    assert doc["gateway"] == {"url": gw.ws, "online": True}
    assert doc["signed_in"] is True
    assert doc["user"] == {"id": "user-1", "nickname": "小明"}
    assert doc["expires_at"].endswith("Z")
    assert [s["session_id"] for s in doc["sessions"]] == ["abc", "def"]
    assert list(doc["sandbox"]) == ["mode", "confined", "reason", "summary", "hidden", "withheld_env"]
    assert doc["sandbox"]["mode"] == "auto"
    # The text form's line, word for word.
    text = home.run("status").stdout.decode()
    assert "  sandbox: %s\n" % doc["sandbox"]["summary"] in text
    assert doc["backups"] == {"dir": os.path.join(home.zu_home, "backups"), "bytes": 0}


def test_status_json_offline(home):
    home.env["ZU_GATEWAY"] = "ws://127.0.0.1:%d/ws" % closed_port()
    doc = document(home.run("status", "--json"))
    assert doc["gateway"] == {"url": home.env["ZU_GATEWAY"], "online": False}
    assert doc["signed_in"] is True
    assert doc["sessions"] is None


def test_status_json_not_signed_in(gw):
    gw.reset()
    h = Home()
    h.env["ZU_GATEWAY"] = gw.ws
    doc = document(h.run("status", "--json"))
    assert doc["gateway"]["online"] is True
    assert (doc["signed_in"], doc["user"], doc["expires_at"], doc["sessions"]) == (False, None, None, None)


@pytest.mark.parametrize("case", ["no gateway", "not signed in", "list refused"])
@pytest.mark.parametrize("command", ["ls", "status"])
def test_json_exits_as_the_text_form(gw, case, command):
    """The same standard error and exit code as without --json, and then nothing on
    standard output (the text form of status prints its lines before a refused list)."""
    gw.reset()
    h = Home()
    if case != "no gateway":
        h.env["ZU_GATEWAY"] = gw.ws
    if case == "list refused":
        h.credential(token=TOKEN)
        gw.control("POST", "script", {"path": "/sessions", "method": "GET", "status": 401, "body": ""})
    text = h.run(command)
    js = h.run(command, "--json")
    assert js.returncode == text.returncode
    if (command, case) == ("status", "not signed in"):
        assert text.returncode == 0
        assert document(js)["signed_in"] is False
    else:
        assert text.returncode == (3 if case == "list refused" else 1)
        assert js.stdout == b""
        assert js.stderr == text.stderr and js.stderr.startswith("zu: ".encode())


def test_json_fields_select_keys(gw, home):
    script_two_sessions(gw)
    for args in (["ls", "--json", "mode,session_id"], ["--json=session_id,mode", "ls"], ["ls", "--json=session_id,mode"]):
        doc = document(home.run(*args))
        assert doc == {"sessions": [{"session_id": "abc", "mode": "tty"}, {"session_id": "def", "mode": "chat"}]}, args
    doc = document(home.run("status", "--json", "signed_in,sandbox"))
    assert list(doc) == ["signed_in", "sandbox"] and doc["signed_in"] is True
    doc = document(home.run("--sandbox", "off", "status", "--json", "sandbox"))
    assert isinstance(doc["sandbox"].pop("withheld_env"), list)
    assert doc["sandbox"] == {"mode": "off", "confined": False, "reason": None, "summary": "已关闭（sandbox 设置为 off）",
                              "hidden": 0}


def test_json_unknown_field_is_refused_before_any_request(gw, home):
    r = home.run("ls", "--json", "session_id,tokn")
    assert r.returncode == 2 and r.stdout == b""
    assert r.stderr.decode() == ('zu: unknown JSON field "tokn" for "ls"\nFields: session_id, user_id, account_id, '
                                 'mode, clients, runner_connected, runtime_connected, created_at\n')
    assert gw.requests() == []
