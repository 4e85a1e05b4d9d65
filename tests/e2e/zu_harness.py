"""Shared pieces of the end-to-end tests that run the real zu binary against fake peers."""

import datetime
import json
import os
import pty
import select
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PY = "/usr/bin/python3"


def closed_port():
    """A loopback port nothing listens on: a gateway there refuses at once."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def zu_binary():
    build = os.environ.get("ZU_BINARY_DIR") or os.path.join(REPO, "build")
    return os.path.join(build, "src", "cmd", "zu", "zu")


class Peer:
    """A fake service started as a child process that prints its port first."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([PY, os.path.join(HERE, "fakes", script), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline().strip())
        self.base = "http://127.0.0.1:%d" % self.port

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Gateway(Peer):
    def __init__(self):
        super().__init__("fake_gateway.py")
        self.ws = "ws://127.0.0.1:%d/ws" % self.port

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + "/_control/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                raw = r.read()
        except urllib.error.HTTPError as e:
            raw = e.read()
        return json.loads(raw) if raw else None

    def reset(self):
        self.control("POST", "reset", {})

    def requests(self):
        reqs = self.control("GET", "requests")["requests"]
        for r in reqs:
            # The query as a dict of single values, for readable assertions.
            r["query"] = {k: v[0] for k, v in urllib.parse.parse_qs(r.get("query") or "").items()}
        return reqs

    def deletes(self):
        return [r for r in self.requests() if r["method"] == "DELETE"]

    def received(self, **filters):
        q = "&".join("%s=%s" % kv for kv in filters.items())
        return self.control("GET", "received?" + q)["received"]

    def wait(self, type_, count=1, timeout_ms=10000, **kw):
        body = {"type": type_, "count": count, "timeout_ms": timeout_ms}
        body.update(kw)
        return self.control("POST", "wait", body)["received"]

    def state(self):
        return self.control("GET", "state")


class Home:
    """A temporary HOME and ZU_HOME, and the environment zu runs with."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zu-e2e-")
        self.home = os.path.join(self.dir, "home")
        self.zu_home = os.path.join(self.dir, "zu")
        self.work = os.path.join(self.dir, "work")
        for d in (self.home, self.work):
            os.makedirs(d)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ZU_", "DREL_", "VOST_")) and k not in ("HTTP_PROXY", "http_proxy",
                                                                                "HTTPS_PROXY", "https_proxy")}
        self.env.update(HOME=self.home, ZU_HOME=self.zu_home, NO_PROXY="*", TERM="xterm")

    def credential(self, token="sign-in-token", nickname="测试用户", user_id="user-1", expires_in_s=3600):
        os.makedirs(self.zu_home, exist_ok=True)
        exp = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=expires_in_s)
        auth = {"session_token": token, "user": {"id": user_id, "nickname": nickname},
                "expires_at": exp.strftime("%Y-%m-%dT%H:%M:%SZ"),
                "device": {"name": "test", "fingerprint": "abc"}, "updated_at": "2026-01-01T00:00:00Z"}
        path = os.path.join(self.zu_home, "auth.json")
        with open(path, "w") as f:
            json.dump(auth, f)
        os.chmod(path, 0o600)
        return path

    def run(self, *args, stdin=subprocess.DEVNULL, input=None, timeout=60, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        if input is not None:
            return subprocess.run([zu_binary(), *args], cwd=self.work, env=env, input=input, capture_output=True,
                                  timeout=timeout)
        return subprocess.run([zu_binary(), *args], cwd=self.work, env=env, stdin=stdin, capture_output=True,
                              timeout=timeout)


def signed_in_home(gw, **credential):
    """A fresh home signed in (Home.credential's arguments) against the reset fake gateway."""
    gw.reset()
    home = Home()
    home.credential(**credential)
    home.env["ZU_GATEWAY"] = gw.ws
    return home


def runner_session_id(gw, proc, timeout=20):
    """The session id once the runner of `proc` has connected to the fake gateway; kills `proc` if it never does."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for c in gw.state()["connections"]:
            if c["role"] == "runner":
                return c["session_id"]
        time.sleep(0.05)
    proc.kill()
    raise AssertionError("the runner never connected")


def run_tool_calls(gw, sid, calls):
    """Pushes each (call_id, tool, input, idempotent) to the session's runner in turn, waiting
    for its result; returns the tool_result envelopes by call id, in the order they came."""
    for n, (call_id, tool, tool_input, idempotent) in enumerate(calls, start=1):
        gw.control("POST", "push", {"session_id": sid, "role": "runner", "type": "tool_execute",
                                    "payload": {"call_id": call_id, "tool": tool, "input": tool_input,
                                                "idempotent": idempotent}})
        gw.wait("tool_result", n, session_id=sid, role="runner", timeout_ms=20000)
    return {r["envelope"]["payload"]["call_id"]: r["envelope"] for r in gw.received(type="tool_result", session_id=sid)}


def bash_calls(commands):
    """(call_id, "Bash", input, False) for each call id and command of `commands`."""
    return [(call_id, "Bash", {"command": command}, False) for call_id, command in commands.items()]


class PtyRun:
    """zu with a pseudo-terminal as its standard input and output (stderr captured apart)."""

    def __init__(self, home, *args, extra_env=None):
        self.master, slave = pty.openpty()
        env = dict(home.env)
        env.update(extra_env or {})
        self.errfile = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([zu_binary(), *args], cwd=home.work, env=env, stdin=slave, stdout=slave,
                                     stderr=self.errfile, start_new_session=True)
        os.close(slave)
        self.out = b""

    def read_until(self, needle, timeout=10):
        end = time.time() + timeout
        while needle not in self.out and time.time() < end:
            r, _, _ = select.select([self.master], [], [], 0.1)
            if r:
                try:
                    self.out += os.read(self.master, 65536)
                except OSError:
                    break
        return needle in self.out

    def send(self, data):
        os.write(self.master, data)

    def wait(self, timeout=20):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise
        self.read_until(b"\x00never", timeout=0.3)
        self.errfile.seek(0)
        self.err = self.errfile.read()
        os.close(self.master)
        return code

    def wait_keep_open(self, timeout=20):
        """Like wait, but the terminal stays open so its modes can be read afterwards."""
        code = self.proc.wait(timeout)
        self.read_until(b"\x00never", timeout=0.3)
        self.errfile.seek(0)
        self.err = self.errfile.read()
        return code

    def signal(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)
