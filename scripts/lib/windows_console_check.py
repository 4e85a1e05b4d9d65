#!/usr/bin/python3
"""zu.exe in a real console under Wine: raw mode, a key reaching the gateway, Ctrl+] and the
console modes afterwards.

Runs in a detached tmux pane (Wine gives a program started from a pipe no console at all):
cmd.exe records the console modes with console_modes_probe.exe, runs zu.exe against the fake
gateway, and records them again: the input mode must be back exactly, the output mode must
be the one before plus the bits zu sets at start. Usage: windows_console_check.py (from the repository root,
after scripts/build-windows zu console_modes_probe). Exit status 0 when every check holds.
"""

import os
import subprocess
import sys
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from zu_harness import Gateway, Home  # noqa: E402

build = os.path.join(root, "build-windows")
wine_run = os.path.join(root, "scripts", "wine-run")


def wait_for(pred, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.2)
    return False


def main():
    failures = []
    gw = Gateway()
    session = "zu-console-%d" % os.getpid()
    try:
        gw.control("POST", "config", {"auto_pty_echo": True})
        home = Home()
        home.credential(token="sign-in-token")
        home.env["ZU_GATEWAY"] = gw.ws
        modes = os.path.join(home.dir, "modes.txt")
        done = os.path.join(home.dir, "done.txt")
        script = os.path.join(home.dir, "run.cmd")
        probe = os.path.join(build, "console_modes_probe.exe")
        with open(script, "w") as f:
            f.write("@echo off\r\n")
            f.write('"%s" "%s"\r\n' % (probe, modes))
            f.write('"%s"\r\n' % os.path.join(build, "zu.exe"))
            f.write('"%s" "%s"\r\n' % (probe, modes))
            f.write('echo done > "%s"\r\n' % done)
        env = " ".join("%s='%s'" % (k, home.env[k]) for k in ("ZU_HOME", "ZU_GATEWAY", "NO_PROXY"))
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "100", "-y", "30",
                        "cd '%s' && env %s '%s' cmd /c '%s'; sleep 30" % (home.work, env, wine_run, script)],
                       check=True)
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
        pane = subprocess.run(["tmux", "capture-pane", "-p", "-t", session], capture_output=True, text=True).stdout
        print("pane:\n" + pane.rstrip())
        lines = open(modes).read().splitlines() if os.path.exists(modes) else []
        print("console modes before and after:", lines)
        # Raw mode's input mode comes back exactly; the output mode keeps the processed and
        # virtual-terminal bits zu switches on at start and deliberately leaves on.
        want = None
        if len(lines) == 2 and "!" not in lines[0]:
            fields = dict(f.split("=") for f in lines[0].split())
            want = "in=%s out=0x%04x" % (fields["in"], int(fields["out"], 16) | 0x0005)
        if want is None or lines[1] != want:
            failures.append("console modes after zu.exe are not %r, or could not be read: %r" % (want, lines))
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], stderr=subprocess.DEVNULL)
        gw.close()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
