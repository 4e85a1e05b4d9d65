#!/usr/bin/python3
"""zu.exe in a real console under Wine: raw mode, a key reaching the gateway, Ctrl+] and the
console modes and code pages afterwards, also after Ctrl+C ended a chat; Ctrl+C while a
sign-in waits for approval.

Runs in a detached tmux pane (Wine gives a program started from a pipe no console at all):
cmd.exe sets the console to code page 437, records its modes and code pages with
console_modes_probe.exe and with chcp, runs zu.exe --version and zu.exe against the fake
gateway, and records them again: zu switches the console to UTF-8 and escape sequences while
it runs, and everything must be back exactly as it was found. Then zu.exe login waits for an
approval that never comes and Ctrl+C must cancel it through the console's interrupt event.
Usage: windows_console_check.py (from the repository root, after scripts/build-windows zu
console_modes_probe). Exit status 0 when every check holds.
"""

import os
import subprocess
import sys
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from zu_harness import Gateway, Home, Peer  # noqa: E402

build = os.path.join(root, "build-windows")
wine_run = os.path.join(root, "scripts", "wine-run")


def wait_for(pred, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.2)
    return False


def pane_text(session):
    return subprocess.run(["tmux", "-u", "capture-pane", "-p", "-t", session], capture_output=True, text=True).stdout


def run_in_pane(session, home, command):
    """Runs the shell text `command` under Wine's wine-run in a new detached pane."""
    env = " ".join("%s='%s'" % (k, home.env[k]) for k in ("ZU_HOME", "ZU_GATEWAY", "NO_PROXY") if k in home.env)
    # Wine's console writes to the pane in the Unix locale's encoding: UTF-8, or zu's Chinese
    # messages arrive as replacement characters.
    env += " LANG=C.UTF-8"
    # -u: the pane's text is UTF-8 whatever the locale, so zu's Chinese messages can be read back.
    subprocess.run(["tmux", "-u", "new-session", "-d", "-s", session, "-x", "100", "-y", "30",
                    "cd '%s' && env %s '%s' %s; sleep 30" % (home.work, env, wine_run, command)],
                   check=True)


def check_sign_in_cancel(failures):
    auth = Peer("fake_auth.py", "--outcome", "wait")
    session = "zu-sign-in-%d" % os.getpid()
    try:
        home = Home()
        done = os.path.join(home.dir, "login-done.txt")
        # Not through cmd.exe: Ctrl+C would end the batch as well, before it could note the
        # exit code.
        command = "'%s' login --auth-url %s --gateway wss://gw.example/ws --no-qr --yes; echo $? > '%s'" % (
            os.path.join(build, "zu.exe"), auth.base, done)
        run_in_pane(session, home, command)
        if not wait_for(lambda: "本次设备" in pane_text(session), 90):
            failures.append("zu.exe login did not reach the wait for approval")
            return
        time.sleep(1.5)
        subprocess.run(["tmux", "send-keys", "-t", session, "C-c"], check=True)
        if not wait_for(lambda: os.path.exists(done) and open(done).read().strip(), 30):
            failures.append("zu.exe login did not end after Ctrl+C")
            return
        pane = pane_text(session)
        print("sign-in pane:\n" + pane.rstrip())
        code = open(done).read().strip()
        if code != "1" or "zu: 已取消登录" not in pane:
            failures.append("Ctrl+C did not cancel the sign-in: exit %s" % code)
        if os.path.exists(os.path.join(home.zu_home, "auth.json")):
            failures.append("a cancelled sign-in saved a credential")
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], stderr=subprocess.DEVNULL)
        auth.close()


def check_interrupt_restores(failures):
    """zu.exe chat ended by Ctrl+C through the system's default handler, which runs no exit
    code of the program: the console's modes and code pages must still be back as found."""
    gw = Gateway()
    session = "zu-interrupt-%d" % os.getpid()
    try:
        home = Home()
        home.credential(token="sign-in-token")
        home.env["ZU_GATEWAY"] = gw.ws
        modes = os.path.join(home.dir, "modes.txt")
        # The probe sets code page 437, notes the console, runs zu.exe chat in it, and notes the
        # console again once zu.exe has ended; the probe itself outlives the Ctrl+C.
        run_in_pane(session, home, "'%s' '%s' '%s' chat" % (
            os.path.join(build, "console_modes_probe.exe"), modes, os.path.join(build, "zu.exe")))

        def client_connection():
            return any(c["role"] == "client" for c in gw.control("GET", "state")["connections"])

        if not wait_for(client_connection, 90):
            failures.append("zu.exe chat opened no client connection")
            return
        time.sleep(1)
        subprocess.run(["tmux", "send-keys", "-t", session, "C-c"], check=True)
        if not wait_for(lambda: os.path.exists(modes) and len(open(modes).read().splitlines()) == 2, 30):
            failures.append("zu.exe chat did not end after Ctrl+C")
            return
        lines = open(modes).read().splitlines()
        print("console before zu.exe chat and after Ctrl+C ended it:", lines)
        if "!" in lines[0] or "cp=437/437" not in lines[0] or lines[1] != lines[0]:
            failures.append("the console after Ctrl+C ended zu.exe is not as before: %r" % lines)
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], stderr=subprocess.DEVNULL)
        gw.close()


def main():
    failures = []
    check_sign_in_cancel(failures)
    check_interrupt_restores(failures)
    gw = Gateway()
    session = "zu-console-%d" % os.getpid()
    try:
        gw.control("POST", "config", {"auto_pty_echo": True})
        home = Home()
        home.credential(token="sign-in-token")
        home.env["ZU_GATEWAY"] = gw.ws
        modes = os.path.join(home.dir, "modes.txt")
        code_pages = os.path.join(home.dir, "chcp.txt")
        done = os.path.join(home.dir, "done.txt")
        script = os.path.join(home.dir, "run.cmd")
        probe = os.path.join(build, "console_modes_probe.exe")
        zu = os.path.join(build, "zu.exe")
        with open(script, "w") as f:
            f.write("@echo off\r\n")
            # Not UTF-8 to begin with, or zu's switch to it would leave nothing to undo.
            f.write("chcp 437 > nul\r\n")
            f.write('"%s" "%s"\r\n' % (probe, modes))
            f.write('chcp >> "%s"\r\n' % code_pages)
            f.write('"%s" --version\r\n' % zu)
            f.write('chcp >> "%s"\r\n' % code_pages)
            f.write('"%s"\r\n' % zu)
            f.write('"%s" "%s"\r\n' % (probe, modes))
            f.write('chcp >> "%s"\r\n' % code_pages)
            f.write('echo done > "%s"\r\n' % done)
        run_in_pane(session, home, "cmd /c '%s'" % script)
        def client_connection():
            conns = gw.control("GET", "state")["connections"]
            return next((c for c in conns if c["role"] == "client"), None)

        if not wait_for(lambda: client_connection() is not None, 90):
            failures.append("zu.exe opened no client connection")
        else:
            time.sleep(1)
            subprocess.run(["tmux", "send-keys", "-t", session, "-l", "a"], check=True)
            got = gw.control("POST", "wait", {"type": "pty_input", "count": 1, "timeout_ms": 15000})
            inputs = [r["envelope"]["payload"] for r in got.get("received", [])]
            print("pty_input received:", inputs)
            if not inputs or "a" not in str(inputs[0]):
                failures.append("the typed letter did not arrive as pty_input: %r" % got)
            subprocess.run(["tmux", "send-keys", "-t", session, "C-]"], check=True)
        if not wait_for(lambda: os.path.exists(done), 60):
            failures.append("zu.exe did not end after Ctrl+]")
        pane = pane_text(session)
        print("pane:\n" + pane.rstrip())
        lines = open(modes).read().splitlines() if os.path.exists(modes) else []
        print("console modes and code pages before and after:", lines)
        if len(lines) != 2 or "!" in lines[0] or "cp=437/437" not in lines[0] or lines[1] != lines[0]:
            failures.append("console modes or code pages after zu.exe are not those before: %r" % lines)
        # chcp as a user would run it, before zu.exe --version, after it, and after the session.
        shown = open(code_pages).read().splitlines() if os.path.exists(code_pages) else []
        print("chcp before and after:", shown)
        if len(shown) != 3 or len(set(shown)) != 1 or "437" not in shown[0]:
            failures.append("chcp does not show the same code page before and after zu.exe: %r" % shown)
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], stderr=subprocess.DEVNULL)
        gw.close()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
