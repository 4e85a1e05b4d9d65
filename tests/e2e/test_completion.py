"""zu completion bash|zsh|fish run by the shells themselves, and the session ids that Tab
offers after kill, asked from the fake gateway."""

import os
import subprocess
import time

import pytest

from zu_harness import Home, zu_binary

SESSIONS = {"sessions": [
    {"session_id": "sess-one", "account_id": "a", "mode": "tty", "clients": 1, "runner_connected": True,
     "runtime_connected": True, "created_at": "x"},
    {"session_id": "sess-two", "account_id": "a", "mode": "chat", "clients": 0, "runner_connected": False,
     "runtime_connected": True, "created_at": "x"},
    {"session_id": "bad id", "account_id": "a", "mode": "chat", "clients": 0, "runner_connected": False,
     "runtime_connected": True, "created_at": "x"}]}


@pytest.fixture
def home(gw):
    gw.reset()
    gw.control("POST", "script", {"path": "/sessions", "method": "GET", "status": 200, "json": SESSIONS})
    h = Home()
    h.credential()
    h.env["ZU_GATEWAY"] = gw.ws
    # The scripts call the zu found on PATH, as a user's shell would.
    h.env["PATH"] = os.path.dirname(zu_binary()) + os.pathsep + h.env.get("PATH", "/usr/bin:/bin")
    return h


def shell(home, *argv):
    r = subprocess.run(argv, cwd=home.work, env=home.env, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stderr == b"", r.stderr.decode()
    return r.stdout.decode()


def bash_complete(home, *words):
    """The candidates bash's completion function gives for the words, the last being typed."""
    script = 'source <(zu completion bash); COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); _zu; ' \
             'printf "%s\\n" "${COMPREPLY[@]}"'
    return sorted(filter(None, shell(home, "bash", "-c", script, "bash", *words).splitlines()))


def fish_complete(home, line):
    out = shell(home, "fish", "--no-config", "-c", "zu completion fish | source; complete -C '%s'" % line)
    return sorted(l.split("\t")[0] for l in out.splitlines())


def test_bash_registers_and_completes(home):
    assert shell(home, "bash", "-c", "source <(zu completion bash); complete -p zu") == "complete -F _zu zu\n"
    cases = [
        (["zu", "k"], ["kill"]),
        (["zu", "s"], ["sessions", "status", "stop"]),
        (["zu", "ls", "--js"], ["--json"]),
        (["zu", "completion", ""], ["bash", "fish", "zsh"]),
        (["zu", "kill", ""], ["sess-one", "sess-two"]),
        (["zu", "stop", "sess-t"], ["sess-two"]),
        (["zu", "-w", "dir", "k"], ["kill"]),  # options may stand before the command word
        (["zu", "--gateway", ""], []),
        # Only the options the command takes; before the command word, any.
        (["zu", "kill", "--a"], ["--all"]),
        (["zu", "ls", "--a"], []),
        (["zu", "--a"], ["--all", "--auth-url"]),
        (["zu", "--gateway", "wss://h/ws", "status", "--j"], ["--json"]),
        (["zu", "help", "at"], ["attach"]),
    ]
    for words, expected in cases:
        assert bash_complete(home, *words) == expected, words


def test_bash_completes_folders_for_workspace(home):
    os.makedirs(os.path.join(home.work, "proj"))
    open(os.path.join(home.work, "profile"), "w").close()
    assert bash_complete(home, "zu", "-w", "pro") == ["proj"]
    assert bash_complete(home, "zu", "--config", "pro") == ["profile", "proj"]


def test_fish_loads_and_completes(home):
    assert fish_complete(home, "zu k") == ["kill"]
    assert fish_complete(home, "zu kill ") == ["sess-one", "sess-two"]
    assert fish_complete(home, "zu completion ") == ["bash", "fish", "zsh"]
    assert "--no-runner" in fish_complete(home, "zu --no-")
    assert fish_complete(home, "zu -w dir k") == ["kill"]
    assert fish_complete(home, "zu kill --a") == ["--all"]
    assert fish_complete(home, "zu ls --a") == []


def test_zsh_loads_both_ways(home):
    script = "zu completion zsh"
    # Sourced into a shell with completion on, it registers itself for zu.
    out = shell(home, "zsh", "-f", "-c",
                "autoload -U compinit && compinit -u -D && source <(%s) && print -r -- $_comps[zu]" % script)
    assert out == "_zu\n"
    # From $fpath, as installed, compinit finds it by its #compdef line.
    fpath = os.path.join(home.dir, "zfunc")
    os.makedirs(fpath)
    with open(os.path.join(fpath, "_zu"), "wb") as f:
        f.write(subprocess.run([zu_binary(), "completion", "zsh"], capture_output=True, check=True).stdout)
    out = shell(home, "zsh", "-f", "-c", "fpath=(%s $fpath); autoload -U compinit && compinit -u -D && "
                "print -r -- $_comps[zu]" % fpath)
    assert out == "_zu\n"


def test_session_ids_helper_is_quick_and_silent(gw, home):
    ids = home.run("__complete-sessions")
    assert (ids.returncode, ids.stdout, ids.stderr) == (0, b"sess-one\nsess-two\n", b"")
    reqs = [r for r in gw.requests() if r["path"] == "/sessions"]
    assert reqs[-1]["headers"]["Authorization"] == "Bearer sign-in-token"

    not_signed_in = Home()
    not_signed_in.env["ZU_GATEWAY"] = gw.ws
    no_gateway = Home()
    no_gateway.credential()
    refused = home
    for h in (not_signed_in, no_gateway):
        r = h.run("__complete-sessions")
        assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    gw.control("POST", "script", {"path": "/sessions", "method": "GET", "status": 500, "body": "down"})
    r = refused.run("__complete-sessions")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")

    # A gateway that never answers: the helper gives up long before the list's own 10 s.
    gw.control("POST", "script", {"path": "/sessions", "method": "GET", "hang": True})
    start = time.monotonic()
    r = home.run("__complete-sessions")
    assert time.monotonic() - start < 6
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
