"""Escape sequences at sign-in: colours only for a terminal and never with NO_COLOR set; the
progress line erased only on a terminal."""

import os
import pty
import select
import subprocess

import pytest

from zu_harness import Home, Peer, PtyRun, zu_binary

ESC = b"\x1b["
COLOUR_ON = b"\x1b[47m\x1b[30m"
PLAIN_CELLS = ("██".encode(), "▀▀".encode(), "▄▄".encode())


def sign_in(home, on_terminal, no_color):
    env = {} if no_color is None else {"NO_COLOR": no_color}
    auth = Peer("fake_auth.py")
    try:
        args = ("login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws", "--yes")
        if on_terminal:
            run = PtyRun(home, *args, extra_env=env)
            assert run.wait() == 0, run.err.decode()
            return run.out
        r = home.run(*args, extra_env=env)
        assert r.returncode == 0, r.stderr.decode()
        return r.stdout
    finally:
        auth.close()


@pytest.mark.parametrize("on_terminal,no_color,coloured", [
    (True, None, True),
    (True, "", True),  # an empty NO_COLOR does not count
    (True, "1", False),
    (True, "0", False),  # any other value does
    (False, None, False),  # a pipe never gets escape sequences
])
def test_qr_drawing(on_terminal, no_color, coloured):
    out = sign_in(Home(), on_terminal, no_color)
    assert "请用微信扫码".encode() in out
    if coloured:
        assert out.count(COLOUR_ON) == 1 and out.count(b"\x1b[0m") == 1
    else:
        assert ESC not in out
        assert any(cell in out for cell in PLAIN_CELLS)


def test_progress_line_erased_only_on_a_terminal():
    home = Home()
    auth = Peer("fake_auth.py", "--pending", "1")
    try:
        master, slave = pty.openpty()
        proc = subprocess.Popen([zu_binary(), "login", "--auth-url", auth.base, "--gateway", "wss://gw.example/ws",
                                 "--no-qr", "--yes"], cwd=home.work, env=home.env, stdin=slave, stdout=slave,
                                stderr=slave, start_new_session=True)
        os.close(slave)
        screen = b""
        while True:
            r, _, _ = select.select([master], [], [], 20)
            try:
                chunk = os.read(master, 65536) if r else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            screen += chunk
        assert proc.wait(20) == 0
        os.close(master)
    finally:
        auth.close()
    assert "等待扫码确认".encode() in screen
    assert b"\r\x1b[2K" in screen
