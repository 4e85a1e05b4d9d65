#!/usr/bin/python3
"""Scripted HTTP/1.1 peer for client tests: answers from a fixed script and records requests.

Usage:
    /usr/bin/python3 scripted_http.py --script JSON --log FILE [--cert PEM --key PEM]

With --cert and --key it speaks HTTPS with that certificate.

The first line on standard output is the port it listens on (127.0.0.1, chosen by the
system). Every request is appended to FILE as one JSON line once its body has arrived:
    {"method": "POST", "target": "/auth/session", "headers": {"content-type": ...}, "body": "..."}
Header names are lower case. The target is recorded exactly as sent, so the same server
also serves as a recording forward proxy: a client that uses it as its HTTP proxy sends
absolute targets such as "http://gateway.invalid/auth/session", and gets the scripted answer.

The script is a JSON object {"responses": [ANSWER, ...]}; answers are used in order and the
last one repeats. An ANSWER has these optional keys:
    status       integer, default 200
    reason       reason phrase, default "OK"
    headers      object of header name to value
    body         text of the body
    repeat       the body is sent this many times over (large bodies), default 1
    pad          this many blanks are sent before the body (a large body that is valid JSON)
    delay        seconds to wait before answering
    hang         true: read the request, never answer, keep the connection open
Every answer closes the connection after the body.
"""

import argparse
import asyncio
import json
import ssl
import sys


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    return p.parse_args()


class Server:
    def __init__(self, script, log_path):
        self.answers = script.get("responses") or [{}]
        self.next = 0
        self.log_path = log_path

    def take_answer(self):
        a = self.answers[min(self.next, len(self.answers) - 1)]
        self.next += 1
        return a

    def record(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    async def handle(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            length = int(headers.get("content-length", "0") or "0")
            body = await reader.readexactly(length) if length > 0 else b""
            self.record({"method": method, "target": target, "headers": headers,
                         "body": body.decode("utf-8", "replace")})
            answer = self.take_answer()
            if answer.get("hang"):
                await asyncio.sleep(3600)
                return
            if answer.get("delay"):
                await asyncio.sleep(float(answer["delay"]))
            payload = answer.get("body", "").encode("utf-8")
            repeat = int(answer.get("repeat", 1))
            pad = int(answer.get("pad", 0))
            status = int(answer.get("status", 200))
            reason = answer.get("reason", "OK")
            out = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {pad + len(payload) * repeat}", "Connection: close"]
            for k, v in (answer.get("headers") or {}).items():
                out.append(f"{k}: {v}")
            writer.write(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
            for _ in range(pad // 65536):
                writer.write(b" " * 65536)
                await writer.drain()
            writer.write(b" " * (pad % 65536))
            for _ in range(repeat):
                writer.write(payload)
                await writer.drain()
            await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            try:
                writer.close()
            except Exception:
                pass


async def main():
    args = parse_args()
    srv = Server(json.loads(args.script), args.log)
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    server = await asyncio.start_server(srv.handle, "127.0.0.1", 0, ssl=tls)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write(f"{port}\n")
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
