#!/usr/bin/python3
"""Fake authorization service for device sign-in tests (`zu login` end to end, client tests).

Run with Debian's interpreter:
    /usr/bin/python3 tests/e2e/fakes/fake_auth.py [options]

The first line on standard output is the port it listens on (127.0.0.1, chosen by the
system); point the client at http://127.0.0.1:PORT (for `zu login`: --auth-url or ZU_AUTH_URL).
Nothing else is written to standard output, and no token is ever printed or logged.

Exchanges served (both POST with a JSON body):
    /vantor/device/start  -> 200 {"deviceCode", "userCode", "verificationUri",
                                  "verificationUriComplete", "expiresIn", "interval"}
    /vantor/device/token  -> pending --pending times, then the --outcome:
        approve  200 {"tokenType": "Bearer", "businessApiKey": TOKEN, "apiBase", "userId",
                      "sessionExpiresAt", "user": {"id", "nickname"}}
        deny     400 {"error": "access_denied", "error_description": "denied"}
        expire   400 {"error": "expired_token", "error_description": "device code expired"}
        wait     pending until POST /__control {"outcome": "approve"|"deny"|"expire"}
      A token request with an unknown deviceCode gets 400 {"error": "invalid_grant"}.

Options:
    --pending N              pending answers before the outcome (default 0)
    --pending-style S        "428" (default), "429", or "error" (400 with
                             {"error": "authorization_pending"})
    --outcome O              approve (default), deny, expire, wait
    --slow SECONDS           delay every answer by this long
    --interval N             "interval" of the device code (default 1)
    --expires-in N           "expiresIn" of the device code (default 600)
    --device-code TEXT       default "dev-code-1"
    --user-code TEXT         default "ABCD-EFGH"
    --verification-uri URI   default "https://auth.example/activate"
    --complete-uri URI       "verificationUriComplete" (default: URI + "?user_code=" + user code;
                             "" leaves it out)
    --token TEXT             "businessApiKey" (default "fake-session-token")
    --user-id TEXT           default "user-1"
    --nickname TEXT          default "测试用户" ("" sends an empty nickname)
    --session-expires-at T   RFC 3339 text (default: left out)
    --api-base URL           default: left out
    --log FILE               append one JSON line per request: {"path", "body"}

GET /__stats answers {"start": n, "token": n} with the number of exchanges seen.
"""

import argparse
import asyncio
import json
import sys

from aiohttp import web


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--pending", type=int, default=0)
    p.add_argument("--pending-style", default="428", choices=["428", "429", "error"])
    p.add_argument("--outcome", default="approve", choices=["approve", "deny", "expire", "wait"])
    p.add_argument("--slow", type=float, default=0.0)
    p.add_argument("--interval", type=int, default=1)
    p.add_argument("--expires-in", type=int, default=600)
    p.add_argument("--device-code", default="dev-code-1")
    p.add_argument("--user-code", default="ABCD-EFGH")
    p.add_argument("--verification-uri", default="https://auth.example/activate")
    p.add_argument("--complete-uri", default=None)
    p.add_argument("--token", default="fake-session-token")
    p.add_argument("--user-id", default="user-1")
    p.add_argument("--nickname", default="测试用户")
    p.add_argument("--session-expires-at", default=None)
    p.add_argument("--api-base", default=None)
    p.add_argument("--log", default=None)
    return p.parse_args()


class Service:
    def __init__(self, args):
        self.args = args
        self.outcome = args.outcome
        self.pending_left = args.pending
        self.stats = {"start": 0, "token": 0}

    def log(self, path, body):
        if self.args.log:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": path, "body": body}) + "\n")

    async def read(self, request):
        text = await request.text()
        self.log(request.path, text)
        if self.args.slow > 0:
            await asyncio.sleep(self.args.slow)
        try:
            return json.loads(text)
        except ValueError:
            return None

    async def start(self, request):
        self.stats["start"] += 1
        body = await self.read(request)
        if not isinstance(body, dict) or not body.get("device_fingerprint"):
            return web.json_response({"error": "invalid_request", "error_description": "missing device"}, status=400)
        a = self.args
        complete = a.complete_uri
        if complete is None:
            complete = f"{a.verification_uri}?user_code={a.user_code}"
        answer = {"deviceCode": a.device_code, "userCode": a.user_code, "verificationUri": a.verification_uri,
                  "expiresIn": a.expires_in, "interval": a.interval}
        if complete:
            answer["verificationUriComplete"] = complete
        return web.json_response(answer)

    def pending(self):
        style = self.args.pending_style
        if style == "error":
            return web.json_response({"error": "authorization_pending"}, status=400)
        return web.json_response({"error": "slow_down"} if style == "429" else {}, status=int(style))

    async def token(self, request):
        self.stats["token"] += 1
        body = await self.read(request)
        if not isinstance(body, dict) or body.get("deviceCode") != self.args.device_code:
            return web.json_response({"error": "invalid_grant"}, status=400)
        if self.pending_left > 0:
            self.pending_left -= 1
            return self.pending()
        if self.outcome == "wait":
            return self.pending()
        if self.outcome == "deny":
            return web.json_response({"error": "access_denied", "error_description": "denied"}, status=400)
        if self.outcome == "expire":
            return web.json_response({"error": "expired_token", "error_description": "device code expired"},
                                     status=400)
        a = self.args
        answer = {"tokenType": "Bearer", "businessApiKey": a.token, "userId": a.user_id,
                  "user": {"id": a.user_id, "nickname": a.nickname}}
        if a.session_expires_at:
            answer["sessionExpiresAt"] = a.session_expires_at
        if a.api_base:
            answer["apiBase"] = a.api_base
        return web.json_response(answer)

    async def control(self, request):
        body = await request.json()
        if body.get("outcome") in ("approve", "deny", "expire", "wait"):
            self.outcome = body["outcome"]
        return web.json_response({"outcome": self.outcome})

    async def stats_handler(self, _request):
        return web.json_response(self.stats)


async def main():
    svc = Service(parse_args())
    app = web.Application()
    app.router.add_post("/vantor/device/start", svc.start)
    app.router.add_post("/vantor/device/token", svc.token)
    app.router.add_post("/__control", svc.control)
    app.router.add_get("/__stats", svc.stats_handler)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    sys.stdout.write(f"{port}\n")
    sys.stdout.flush()
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
