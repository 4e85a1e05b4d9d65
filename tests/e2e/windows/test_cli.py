"""zu.exe under Wine beside the Linux zu, against the same fake peers: the same bytes on the
standard streams and the same exit codes, the paths written the Windows way aside.

Run from the Windows build's ctest, which names both binaries (ZU_WINDOWS_ZU, ZU_BINARY_DIR).
"""

import json
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from zu_harness import REPO, Gateway, Home, Peer, signed_in_home, zu_binary  # noqa: E402

WINE_RUN = os.path.join(REPO, "scripts", "wine-run")


def windows_zu():
    path = os.environ.get("ZU_WINDOWS_ZU", "")
    assert path, "ZU_WINDOWS_ZU names zu.exe (set by the Windows build's ctest)"
    return path


def run_both(home, *args):
    """(linux, windows) results of the same command in the same home."""
    results = []
    for cmd in ([zu_binary()], [WINE_RUN, windows_zu()]):
        results.append(subprocess.run([*cmd, *args], cwd=home.work, env=home.env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=90))
    return results


def windows_path(path):
    """How zu.exe under Wine names a Linux path: on the drive that maps the root folder."""
    return "Z:" + path.replace("/", "\\")


def without_sandbox_line(lines):
    """The lines about the sandbox, which exists on Linux only, left out."""
    return [line for line in lines if not line.startswith(("  sandbox: ", "  hidden:  "))]


@pytest.fixture(scope="module")
def gw():
    g = Gateway()
    yield g
    g.close()


@pytest.mark.parametrize("args", [["--version"], ["--help"], ["LS"], ["ls", "--bogus"], ["completion", "bash"]])
def test_usage_and_refusals_are_the_same_bytes(args):
    linux, windows = run_both(Home(), *args)
    assert (windows.returncode, windows.stdout, windows.stderr) == (linux.returncode, linux.stdout, linux.stderr)


def test_status_ls_and_kill_print_what_linux_prints(gw):
    home = signed_in_home(gw)
    config = os.path.join(home.zu_home, "config.json")
    backups = os.path.join(home.zu_home, "backups")
    for args in (["status"], ["ls"], ["ls", "--json"], ["kill", "--all"]):
        linux, windows = run_both(home, *args)
        assert windows.returncode == linux.returncode, (args, windows.stderr.decode())
        win_out = windows.stdout.decode().replace(windows_path(config), config)
        win_out = win_out.replace(windows_path(backups), backups).splitlines()
        # Commands run in a sandbox on Linux only; the rest is the same.
        if args == ["status"]:
            assert "  sandbox: 未启用：not available on Windows，命令不在沙箱中运行" in win_out
        assert without_sandbox_line(win_out) == without_sandbox_line(linux.stdout.decode().splitlines()), args
        assert windows.stderr == linux.stderr, args
    # Both reached the gateway: the health check, the lists and the stops, twice over.
    paths = [(r["method"], r["path"]) for r in gw.requests()]
    assert paths.count(("GET", "/sessions")) == 6 and paths.count(("DELETE", "/sessions")) == 2


def windows_login(home, token):
    """zu.exe login --no-qr --yes in `home` against a fake sign-in service that approves at the
    second poll and grants `token`; (result, the service's base URL)."""
    auth = Peer("fake_auth.py", "--pending", "1", "--nickname", "小明", "--user-id", "u-42", "--token", token,
                "--session-expires-at", "2030-03-08T08:00:00Z")
    try:
        return subprocess.run([WINE_RUN, windows_zu(), "login", "--auth-url", auth.base, "--gateway",
                               "wss://gw.example/ws", "--no-qr", "--yes"], cwd=home.work, env=home.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=90), auth.base
    finally:
        auth.close()


def test_login_no_qr_yes_writes_the_credential():
    home = Home()
    r, auth_base = windows_login(home, "tok-w-1")
    assert r.returncode == 0, r.stderr.decode()
    lines = r.stdout.decode().splitlines()
    assert lines[0] == "请用微信扫码，或在电脑浏览器打开下面的链接后用手机微信扫码完成登录。"
    assert lines[2] == "  授权码：ABCD-EFGH"
    assert lines[8] == "本次授权账号：小明（u-42）"
    credential = os.path.join(home.zu_home, "auth.json")
    assert lines[10] == "凭证已保存到 %s（0600）。" % windows_path(credential)
    assert b"tok-w-1" not in r.stdout + r.stderr
    with open(credential) as f:
        saved = json.load(f)
    assert saved["session_token"] == "tok-w-1"
    assert saved["user"] == {"id": "u-42", "nickname": "小明"}
    with open(os.path.join(home.zu_home, "config.json")) as f:
        assert json.load(f) == {"gateway": "wss://gw.example/ws", "auth_url": auth_base}
    # The Linux zu reads what zu.exe wrote.
    linux = subprocess.run([zu_binary(), "status"], cwd=home.work, env=home.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
    assert "小明" in linux.stdout.decode()


def test_arguments_in_any_language_arrive_whole(gw):
    home = signed_in_home(gw)
    # The gateway comes from the named file alone, so its line shows the file was read.
    del home.env["ZU_GATEWAY"]
    with open(os.path.join(home.work, "配置.json"), "w") as f:
        json.dump({"gateway": gw.ws}, f)
    linux, windows = run_both(home, "-c", "配置.json", "status")
    assert windows.returncode == linux.returncode == 0, windows.stderr.decode()
    backups = os.path.join(home.zu_home, "backups")
    lines = windows.stdout.decode().replace(windows_path(backups), backups).splitlines()
    assert without_sandbox_line(lines) == without_sandbox_line(linux.stdout.decode().splitlines())
    assert lines[1] == "  config:  配置.json" and lines[2] == "  gateway: %s [ONLINE]" % gw.ws, lines

    # Each binary stops a session of that name, made anew for it.
    results = []
    for cmd in ([zu_binary()], [WINE_RUN, windows_zu()]):
        gw.control("POST", "session", {"session_id": "sess-ä"})
        results.append(subprocess.run([*cmd, "-c", "配置.json", "kill", "sess-ä"], cwd=home.work, env=home.env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=90))
    linux, windows = results
    assert (windows.returncode, windows.stdout, windows.stderr) == (linux.returncode, linux.stdout, linux.stderr)
    assert windows.stdout.decode() == "已停止会话 sess-ä。\n"
    deletes = [r["path"] for r in gw.requests() if r["method"] == "DELETE"]
    assert deletes == ["/sessions/sess-ä", "/sessions/sess-ä"], deletes


def test_login_into_a_zu_home_with_a_chinese_name():
    home = Home()
    home.zu_home = os.path.join(home.dir, "家", "zu")
    home.env["ZU_HOME"] = home.zu_home
    r, _ = windows_login(home, "tok-w-2")
    assert r.returncode == 0, r.stderr.decode()
    credential = os.path.join(home.zu_home, "auth.json")
    assert r.stdout.decode().splitlines()[10] == "凭证已保存到 %s（0600）。" % windows_path(credential)
    with open(credential) as f:
        assert json.load(f)["session_token"] == "tok-w-2"
    # The folder made for the settings is the same one, not one named in the ANSI code page.
    with open(os.path.join(home.zu_home, "config.json")) as f:
        assert json.load(f)["gateway"] == "wss://gw.example/ws"
