#!/usr/bin/python3
"""Scriptable fake of the session gateway, for tests of every part of the client.

Usage:
    /usr/bin/python3 fake_gateway.py [--port N]

Serves HTTP and WebSocket on one port of 127.0.0.1 (0 = chosen by the system) and prints
that port alone on the first line of standard output. The gateway's API:

    POST   /auth/session      {"session_token": T} -> 200 Tokens record (a new session)
    GET    /healthz           200 {"status": "ok"}
    GET    /sessions          bearer sign-in token -> 200 {"sessions": [SessionSummary...]}
    DELETE /sessions          bearer sign-in token -> 204, every session stopped
    DELETE /sessions/{id}     bearer sign-in token or the session's client token -> 204
    GET    /ws?session_id=S&role=client|runner[&mode=tty|chat|acp]
                              WebSocket; bearer token of that role

Tests steer it through /_control/ on the same port (see tests/e2e/README.md).
"""

import argparse
import asyncio
import datetime
import json
import secrets
import sys
import time

from aiohttp import WSMsgType, web

ROLES = ("client", "runner")
MODES = ("tty", "chat", "acp")


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds").replace("+00:00", "Z")


def json_response(status, obj, headers=None):
    return web.Response(status=status, text=json.dumps(obj), content_type="application/json", headers=headers)


def error_response(status, code, message=""):
    body = {"code": code}
    if message:
        body["message"] = message
    return json_response(status, body)


class Session:
    def __init__(self, session_id, mode, user_id):
        self.session_id = session_id
        self.mode = mode
        self.user_id = user_id
        self.client_jwt = "client-" + secrets.token_hex(8)
        self.runner_jwt = "runner-" + secrets.token_hex(8)
        self.created_at = now_rfc3339()
        self.seq = 0
        # Every envelope the gateway sent on each role, for replay requests.
        self.sent = {"client": [], "runner": []}

    def token_for(self, role):
        return self.client_jwt if role == "client" else self.runner_jwt


class ReasonKeepingWebSocket(web.WebSocketResponse):
    """Keeps the reason of the client's close frame, which aiohttp reads and drops, so tests
    can check how a front-end said goodbye (disconnect events carry it as "close_reason")."""

    close_reason = None
    drop_close = None  # (code, reason) of a /_control/drop with a close frame

    async def receive(self, timeout=None):
        msg = await super().receive(timeout)
        if msg.type == WSMsgType.CLOSE:
            self.close_reason = msg.extra or ""
        return msg


class Gateway:
    def __init__(self):
        self.port = 0
        self.reset()

    def reset(self):
        self.sessions = {}
        self.conns = {}  # (session_id, role) -> WebSocketResponse
        self.transports = {}  # (session_id, role) -> the TCP transport under it
        self.received = []  # envelopes (and raw texts) that arrived on WebSockets
        self.requests = []  # HTTP requests, control API excluded
        self.events = []  # connects and disconnects
        self.scripts = []  # scripted answers of HTTP paths
        self.config = {
            # None: any non-empty sign-in token is accepted.
            "accepted_session_tokens": None,
            "tty_disabled": False,
            "warnings": [],
            "expires_in_s": 3600,
            "auto_user_prompt": False,
            "user_prompt_reply": "echo: {text}",
            "auto_pty_echo": False,
            # Answer a "cancel" at once with session_status idle, as a gateway that stops
            # the turn right away does.
            "auto_cancel_idle": False,
            "auto_replay": True,
            "status_on_connect": None,  # e.g. {"status": "idle", "runner_connected": true}
            "ws_refusals": [],  # [{"role"?, "mode"?, "status", "body", "times"?}]
            "ws_url": None,  # the "ws_url" of new Tokens; None: this gateway's own
            # A client that connects again gets nothing live until its replay_request, so
            # the replay comes first and nothing is sent twice or out of order.
            "hold_until_replay": False,
            # Identifiers the next sessions of /auth/session get, in order; then random ones.
            "session_ids": [],
        }
        self.changed = asyncio.Event()

    def notify(self):
        # Wake every waiter; each re-checks its own condition.
        self.changed.set()
        self.changed = asyncio.Event()

    # ----- helpers -----

    def bearer(self, request):
        auth = request.headers.get("Authorization", "")
        return auth[len("Bearer "):] if auth.startswith("Bearer ") else ""

    def sign_in_ok(self, token):
        if not token:
            return False
        # A session's own tokens are not sign-in tokens, even when any token is accepted.
        if any(token in (s.client_jwt, s.runner_jwt) for s in self.sessions.values()):
            return False
        accepted = self.config["accepted_session_tokens"]
        return accepted is None or token in accepted

    def new_session(self, mode="tty", user_id="user-1", session_id=None):
        sid = session_id or "sess-" + secrets.token_hex(6)
        s = Session(sid, mode, user_id)
        self.sessions[sid] = s
        return s

    def tokens(self, s):
        expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=self.config["expires_in_s"])
        return {
            "session_id": s.session_id,
            "ws_url": self.config["ws_url"] or f"ws://127.0.0.1:{self.port}/ws",
            "client_jwt": s.client_jwt,
            "runner_jwt": s.runner_jwt,
            "expires_at": expires.isoformat(timespec="seconds").replace("+00:00", "Z"),
            "warnings": self.config["warnings"],
        }

    def summary(self, s):
        return {
            "session_id": s.session_id,
            "user_id": s.user_id,
            "mode": s.mode,
            "clients": 1 if (s.session_id, "client") in self.conns else 0,
            "runner_connected": (s.session_id, "runner") in self.conns,
            "runtime_connected": True,
            "created_at": s.created_at,
        }

    def envelope(self, s, msg_type, payload):
        s.seq += 1
        return {"session_id": s.session_id, "seq": s.seq, "timestamp": now_rfc3339(), "type": msg_type,
                "payload": payload}

    async def send_envelope(self, s, role, msg_type, payload):
        env = self.envelope(s, msg_type, payload)
        s.sent[role].append(env)
        ws = self.conns.get((s.session_id, role))
        if ws is None or ws.closed or getattr(ws, "held", False):
            return env, False
        try:
            await ws.send_str(json.dumps(env, ensure_ascii=False))
        except ConnectionError:
            return env, False
        return env, True

    async def stop_session(self, s):
        self.sessions.pop(s.session_id, None)
        for role in ROLES:
            ws = self.conns.get((s.session_id, role))
            if ws is not None and not ws.closed:
                await ws.close(code=1000, message=b"session stopped")

    # ----- scripted answers -----

    def take_script(self, method, path):
        for sc in self.scripts:
            if sc.get("method", method).upper() != method or sc["path"] != path:
                continue
            if sc.get("times") is not None:
                if sc["times"] <= 0:
                    continue
                sc["times"] -= 1
            return sc
        return None

    async def scripted(self, request, sc):
        if sc.get("delay_ms"):
            await asyncio.sleep(sc["delay_ms"] / 1000)
        if sc.get("hang"):
            # Never answer; the client's time limit has to end the exchange.
            await asyncio.sleep(3600)
        headers = dict(sc.get("headers") or {})
        if "json" in sc:
            return json_response(sc.get("status", 200), sc["json"], headers)
        return web.Response(status=sc.get("status", 200), body=sc.get("body", "").encode(), headers=headers)

    # ----- HTTP API -----

    async def auth_session(self, request):
        try:
            body = json.loads(await request.text() or "{}")
        except ValueError:
            return error_response(400, "BAD_REQUEST", "invalid JSON")
        token = (body.get("session_token") or "").strip() if isinstance(body, dict) else ""
        if not token:
            return error_response(401, "AUTH_REQUIRED", "missing session token")
        if not self.sign_in_ok(token):
            return error_response(401, "AUTH_REQUIRED", "session token not accepted")
        ids = self.config["session_ids"]
        s = self.new_session(mode=body.get("mode", "tty"), session_id=ids.pop(0) if ids else None)
        s.sign_in_token = token
        return json_response(200, self.tokens(s))

    async def healthz(self, request):
        return json_response(200, {"status": "ok"})

    async def list_sessions(self, request):
        if not self.sign_in_ok(self.bearer(request)):
            return error_response(401, "AUTH_REQUIRED", "invalid token")
        return json_response(200, {"sessions": [self.summary(s) for s in self.sessions.values()]})

    async def delete_sessions(self, request):
        if not self.sign_in_ok(self.bearer(request)):
            return error_response(401, "AUTH_REQUIRED", "invalid token")
        for s in list(self.sessions.values()):
            await self.stop_session(s)
        return web.Response(status=204)

    async def delete_session(self, request):
        sid = request.match_info["id"]
        s = self.sessions.get(sid)
        token = self.bearer(request)
        if s is None:
            if not self.sign_in_ok(token):
                return error_response(401, "AUTH_REQUIRED", "invalid token")
            return error_response(404, "NOT_FOUND", "no such session")
        if not (self.sign_in_ok(token) or token == s.client_jwt):
            return error_response(401, "AUTH_REQUIRED", "invalid token")
        await self.stop_session(s)
        return web.Response(status=204)

    # ----- WebSocket -----

    def ws_refusal(self, role, mode):
        for r in self.config["ws_refusals"]:
            if r.get("role") not in (None, role) or r.get("mode") not in (None, mode):
                continue
            if r.get("times") is not None:
                if r["times"] <= 0:
                    continue
                r["times"] -= 1
            return r
        return None

    async def websocket(self, request):
        q = request.query
        sid, role, mode = q.get("session_id", ""), q.get("role", ""), q.get("mode", "")
        s = self.sessions.get(sid)
        if s is None:
            return error_response(404, "SESSION_NOT_FOUND", "no such session")
        if role not in ROLES:
            return error_response(400, "BAD_ROLE", "role must be client or runner")
        if self.bearer(request) != s.token_for(role):
            return error_response(401, "AUTH_REQUIRED", "invalid token for role " + role)
        if role == "client" and mode not in MODES:
            return error_response(400, "BAD_MODE", "mode must be tty, chat or acp")
        if role == "client" and mode == "tty" and self.config["tty_disabled"]:
            return error_response(403, "TTY_DISABLED", "terminal mode is disabled")
        refusal = self.ws_refusal(role, mode)
        if refusal is not None:
            body = refusal.get("body", "")
            if not isinstance(body, str):
                body = json.dumps(body)
            return web.Response(status=refusal.get("status", 403), text=body, content_type="application/json")

        ws = ReasonKeepingWebSocket(autoping=True, max_msg_size=8 << 20)
        await ws.prepare(request)
        old = self.conns.get((sid, role))
        if old is not None and not old.closed:
            await old.close(code=1000, message=b"replaced")
        if role == "client" and self.config["hold_until_replay"] and s.sent["client"]:
            ws.held = True
        self.conns[(sid, role)] = ws
        self.transports[(sid, role)] = request.transport
        if role == "client":
            s.mode = mode
        self.events.append({"event": "connect", "session_id": sid, "role": role, "mode": mode,
                            "headers": dict(request.headers), "query": dict(q)})
        self.notify()
        if role == "client" and self.config["status_on_connect"] is not None:
            await self.send_envelope(s, "client", "session_status", self.config["status_on_connect"])
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    await self.on_text(s, role, msg.data)
                elif msg.type == WSMsgType.BINARY:
                    await self.on_text(s, role, msg.data.decode("utf-8", "replace"))
            if ws.drop_close is not None:
                # aiohttp ends this loop first when another task closes, and would then say
                # goodbye with 1000: close here with the code the drop asked for.
                await ws.close(code=ws.drop_close[0], message=ws.drop_close[1])
        finally:
            if self.conns.get((sid, role)) is ws:
                del self.conns[(sid, role)]
                self.transports.pop((sid, role), None)
            self.events.append({"event": "disconnect", "session_id": sid, "role": role,
                                "close_code": ws.close_code, "close_reason": ws.close_reason})
            self.notify()
        return ws

    async def on_text(self, s, role, text):
        try:
            env = json.loads(text)
        except ValueError:
            env = None
        self.received.append({"session_id": s.session_id, "role": role, "raw": text,
                              "envelope": env if isinstance(env, dict) else None, "time": time.time()})
        self.notify()
        if not isinstance(env, dict):
            return
        msg_type = env.get("type")
        payload = env.get("payload") if isinstance(env.get("payload"), dict) else {}
        if msg_type == "user_prompt" and self.config["auto_user_prompt"]:
            reply = self.config["user_prompt_reply"].replace("{text}", str(payload.get("text", "")))
            await self.send_envelope(s, role, "session_status", {"status": "running"})
            await self.send_envelope(s, role, "assistant_delta", {"turn_id": "turn-1", "delta": reply})
            await self.send_envelope(s, role, "assistant_delta", {"turn_id": "turn-1", "delta": "", "done": True})
            await self.send_envelope(s, role, "session_status", {"status": "idle"})
        elif msg_type == "cancel" and self.config["auto_cancel_idle"]:
            await self.send_envelope(s, role, "session_status", {"status": "idle"})
        elif msg_type == "pty_input" and self.config["auto_pty_echo"]:
            await self.send_envelope(s, role, "pty_output", {"data": payload.get("data", "")})
        elif msg_type == "replay_request" and self.config["auto_replay"]:
            last = payload.get("last_seq", 0)
            ws = self.conns.get((s.session_id, role))
            # By index: what is built while the replay is under way is replayed too, and
            # the connection goes live only once nothing is left.
            i = 0
            while i < len(s.sent[role]) and ws is not None and not ws.closed:
                old = s.sent[role][i]
                i += 1
                if old["seq"] > last:
                    try:
                        await ws.send_str(json.dumps(old, ensure_ascii=False))
                    except ConnectionError:
                        return
            if ws is not None:
                ws.held = False

    # ----- control API -----

    def filtered(self, items, q):
        out = []
        for r in items:
            if q.get("session_id") and r["session_id"] != q["session_id"]:
                continue
            if q.get("role") and r["role"] != q["role"]:
                continue
            if q.get("type") and (r.get("envelope") or {}).get("type") != q["type"]:
                continue
            out.append(r)
        return out

    async def c_reset(self, request):
        for ws in list(self.conns.values()):
            await ws.close()
        self.reset()
        return json_response(200, {})

    async def c_config(self, request):
        body = await request.json()
        unknown = [k for k in body if k not in self.config]
        if unknown:
            return json_response(400, {"error": "unknown config keys", "keys": unknown})
        self.config.update(body)
        return json_response(200, self.config)

    async def c_session(self, request):
        body = await request.json() if request.can_read_body else {}
        s = self.new_session(mode=body.get("mode", "tty"), user_id=body.get("user_id", "user-1"),
                             session_id=body.get("session_id"))
        return json_response(200, self.tokens(s))

    async def c_state(self, request):
        return json_response(200, {
            "port": self.port,
            "sessions": [self.summary(s) for s in self.sessions.values()],
            "connections": [{"session_id": k[0], "role": k[1]} for k in self.conns],
            "events": self.events,
        })

    async def c_script(self, request):
        if request.method == "DELETE":
            self.scripts = []
            return json_response(200, {})
        body = await request.json()
        if "path" not in body:
            return json_response(400, {"error": "path required"})
        # Newest first, so a test can override an earlier script for the same path.
        self.scripts.insert(0, body)
        return json_response(200, {})

    async def c_push(self, request):
        body = await request.json()
        sid, role = body.get("session_id"), body.get("role", "client")
        ws = self.conns.get((sid, role))
        s = self.sessions.get(sid)
        if "raw" in body:
            if ws is None or ws.closed:
                return json_response(404, {"error": "not connected"})
            await ws.send_str(body["raw"])
            return json_response(200, {})
        if "envelope" in body:
            if ws is None or ws.closed:
                return json_response(404, {"error": "not connected"})
            await ws.send_str(json.dumps(body["envelope"], ensure_ascii=False))
            return json_response(200, {"envelope": body["envelope"]})
        if s is None:
            return json_response(404, {"error": "no such session"})
        env, sent = await self.send_envelope(s, role, body["type"], body.get("payload", {}))
        if not sent:
            return json_response(404, {"error": "not connected", "envelope": env})
        return json_response(200, {"envelope": env})

    async def c_received(self, request):
        return json_response(200, {"received": self.filtered(self.received, request.query)})

    async def c_requests(self, request):
        return json_response(200, {"requests": self.requests})

    async def c_wait(self, request):
        body = await request.json()
        count = body.get("count", 1)
        deadline = time.monotonic() + body.get("timeout_ms", 5000) / 1000
        q = {k: body.get(k) for k in ("session_id", "role", "type")}
        while True:
            got = self.filtered(self.received, q)
            if len(got) >= count:
                return json_response(200, {"received": got})
            left = deadline - time.monotonic()
            if left <= 0:
                return json_response(408, {"error": "timeout", "received": got})
            try:
                await asyncio.wait_for(self.changed.wait(), left)
            except asyncio.TimeoutError:
                pass

    async def c_wait_connected(self, request):
        body = await request.json()
        key = (body.get("session_id"), body.get("role", "client"))
        want = body.get("connected", True)
        deadline = time.monotonic() + body.get("timeout_ms", 5000) / 1000
        while True:
            if (key in self.conns) == want:
                return json_response(200, {})
            left = deadline - time.monotonic()
            if left <= 0:
                return json_response(408, {"error": "timeout"})
            try:
                await asyncio.wait_for(self.changed.wait(), left)
            except asyncio.TimeoutError:
                pass

    async def c_drop(self, request):
        body = await request.json()
        key = (body.get("session_id"), body.get("role", "client"))
        ws = self.conns.get(key)
        if ws is None:
            return json_response(404, {"error": "not connected"})
        if body.get("close_frame", True):
            ws.drop_close = (body.get("code", 1000), body.get("reason", "").encode())
            await ws.close(code=ws.drop_close[0], message=ws.drop_close[1])
        else:
            # Cut the TCP connection without a close frame, as a crashed server would.
            transport = self.transports.get(key)
            if transport is not None:
                transport.abort()
        return json_response(200, {})


@web.middleware
async def record_and_script(request, handler):
    gw = request.app["gw"]
    if request.path.startswith("/_control/"):
        return await handler(request)
    body = await request.text() if request.can_read_body else ""
    gw.requests.append({"method": request.method, "path": request.path, "raw_path": request.raw_path,
                        "query": request.query_string,
                        "headers": dict(request.headers), "body": body, "time": time.time()})
    gw.notify()
    sc = gw.take_script(request.method, request.path)
    if sc is not None:
        return await gw.scripted(request, sc)
    return await handler(request)


def build_app(gw):
    app = web.Application(middlewares=[record_and_script])
    app["gw"] = gw
    app.router.add_post("/auth/session", gw.auth_session)
    app.router.add_get("/healthz", gw.healthz)
    app.router.add_get("/sessions", gw.list_sessions)
    app.router.add_delete("/sessions", gw.delete_sessions)
    app.router.add_delete("/sessions/{id}", gw.delete_session)
    app.router.add_get("/ws", gw.websocket)
    app.router.add_post("/_control/reset", gw.c_reset)
    app.router.add_post("/_control/config", gw.c_config)
    app.router.add_post("/_control/session", gw.c_session)
    app.router.add_get("/_control/state", gw.c_state)
    app.router.add_post("/_control/script", gw.c_script)
    app.router.add_delete("/_control/script", gw.c_script)
    app.router.add_post("/_control/push", gw.c_push)
    app.router.add_get("/_control/received", gw.c_received)
    app.router.add_get("/_control/requests", gw.c_requests)
    app.router.add_post("/_control/wait", gw.c_wait)
    app.router.add_post("/_control/wait_connected", gw.c_wait_connected)
    app.router.add_post("/_control/drop", gw.c_drop)
    return app


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    args = p.parse_args()
    gw = Gateway()
    runner = web.AppRunner(build_app(gw), access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    gw.port = site._server.sockets[0].getsockname()[1]
    print(gw.port, flush=True)
    # Runs until killed; the parent test stops it by its process id.
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
