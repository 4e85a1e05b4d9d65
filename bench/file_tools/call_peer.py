#!/usr/bin/python3
"""A gateway stand-in for bench_file_limits: accepts one runner connection and sends it the
calls of each phase, keeping of each result only its size and outcome (a gateway that keeps
whole results would be what is measured). Prints its port, then one line per finished phase:
"done <results> <ok> <largest output> <seconds>".

Usage: call_peer.py PLAN_JSON, where PLAN_JSON is a list of
{"count": N, "tool": "Read", "input": {...}, "together": bool} (together: all sent at once,
else one after another)."""

import asyncio
import json
import sys
import time

import websockets

PLAN = json.loads(sys.argv[1])
seq = 0


def envelope(sid, kind, payload):
    global seq
    seq += 1
    return json.dumps({"session_id": sid, "seq": seq, "type": kind, "timestamp": "2026-01-01T00:00:00Z",
                       "payload": payload})


async def serve(ws, path=None):
    sid = "bench"
    n = 0
    for phase in PLAN:
        start = time.time()
        ids = []
        for _ in range(phase["count"]):
            n += 1
            ids.append("c-%d" % n)
        pending = set(ids)
        ok = 0
        largest = 0

        async def take_one():
            nonlocal ok, largest
            while True:
                text = await ws.recv()
                env = json.loads(text)
                if env.get("type") != "tool_result":
                    continue
                p = env["payload"]
                if p.get("call_id") in pending:
                    pending.discard(p["call_id"])
                    ok += 1 if p.get("ok") else 0
                    largest = max(largest, len(p.get("output", "")))
                    return

        def call(i):
            return envelope(sid, "tool_execute", {"call_id": i, "tool": phase["tool"], "input": phase["input"],
                                                  "idempotent": False})

        if phase.get("together"):
            for i in ids:
                await ws.send(call(i))
            while pending:
                await take_one()
        else:
            for i in ids:
                await ws.send(call(i))
                await take_one()
        print("done %d %d %d %.3f" % (len(ids), ok, largest, time.time() - start), flush=True)
    await ws.wait_closed()


async def main():
    async with websockets.serve(serve, "127.0.0.1", 0, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
