"""The command line as a user meets it: options before the command word, the help pages,
suggestions for typos, and refusals that change nothing on the gateway."""

import pytest

from zu_harness import signed_in_home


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
