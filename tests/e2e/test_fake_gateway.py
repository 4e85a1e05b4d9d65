"""Checks of the fake gateway itself, so tests built on it can trust what it does."""

import asyncio
import json
import os
import subprocess

import aiohttp
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def gateway():
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fakes", "fake_gateway.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    yield f"http://127.0.0.1:{port}"
    proc.kill()
    proc.wait()


def run(coro):
    return asyncio.run(coro)


async def session_tokens(http, base, token="signin-1"):
    async with http.post(base + "/auth/session", json={"session_token": token}) as r:
        assert r.status == 200
        return await r.json()


def test_http_api_and_bearer_checks(gateway):
    async def go():
        async with aiohttp.ClientSession() as http:
            async with http.get(gateway + "/healthz") as r:
                assert r.status == 200
            async with http.post(gateway + "/auth/session", json={"session_token": "  "}) as r:
                assert r.status == 401
                assert (await r.json())["code"] == "AUTH_REQUIRED"
            tok = await session_tokens(http, gateway)
            assert set(tok) >= {"session_id", "ws_url", "client_jwt", "runner_jwt", "expires_at", "warnings"}
            assert tok["ws_url"].startswith("ws://127.0.0.1:")
            async with http.get(gateway + "/sessions") as r:
                assert r.status == 401
            async with http.get(gateway + "/sessions", headers={"Authorization": "Bearer signin-1"}) as r:
                listed = (await r.json())["sessions"]
                assert [s["session_id"] for s in listed] == [tok["session_id"]]
            # The runner token may not stop a session; the client token may.
            url = gateway + "/sessions/" + tok["session_id"]
            async with http.delete(url, headers={"Authorization": "Bearer " + tok["runner_jwt"]}) as r:
                assert r.status == 401
            async with http.delete(url, headers={"Authorization": "Bearer " + tok["client_jwt"]}) as r:
                assert r.status == 204
            async with http.delete(url, headers={"Authorization": "Bearer signin-1"}) as r:
                assert r.status == 404
            async with http.get(gateway + "/_control/requests") as r:
                reqs = (await r.json())["requests"]
                assert reqs[1]["path"] == "/auth/session"
                assert json.loads(reqs[1]["body"]) == {"session_token": "  "}
                assert reqs[4]["headers"]["Authorization"] == "Bearer signin-1"
    run(go())


def test_scripted_answers(gateway):
    async def go():
        async with aiohttp.ClientSession() as http:
            await http.post(gateway + "/_control/script",
                            json={"method": "GET", "path": "/healthz", "status": 503, "body": "down", "times": 1})
            async with http.get(gateway + "/healthz") as r:
                assert (r.status, await r.text()) == (503, "down")
            async with http.get(gateway + "/healthz") as r:
                assert r.status == 200
            await http.post(gateway + "/_control/script", json={"path": "/healthz", "hang": True})
            with pytest.raises(asyncio.TimeoutError):
                async with http.get(gateway + "/healthz", timeout=aiohttp.ClientTimeout(total=0.3)):
                    pass
    run(go())


def test_websocket_roles_push_wait_and_drop(gateway):
    async def go():
        async with aiohttp.ClientSession() as http:
            tok = await session_tokens(http, gateway)
            sid = tok["session_id"]
            ws_url = f"{tok['ws_url']}?session_id={sid}&role=runner"
            # Wrong token for the role: refused before the upgrade.
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await http.ws_connect(ws_url, headers={"Authorization": "Bearer " + tok["client_jwt"]})
            assert refused.value.status == 401
            ws = await http.ws_connect(ws_url, headers={"Authorization": "Bearer " + tok["runner_jwt"]})
            await ws.send_str(json.dumps({"session_id": sid, "seq": 1, "timestamp": "t", "type": "tool_result",
                                          "payload": {"call_id": "c1", "ok": True}}))
            async with http.post(gateway + "/_control/wait",
                                 json={"type": "tool_result", "count": 1, "timeout_ms": 2000}) as r:
                assert r.status == 200
                got = (await r.json())["received"]
                assert got[0]["role"] == "runner"
                assert got[0]["envelope"]["payload"]["call_id"] == "c1"
            async with http.post(gateway + "/_control/wait",
                                 json={"type": "tool_result", "count": 2, "timeout_ms": 100}) as r:
                assert r.status == 408
            async with http.post(gateway + "/_control/push",
                                 json={"session_id": sid, "role": "runner", "type": "tool_execute",
                                       "payload": {"call_id": "c2", "tool": "Read", "input": {"path": "a"},
                                                   "idempotent": True}}) as r:
                assert r.status == 200
            msg = await ws.receive(timeout=2)
            env = json.loads(msg.data)
            assert (env["session_id"], env["seq"], env["type"]) == (sid, 1, "tool_execute")
            await http.post(gateway + "/_control/drop", json={"session_id": sid, "role": "runner"})
            msg = await ws.receive(timeout=2)
            assert msg.type == aiohttp.WSMsgType.CLOSE
    run(go())


def test_tty_disabled_and_auto_behaviour(gateway):
    async def go():
        async with aiohttp.ClientSession() as http:
            tok = await session_tokens(http, gateway)
            sid = tok["session_id"]
            auth = {"Authorization": "Bearer " + tok["client_jwt"]}
            await http.post(gateway + "/_control/config",
                            json={"tty_disabled": True, "auto_user_prompt": True, "auto_pty_echo": True,
                                  "auto_cancel_idle": True})
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await http.ws_connect(f"{tok['ws_url']}?session_id={sid}&role=client&mode=tty", headers=auth)
            assert refused.value.status == 403
            ws = await http.ws_connect(f"{tok['ws_url']}?session_id={sid}&role=client&mode=chat", headers=auth)
            await ws.send_str(json.dumps({"session_id": sid, "seq": 1, "timestamp": "t", "type": "user_prompt",
                                          "payload": {"text": "hi"}}))
            types = []
            while "idle" not in json.dumps(types):
                env = json.loads((await ws.receive(timeout=2)).data)
                types.append((env["type"], env["payload"].get("delta", env["payload"].get("status"))))
            assert ("assistant_delta", "echo: hi") in types
            await ws.send_str(json.dumps({"session_id": sid, "seq": 2, "timestamp": "t", "type": "pty_input",
                                          "payload": {"data": "ls\r"}}))
            env = json.loads((await ws.receive(timeout=2)).data)
            assert (env["type"], env["payload"]) == ("pty_output", {"data": "ls\r"})
            # A replay request gets back what came after the given number.
            await ws.send_str(json.dumps({"session_id": sid, "seq": 3, "timestamp": "t", "type": "replay_request",
                                          "payload": {"last_seq": env["seq"] - 1}}))
            again = json.loads((await ws.receive(timeout=2)).data)
            assert again == env
            # A cancel is answered with idle at once.
            await ws.send_str(json.dumps({"session_id": sid, "seq": 4, "timestamp": "t", "type": "cancel",
                                          "payload": {"reason": "stop"}}))
            idle = json.loads((await ws.receive(timeout=2)).data)
            assert (idle["type"], idle["payload"]) == ("session_status", {"status": "idle"})
            await ws.close()
    run(go())


def test_disconnect_event_keeps_the_clients_close_reason(gateway):
    async def go():
        async with aiohttp.ClientSession() as http:
            tok = await session_tokens(http, gateway)
            sid = tok["session_id"]
            ws = await http.ws_connect(f"{tok['ws_url']}?session_id={sid}&role=client&mode=chat",
                                       headers={"Authorization": "Bearer " + tok["client_jwt"]})
            await ws.close(code=1000, message=b"chat exit")
            async with http.post(gateway + "/_control/wait_connected",
                                 json={"session_id": sid, "role": "client", "connected": False,
                                       "timeout_ms": 2000}) as r:
                assert r.status == 200
            async with http.get(gateway + "/_control/state") as r:
                last = (await r.json())["events"][-1]
            assert (last["event"], last["close_code"], last["close_reason"]) == ("disconnect", 1000, "chat exit")
    run(go())
