// The fake gateway (tests/e2e/fakes/fake_gateway.py) for the ACP client tests: started on a
// free port, with its control API as functions.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export async function startFakeGateway() {
  const proc = spawn("/usr/bin/python3", [path.join(here, "..", "fakes", "fake_gateway.py")],
    { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let text = "";
    proc.stdout.on("data", (chunk) => {
      text += chunk;
      const lf = text.indexOf("\n");
      if (lf >= 0) resolve(Number(text.slice(0, lf)));
    });
    proc.on("exit", (code) => reject(new Error(`fake gateway exited with ${code}`)));
  });

  async function control(method, what, body) {
    const res = await fetch(`http://127.0.0.1:${port}/_control/${what}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, json: await res.json() };
  }

  return {
    port,
    ws: `ws://127.0.0.1:${port}/ws`,
    control,
    // Sends an envelope to the adapter's connection; returns its seq.
    async push(sessionId, type, payload) {
      const { status, json } = await control("POST", "push", { session_id: sessionId, role: "client", type, payload });
      assert.equal(status, 200, `push ${type}: ${JSON.stringify(json)}`);
      return json.envelope.seq;
    },
    // Waits until `count` envelopes of `type` arrived from the adapter; returns their payloads.
    async waitFor(sessionId, type, count) {
      const { status, json } = await control("POST", "wait",
        { session_id: sessionId, role: "client", type, count, timeout_ms: 10000 });
      assert.equal(status, 200, `waiting for ${count} ${type}: ${JSON.stringify(json)}`);
      return json.received.map((r) => r.envelope.payload);
    },
    stop() { proc.kill(); },
  };
}
