"""A fault run: zu's terminal session behind a proxy that cuts every connection 20 times at
random moments, with and without a clean close, while the gateway streams output, the user
types and the agent calls tools. Afterwards every output byte reached the terminal once and
in order, every key reached the gateway once and in order, every non-idempotent call ran at
most once and got its result delivered, and the session was never deleted."""

import os
import random
import select
import threading
import time

from fault_proxy import FaultProxy
from zu_harness import Gateway, Home, PtyRun

CUTS = 20
RESET = b"\x1b[?1049l\x1b[?2004l\x1b[?1000l\x1b[?25h"


def test_twenty_cuts_lose_and_repeat_nothing():
    rnd = random.Random(int(os.environ.get("ZU_FAULT_SEED", "0")) or None)
    gw = Gateway()
    proxy = FaultProxy(gw.port)
    try:
        run_faults(gw, proxy, rnd)
    finally:
        proxy.close()
        gw.close()


def run_faults(gw, proxy, rnd):
    via = "ws://127.0.0.1:%d/ws" % proxy.port
    gw.control("POST", "config", {"ws_url": via, "hold_until_replay": True})
    home = Home()
    home.credential()
    home.env["ZU_GATEWAY"] = via
    run = PtyRun(home)
    got = gw.control("POST", "wait", {"type": "pty_resize", "count": 1, "timeout_ms": 10000})["received"]
    assert got, "zu did not start"
    sid = got[0]["session_id"]
    assert gw.control("POST", "wait_connected", {"session_id": sid, "role": "runner", "timeout_ms": 10000}) == {}

    # The terminal is read all along: a full pseudo-terminal would stall zu's writes.
    screen = bytearray()
    stop_reading = threading.Event()

    def read_screen():
        while not stop_reading.is_set():
            r, _, _ = select.select([run.master], [], [], 0.05)
            if r:
                try:
                    screen.extend(os.read(run.master, 65536))
                except OSError:
                    return

    done = threading.Event()
    typing = threading.Lock()  # held by a cut and by a key on its way while online
    outputs, typed, calls = [], [], {}

    def stream_output():
        n = 0
        while not done.is_set():
            data = "<%d>" % n
            gw.control("POST", "push", {"session_id": sid, "role": "client", "type": "pty_output",
                                        "payload": {"data": data}})
            outputs.append(data)
            n += 1
            time.sleep(0.01)

    def keys_arrived():
        return "".join(r["envelope"]["payload"]["data"] for r in gw.received(session_id=sid, type="pty_input"))

    def type_keys():
        letters = "abcdefghijklmnopqrstuvwxyz0123456789"
        i = 0
        while not done.is_set():
            key = letters[i % len(letters)]
            with typing:
                run.send(key.encode())
                typed.append(key)
                # Online, the key is on its way until the gateway has it; offline it waits
                # in zu for the next connection.
                end = time.time() + 0.5
                while time.time() < end and len(keys_arrived()) < len(typed):
                    time.sleep(0.01)
            i += 1
            time.sleep(rnd.uniform(0.02, 0.08))

    def result_of(call_id):
        for r in gw.received(session_id=sid, role="runner", type="tool_result"):
            if r["envelope"]["payload"].get("call_id") == call_id:
                return r["envelope"]["payload"]
        return None

    def call_tools():
        j = 0
        while not done.is_set():
            call_id = "call-%03d" % j
            calls[call_id] = 0
            execute = {"call_id": call_id, "tool": "Bash", "idempotent": False,
                       "input": {"command": "echo %s >> calls.log" % call_id}}
            # Delivered again until its result arrives, as a gateway does after a loss.
            while result_of(call_id) is None:
                r = gw.control("POST", "push", {"session_id": sid, "role": "runner", "type": "tool_execute",
                                                "payload": execute})
                calls[call_id] += 1
                end = time.time() + (1.5 if "envelope" in r and "error" not in r else 0.3)
                while time.time() < end and result_of(call_id) is None:
                    time.sleep(0.02)
            j += 1

    threads = [threading.Thread(target=f, daemon=True) for f in (read_screen, stream_output, type_keys, call_tools)]
    for t in threads:
        t.start()

    clean_cuts = 0
    for _ in range(CUTS):
        time.sleep(rnd.uniform(0.3, 0.8))
        clean = rnd.random() < 0.5
        clean_cuts += clean
        with typing:
            proxy.cut(clean)
            # zu notices a cut at once; keys typed after it are typed offline.
            time.sleep(0.1)
    time.sleep(1.0)
    done.set()
    for t in threads[1:]:
        t.join(30)

    # Everything settles once both connections are back.
    for role in ("client", "runner"):
        assert gw.control("POST", "wait_connected", {"session_id": sid, "role": role, "timeout_ms": 15000}) == {}
    want_screen = "".join(outputs).encode()
    end = time.time() + 15
    while time.time() < end and (bytes(screen) != want_screen or keys_arrived() != "".join(typed)):
        time.sleep(0.1)
    time.sleep(0.3)

    shown = bytes(screen)
    assert shown == want_screen, "output lost, repeated or out of order"
    assert keys_arrived() == "".join(typed), "keys lost, repeated or out of order"
    with open(os.path.join(home.work, "calls.log")) as f:
        ran = f.read().split()
    assert sorted(ran) == sorted(calls), "a call ran twice or not at all"
    assert all(result_of(c) is not None and result_of(c)["ok"] for c in calls)
    assert gw.deletes() == []
    assert any(s["session_id"] == sid for s in gw.state()["sessions"])

    run.send(b"\x1d")
    assert run.proc.wait(10) == 0
    stop_reading.set()
    threads[0].join(5)
    connects = [e for e in gw.state()["events"] if e["event"] == "connect" and e["session_id"] == sid]
    print("\nfault run: %d cuts (%d clean), %d output bytes in %d chunks, %d keys, %d calls "
          "(%d deliveries), %d client and %d runner connections"
          % (proxy.cuts, clean_cuts, len(want_screen), len(outputs), len(typed), len(calls), sum(calls.values()),
             sum(e["role"] == "client" for e in connects), sum(e["role"] == "runner" for e in connects)))
    assert proxy.cuts == CUTS
    assert gw.deletes() == []
