// The official ACP client library drives the IDE adapter (a test binary running it on its
// standard input and output) against the fake gateway.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as acp from "@agentclientprotocol/sdk";

const here = path.dirname(fileURLToPath(import.meta.url));
const DRIVER = process.env.ZU_ACP_DRIVER;
const FAKE_GATEWAY = path.join(here, "..", "fakes", "fake_gateway.py");

let gateway;
let port;
let workspace;

before(async () => {
  assert.ok(DRIVER, "ZU_ACP_DRIVER names the adapter test binary");
  workspace = mkdtempSync(path.join(tmpdir(), "zu-acp-"));
  gateway = spawn("/usr/bin/python3", [FAKE_GATEWAY], { stdio: ["ignore", "pipe", "inherit"] });
  port = await new Promise((resolve, reject) => {
    let text = "";
    gateway.stdout.on("data", (chunk) => {
      text += chunk;
      const lf = text.indexOf("\n");
      if (lf >= 0) resolve(Number(text.slice(0, lf)));
    });
    gateway.on("exit", (code) => reject(new Error(`fake gateway exited with ${code}`)));
  });
});

after(() => {
  gateway?.kill();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

async function control(method, what, body) {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${what}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  return { status: res.status, json };
}

// Sends an envelope to the adapter's connection; returns its seq.
async function push(sessionId, type, payload) {
  const { status, json } = await control("POST", "push", { session_id: sessionId, role: "client", type, payload });
  assert.equal(status, 200, `push ${type}: ${JSON.stringify(json)}`);
  return json.envelope.seq;
}

// Waits until `count` envelopes of `type` arrived from the adapter; returns their payloads.
async function waitFor(sessionId, type, count) {
  const { status, json } = await control("POST", "wait", { session_id: sessionId, role: "client", type, count, timeout_ms: 10000 });
  assert.equal(status, 200, `waiting for ${count} ${type}: ${JSON.stringify(json)}`);
  return json.received.map((r) => r.envelope.payload);
}

async function receivedTypes(sessionId) {
  const { json } = await control("GET", `received?session_id=${sessionId}&role=client`);
  return json.received.map((r) => r.envelope?.type);
}

async function connectEvents(sessionId, role) {
  const { json } = await control("GET", "state");
  return json.events.filter((e) => e.event === "connect" && e.session_id === sessionId && e.role === role);
}

// The adapter as a child process, its standard output both recorded and handed to the client.
function startAdapter(tokens, { runner }) {
  const args = ["--gateway", tokens.ws_url, "--session", tokens.session_id, "--token", tokens.client_jwt,
    "--runner-token", tokens.runner_jwt, "--workspace", workspace];
  if (runner) args.push("--runner");
  const child = spawn(DRIVER, args, { stdio: ["pipe", "pipe", "pipe"] });
  const stdout = [];
  let stderr = "";
  child.stderr.on("data", (c) => { stderr += c; });
  let open = true;
  const input = new ReadableStream({
    start(controller) {
      // The client cancels its side when it is done; the recording goes on to the end.
      child.stdout.on("data", (chunk) => {
        stdout.push(Buffer.from(chunk));
        if (open) controller.enqueue(new Uint8Array(chunk));
      });
      child.stdout.on("end", () => { if (open) controller.close(); open = false; });
    },
    cancel() {
      open = false;
    },
  });
  const output = new WritableStream({
    write(chunk) {
      return new Promise((resolve, reject) => child.stdin.write(chunk, (err) => (err ? reject(err) : resolve())));
    },
    close() { child.stdin.end(); },
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return {
    stream: acp.ndJsonStream(output, input),
    lines: () => Buffer.concat(stdout).toString("utf8").split("\n").filter((l) => l !== ""),
    stderr: () => stderr,
    finish: async () => { child.stdin.end(); return exited; },
  };
}

// Every byte on the adapter's standard output is a JSON-RPC 2.0 line.
function assertOnlyJsonRpc(lines) {
  for (const line of lines) {
    let msg;
    assert.doesNotThrow(() => { msg = JSON.parse(line); }, `not JSON: ${line}`);
    assert.equal(msg.jsonrpc, "2.0", line);
    const call = "method" in msg;
    const answer = "result" in msg || "error" in msg;
    assert.ok(call !== answer, `neither a call nor an answer: ${line}`);
    if (answer) assert.ok("id" in msg, line);
  }
}

test("an ACP client drives a whole session through the adapter", { timeout: 60000 }, async () => {
  const { json: tokens } = await control("POST", "session", { mode: "acp" });
  const sid = tokens.session_id;
  const adapter = startAdapter(tokens, { runner: true });

  const updates = [];
  const permissionRequests = [];
  const permissionAnswers = [
    { outcome: { outcome: "selected", optionId: "allow" } },
    { outcome: { outcome: "cancelled" } },
  ];
  const app = acp.client({ name: "zu-e2e" })
    .onRequest("session/request_permission", ({ params }) => {
      permissionRequests.push(params);
      return permissionAnswers.shift();
    })
    .onNotification("session/update", ({ params }) => { updates.push(params); });

  let lastSeq = 0;
  const pushed = async (type, payload) => { lastSeq = Math.max(lastSeq, await push(sid, type, payload)); };

  await app.connectWith(adapter.stream, async (ctx) => {
    const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    assert.equal(init.protocolVersion, 1);
    assert.deepEqual(init.agentInfo, { name: "zu", version: "0.2.0" });
    assert.equal(init.agentCapabilities.promptCapabilities.embeddedContext, true);

    const session = await ctx.request("session/new", { cwd: workspace, mcpServers: [] });
    assert.equal(session.sessionId, sid);
    assert.equal((await connectEvents(sid, "runner")).length, 1, "a runner came with the connection");

    // A turn with thinking, text, two permission requests and a final delta.
    const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "hello" }] });
    const prompts = await waitFor(sid, "user_prompt", 1);
    assert.equal(prompts[0].text, "hello");
    await pushed("session_status", { status: "running" });
    await pushed("thinking_delta", { delta: "pondering" });
    await pushed("assistant_delta", { delta: "Hi " });
    await pushed("permission_request", { call_id: "call-1", tool: "Write", description: "write a.txt", input: { path: "a.txt" } });
    let responses = await waitFor(sid, "permission_response", 1);
    assert.deepEqual(responses[0], { call_id: "call-1", decision: "allow" });
    await pushed("permission_resolved", { call_id: "call-1", decision: "allow" });
    await pushed("permission_request", { call_id: "call-2", tool: "Bash", description: "", input: { command: "rm -rf /" } });
    responses = await waitFor(sid, "permission_response", 2);
    assert.deepEqual(responses[1], { call_id: "call-2", decision: "deny", reason: "cancelled by user" });
    await pushed("assistant_delta", { delta: "there", done: true });
    assert.equal((await turn).stopReason, "end_turn");

    assert.equal(permissionRequests.length, 2);
    assert.equal(permissionRequests[0].toolCall.kind, "edit");
    assert.equal(permissionRequests[1].toolCall.title, "Bash");
    assert.deepEqual(permissionRequests[0].options.map((o) => o.optionId), ["allow", "deny"]);
    const kinds = updates.map((u) => u.update.sessionUpdate);
    assert.deepEqual(kinds, ["agent_thought_chunk", "agent_message_chunk", "tool_call_update", "agent_message_chunk"]);
    assert.equal(updates[0].update.content.text, "pondering");
    assert.equal(updates[1].update.content.text + updates[3].update.content.text, "Hi there");
    assert.equal(updates[2].update.status, "in_progress");

    // A cancel request during a turn: the turn's "cancelled" first, then the cancel's {}.
    const cancelled = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "long job" }] });
    await waitFor(sid, "user_prompt", 2);
    await pushed("session_status", { status: "running" });
    const cancelAnswer = await ctx.request("session/cancel", { sessionId: sid });
    assert.deepEqual(cancelAnswer, {});
    assert.equal((await cancelled).stopReason, "cancelled");
    assert.equal((await waitFor(sid, "cancel", 1))[0].reason, "Cancelled by IDE");
    const lines = adapter.lines().map((l) => JSON.parse(l));
    const turnEnd = lines.findIndex((m) => m.result?.stopReason === "cancelled");
    const cancelEnd = lines.findIndex((m) => m.result && Object.keys(m.result).length === 0);
    assert.ok(turnEnd >= 0 && turnEnd < cancelEnd, "the turn is answered before the cancel");

    // The notification form cancels too.
    const notified = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "again" }] });
    await waitFor(sid, "user_prompt", 3);
    await ctx.notify("session/cancel", { sessionId: sid });
    assert.equal((await notified).stopReason, "cancelled");

    // The gateway drops the adapter's connection during a turn.
    const lost = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "doomed" }] });
    await waitFor(sid, "user_prompt", 4);
    await pushed("session_status", { status: "running" });
    assert.equal((await control("POST", "drop", { session_id: sid, role: "client" })).status, 200);
    await assert.rejects(lost, (err) => err.code === -32000 && err.message.includes("connection closed"));

    // The next prompt dials again, asks for a replay first and brings a new runner.
    const again = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "retry" }] });
    const retried = await waitFor(sid, "user_prompt", 5);
    assert.equal(retried[4].text, "retry");
    const replays = await waitFor(sid, "replay_request", 1);
    assert.deepEqual(replays[0], { last_seq: lastSeq });
    const types = await receivedTypes(sid);
    assert.ok(types.indexOf("replay_request") < types.lastIndexOf("user_prompt"), types.join(","));
    assert.equal((await connectEvents(sid, "client")).length, 2);
    assert.equal((await connectEvents(sid, "runner")).length, 2, "a new runner with the new connection");
    await pushed("session_status", { status: "running" });
    await pushed("session_status", { status: "idle" });
    assert.equal((await again).stopReason, "end_turn");
  });

  assert.equal(await adapter.finish(), 0, adapter.stderr());
  assertOnlyJsonRpc(adapter.lines());
});
