"""The IDE adapter demo (`scripts/demo acp`): the development gateway's scripted agent and the
tour client, driven against the real zu, show every tool call opened and closed."""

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


def test_tour_announces_and_closes_each_tool_and_reloads_the_session():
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
    assert "error -32700 with id null" in out
    assert re.search(r"session/load answered after [1-9]\d* replayed updates", out)
    assert "the loaded session took a new prompt" in out
