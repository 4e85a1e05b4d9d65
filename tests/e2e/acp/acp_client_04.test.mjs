// The 0.4 line of the official ACP client library (its ClientSideConnection API, as older
// IDE integrations use it) drives "zu acp": signed out, then signed in, a session, a turn
// with a tool call and a load.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Readable, Writable } from "node:stream";
import * as acp from "acp-sdk-0.4";
import { finalStatus, historyLines, processesWith, stopAdapters, toolCalls, trackAdapter, until } from "./acp_session.mjs";
import { startFakeGateway } from "./fake_gateway.mjs";

const ZU = process.env.ZU_ACP_BINARY;
let gateway;
let port;
let control;
let home;

before(async () => {
  assert.ok(ZU, "ZU_ACP_BINARY names the zu binary");
  home = mkdtempSync(path.join(tmpdir(), "zu-acp04-"));
  for (const d of ["home", "zu", "work"]) mkdirSync(path.join(home, d));
  gateway = await startFakeGateway();
  ({ port, control } = gateway);
});

after(() => {
  stopAdapters();
  gateway?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

function startZu() {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("ZU_")));
  Object.assign(env, { HOME: path.join(home, "home"), ZU_HOME: path.join(home, "zu"),
    ZU_GATEWAY: `ws://127.0.0.1:${port}/ws`, NO_PROXY: "*" });
  const child = trackAdapter(spawn(ZU, ["acp"], { stdio: ["pipe", "pipe", "inherit"], env }));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return { child, exited, stream: acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout)) };
}

function signIn() {
  const file = path.join(home, "zu", "auth.json");
  writeFileSync(file, JSON.stringify({ session_token: "sign-in-token", user: { id: "user-1", nickname: "t" },
    expires_at: new Date(Date.now() + 3600e3).toISOString().replace(/\.\d+Z$/, "Z"),
    device: { name: "test", fingerprint: "abc" }, updated_at: "2026-01-01T00:00:00Z" }));
  chmodSync(file, 0o600);
}

test("the 0.4 client API accepts every message zu acp sends", { timeout: 60000 }, async () => {
  const updates = [];
  const client = {
    async requestPermission() { return { outcome: { outcome: "selected", optionId: "allow" } }; },
    async sessionUpdate(params) { updates.push(params); },
  };
  let sid;
  {
    const zu = startZu();
    const conn = new acp.ClientSideConnection(() => client, zu.stream);
    const init = await conn.initialize({ protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} });
    assert.equal(init.agentCapabilities.loadSession, true);
    assert.equal(init.authMethods[0].id, "zu-login");
    await assert.rejects(conn.newSession({ cwd: path.join(home, "work"), mcpServers: [] }),
      (err) => err.code === -32000 && err.message.includes("zu login"));
    signIn();
    await conn.authenticate({ methodId: "zu-login" });
    sid = (await conn.newSession({ cwd: path.join(home, "work"), mcpServers: [] })).sessionId;
    await control("POST", "wait_connected", { session_id: sid, role: "runner", timeout_ms: 10000 });

    const turn = conn.prompt({ sessionId: sid, prompt: [{ type: "text", text: "hi" }] });
    await control("POST", "wait", { session_id: sid, role: "client", type: "user_prompt", count: 1, timeout_ms: 10000 });
    await control("POST", "push", { session_id: sid, role: "client", type: "permission_request",
      payload: { call_id: "c1", tool: "Bash", description: "", input: { command: "echo old api" } } });
    await control("POST", "wait", { session_id: sid, role: "client", type: "permission_response", count: 1, timeout_ms: 10000 });
    await control("POST", "push", { session_id: sid, role: "runner", type: "tool_execute",
      payload: { call_id: "c1", tool: "Bash", input: { command: "echo old api" } } });
    await control("POST", "wait", { session_id: sid, role: "runner", type: "tool_result", count: 1, timeout_ms: 10000 });
    await control("POST", "push", { session_id: sid, role: "client", type: "assistant_delta", payload: { delta: "done", done: true } });
    assert.equal((await turn).stopReason, "end_turn");
    // Announced, started, its output as it came, then how it ended.
    const kinds = updates.map((u) => [u.update.sessionUpdate, u.update.status ?? ""].join(":"));
    assert.deepEqual(kinds, ["tool_call:pending", "tool_call_update:in_progress", "tool_call_update:in_progress",
      "tool_call_update:completed", "agent_message_chunk:"]);
    assert.equal(updates[2].update.content[0].content.text, "old api\n");
    zu.child.stdin.end();
    assert.equal(await zu.exited, 0);
  }
  updates.length = 0;
  const zu = startZu();
  const conn = new acp.ClientSideConnection(() => client, zu.stream);
  await conn.initialize({ protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} });
  await conn.loadSession({ sessionId: sid, cwd: path.join(home, "work"), mcpServers: [] });
  assert.ok(updates.some((u) => u.update.sessionUpdate === "agent_message_chunk" && u.update.content.text === "done"));
  zu.child.stdin.end();
  assert.equal(await zu.exited, 0);
});

test("the 0.4 client API: cancels that win, prompt context, always, editor reads and a full load", { timeout: 120000 },
  async () => {
    signIn();
    const work = path.join(home, "work");
    writeFileSync(path.join(work, "main.py"), "on disk\n");
    const updates = [];
    const answers = [];
    let option = "allow_always";
    const client = {
      async requestPermission() { return { outcome: { outcome: "selected", optionId: option } }; },
      async sessionUpdate(params) { updates.push(params); },
      async readTextFile() { return { content: "from the editor\n" }; },
    };
    const wait = async (sid, role, type, count) => (await control("POST", "wait",
      { session_id: sid, role, type, count, timeout_ms: 15000 })).json.received.map((r) => r.envelope.payload);
    const push = (sid, role, type, payload) => control("POST", "push", { session_id: sid, role, type, payload });
    let sid;
    {
      const zu = startZu();
      const conn = new acp.ClientSideConnection(() => client, zu.stream);
      await conn.initialize({ protocolVersion: acp.PROTOCOL_VERSION,
        clientCapabilities: { fs: { readTextFile: true, writeTextFile: false } } });
      sid = (await conn.newSession({ cwd: work, mcpServers: [] })).sessionId;
      await control("POST", "wait_connected", { session_id: sid, role: "runner", timeout_ms: 10000 });
      await control("POST", "config", { auto_cancel_idle: true });

      // Cancels: each answered "cancelled", each command's process tree gone.
      for (let i = 1; i <= 50; i += 1) {
        const marker = `3598.${String(i).padStart(3, "0")}`;
        const turn = conn.prompt({ sessionId: sid, prompt: [{ type: "text", text: `run ${i}` }] });
        await wait(sid, "client", "user_prompt", i);
        await push(sid, "client", "session_status", { status: "running" });
        await push(sid, "runner", "tool_execute",
          { call_id: `k${i}`, tool: "Bash", input: { command: `sleep ${marker}1 & sleep ${marker}2; wait` } });
        await until(() => processesWith(marker).length >= 2, `try ${i} running`);
        await conn.cancel({ sessionId: sid });
        answers.push((await turn).stopReason);
        await until(() => processesWith(marker).length === 0, `try ${i} gone`, 5000);
      }
      assert.deepEqual(answers, Array(50).fill("cancelled"));
      await control("POST", "config", { auto_cancel_idle: false });

      // Context, a remembered permission and a Read the editor answers.
      const turn = conn.prompt({ sessionId: sid, prompt: [
        { type: "text", text: "look" },
        { type: "resource", resource: { uri: "file:///w/a.txt", text: "A" } },
        { type: "resource_link", uri: "file:///w/b.txt", name: "b.txt" },
      ] });
      const prompts = await wait(sid, "client", "user_prompt", 51);
      assert.equal(prompts[50].text, "look\n```file:///w/a.txt\nA\n```\n[b.txt](file:///w/b.txt)");
      await push(sid, "client", "session_status", { status: "running" });
      await push(sid, "client", "permission_request", { call_id: "p1", tool: "Read", description: "read main.py",
        input: { path: "main.py" } });
      const [remembered] = await wait(sid, "client", "permission_response", 1);
      assert.deepEqual(remembered, { call_id: "p1", decision: "allow", remember: true });
      await push(sid, "runner", "tool_execute", { call_id: "p1", tool: "Read", input: { path: "main.py" } });
      const results = await wait(sid, "runner", "tool_result", 51);
      assert.equal(results.find((r) => r.call_id === "p1").output, "from the editor\n");
      await push(sid, "client", "assistant_delta", { delta: "read it", done: true });
      assert.equal((await turn).stopReason, "end_turn");
      zu.child.stdin.end();
      assert.equal(await zu.exited, 0);
    }

    // A restart: the load shows the prompts and every card as it ended.
    const shownBefore = toolCalls(updates, sid);
    updates.length = 0;
    const zu = startZu();
    const conn = new acp.ClientSideConnection(() => client, zu.stream);
    await conn.initialize({ protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} });
    await conn.loadSession({ sessionId: sid, cwd: work, mcpServers: [] });
    const lines = historyLines(updates, sid);
    assert.equal(lines.filter((l) => l.startsWith("user: run ")).length, 50);
    assert.deepEqual(lines.slice(-5), ["user: look", "user: resource", "user: resource_link", "card p1", "agent: read it"]);
    const replayed = toolCalls(updates, sid);
    for (const [id, call] of shownBefore) {
      assert.deepEqual(finalStatus(replayed.get(id)), finalStatus(call), id);
    }
    assert.deepEqual(finalStatus(replayed.get("k7")), ["failed"]);
    assert.deepEqual(finalStatus(replayed.get("p1")), ["completed"]);
    zu.child.stdin.end();
    assert.equal(await zu.exited, 0);
  });
