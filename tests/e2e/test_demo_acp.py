"""The IDE adapter demo (`scripts/demo acp`): the development gateway's scripted agent and the
tour client, driven against the real zu, show every tool call opened and closed, a command's
output as it comes, a cancel that stops the command, and a load with the whole history."""

import os
import re
import subprocess
import tempfile
import time

from zu_harness import PY, REPO, zu_binary


def start_devgateway(state):
    port_file = os.path.join(state, "port")
    proc = subprocess.Popen([PY, os.path.join(REPO, "tools", "zu-devgateway"), "--port-file", port_file],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file):
            break
        time.sleep(0.1)
    with open(port_file) as f:
        return proc, int(f.read())


def test_tour_shows_each_tool_live_output_a_cancel_and_the_whole_history_again():
    with tempfile.TemporaryDirectory() as state:
        gateway, port = start_devgateway(state)
        try:
            env = dict(os.environ, ZU_HOME=os.path.join(state, "zu"), ZU_GATEWAY="ws://127.0.0.1:%d/ws" % port,
                       NO_COLOR="1")
            login = subprocess.run([zu_binary(), "login", "--auth-url", "http://127.0.0.1:%d" % port, "--yes",
                                    "--no-qr"], env=env, capture_output=True, text=True, timeout=60)
            assert login.returncode == 0, login.stderr
            workspace = os.path.join(state, "workspace")
            os.mkdir(workspace)
            tour = subprocess.run([PY, os.path.join(REPO, "tools", "acp-tour"), zu_binary(), workspace], env=env,
                                  capture_output=True, text=True, timeout=200)
            assert tour.returncode == 0, tour.stdout + tour.stderr
            out = tour.stdout
        finally:
            gateway.terminate()
            gateway.wait(10)

    assert "session/new error" in out and "zu login" in out
    closed = re.search(r"(\d+) tool calls announced, (\d+) closed: (.*)", out)
    assert closed, out
    assert closed.group(1) == closed.group(2) == "6"
    assert closed.group(3).split(", ") == ["search→completed", "edit→completed", "read→completed",
                                           "edit→completed", "search→completed", "execute→completed"]
    assert re.search(r'diff of \S+zu-tour\.md: "zu wrote" → "zu wrote and edited"', out)
    # The command's output in its card while it runs, line by line.
    assert re.search(r"in_progress live output: step 1\n(.*\n)*.*in_progress live output: step 4\n(.*\n)*.*completed", out)
    # The cancel: answered "cancelled", its card closed, its command stopped before it wrote.
    assert "failed (Cancelled)" in out
    assert "stopReason cancelled" in out
    assert "late.txt after 3 s: not written: the command was stopped" in out
    assert "error -32700 with id null" in out
    assert re.search(r'session/list: \S+ "tour"', out)
    # The load: every prompt, and every card as it ended.
    assert out.count("(replayed) you: ") == 3
    assert ("session/load replayed 3 prompts and 8 tool cards: search→completed, edit→completed, "
            "read→completed, edit→completed, search→completed, execute→completed, execute→completed, "
            "execute→failed") in out
    assert "the loaded session took a new prompt" in out
