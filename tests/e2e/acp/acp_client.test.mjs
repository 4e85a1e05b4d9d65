// The official ACP client library drives "zu acp" against the fake gateway, with a
// temporary ZU_HOME.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import * as acp from "@agentclientprotocol/sdk";
import { assertOnlyJsonRpc, finalStatus, startAdapter, stopAdapters, toolCalls, until } from "./acp_session.mjs";
import { startFakeGateway } from "./fake_gateway.mjs";

const ZU = process.env.ZU_ACP_BINARY;

let gateway;
let port;
let workspace;
let control;
let push;
let waitFor;

before(async () => {
  assert.ok(ZU, "ZU_ACP_BINARY names the zu binary");
  workspace = mkdtempSync(path.join(tmpdir(), "zu-acp-"));
  gateway = await startFakeGateway();
  ({ port, control, push, waitFor } = gateway);
});

after(() => {
  stopAdapters();
  gateway?.stop();
  if (workspace) rmSync(workspace, { recursive: true, force: true });
});

async function receivedTypes(sessionId) {
  const { json } = await control("GET", `received?session_id=${sessionId}&role=client`);
  return json.received.map((r) => r.envelope?.type);
}

async function connectEvents(sessionId, role) {
  const { json } = await control("GET", "state");
  return json.events.filter((e) => e.event === "connect" && e.session_id === sessionId && e.role === role);
}

// A temporary home for zu: HOME, ZU_HOME and two workspaces.
function newHome() {
  const dir = mkdtempSync(path.join(tmpdir(), "zu-acp-home-"));
  for (const d of ["home", "zu", "a", "b"]) mkdirSync(path.join(dir, d));
  return { dir, zuHome: path.join(dir, "zu"), a: path.join(dir, "a"), b: path.join(dir, "b") };
}

function signIn(home) {
  const exp = new Date(Date.now() + 3600 * 1000).toISOString().replace(/\.\d+Z$/, "Z");
  const file = path.join(home.zuHome, "auth.json");
  writeFileSync(file, JSON.stringify({
    session_token: "sign-in-token", user: { id: "user-1", nickname: "tester" }, expires_at: exp,
    device: { name: "test", fingerprint: "abc" }, updated_at: "2026-01-01T00:00:00Z",
  }));
  chmodSync(file, 0o600);
}

// "zu acp" as a child process, its standard output both recorded and handed to the client.
function startZu(home) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("ZU_")));
  Object.assign(env, { HOME: path.join(home.dir, "home"), ZU_HOME: home.zuHome, ZU_GATEWAY: `ws://127.0.0.1:${port}/ws`,
    NO_PROXY: "*" });
  return startAdapter({ command: ZU, args: ["acp"], env, cwd: home.dir });
}

test("signing in while the IDE waits, then a session whose agent calls every tool", { timeout: 90000 }, async () => {
  const home = newHome();
  writeFileSync(path.join(home.a, "notes.md"), "alpha\nTODO: beta\n");
  const zu = startZu(home);
  const updates = [];
  const app = acp.client({ name: "zu-e2e" })
    .onRequest("session/request_permission", () => ({ outcome: { outcome: "selected", optionId: "allow" } }))
    .onNotification("session/update", ({ params }) => { updates.push(params); });

  await app.connectWith(zu.stream, async (ctx) => {
    // Not signed in: initialize still works, and session/new says how to sign in.
    const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    assert.equal(init.protocolVersion, 1);
    assert.equal(init.agentCapabilities.loadSession, true);
    assert.equal(init.authMethods[0].id, "zu-login");
    await assert.rejects(ctx.request("session/new", { cwd: home.a, mcpServers: [] }),
      (err) => err.code === -32000 && err.message.includes("zu login"));
    await assert.rejects(ctx.request("authenticate", { methodId: "zu-login" }), (err) => err.code === -32000);
    signIn(home);
    assert.deepEqual(await ctx.request("authenticate", { methodId: "zu-login" }), {});

    const { sessionId: sid } = await ctx.request("session/new", { cwd: home.a, mcpServers: [] });
    await control("POST", "wait_connected", { session_id: sid, role: "runner", timeout_ms: 10000 });

    const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "work" }] });
    await waitFor(sid, "user_prompt", 1);
    await push(sid, "session_status", { status: "running" });
    const calls = [
      ["r1", "Read", { path: "notes.md", offset: 2 }],
      ["w1", "Write", { path: "new.txt", content: "fresh\n" }],
      ["e1", "Edit", { path: "notes.md", old_string: "beta", new_string: "gamma" }],
      ["g1", "Glob", { pattern: "**/*.md" }],
      ["g2", "Grep", { pattern: "TODO" }],
      ["b1", "Bash", { command: "echo hi from bash" }],
    ];
    let results = 0;
    for (const [id, tool, input] of calls) {
      if (tool === "Bash") {
        await push(sid, "permission_request", { call_id: id, tool, description: "run a command", input });
        await waitFor(sid, "permission_response", 1);
        await push(sid, "permission_resolved", { call_id: id, decision: "allow" });
      }
      const { status } = await control("POST", "push", { session_id: sid, role: "runner", type: "tool_execute",
        payload: { call_id: id, tool, input } });
      assert.equal(status, 200);
      results += 1;
      const { json } = await control("POST", "wait", { session_id: sid, role: "runner", type: "tool_result",
        count: results, timeout_ms: 15000 });
      assert.equal(json.received.length, results);
    }
    await push(sid, "session_status", { status: "idle" });
    assert.equal((await turn).stopReason, "end_turn");

    const shown = toolCalls(updates, sid);
    const kinds = { r1: "read", w1: "edit", e1: "edit", g1: "search", g2: "search", b1: "execute" };
    for (const [id] of calls) {
      const c = shown.get(id);
      assert.ok(c, `no tool call ${id}`);
      assert.equal(c.announced, 1, `${id} announced ${c.announced} times`);
      assert.equal(c.start.kind, kinds[id], id);
      assert.deepEqual(finalStatus(c), ["completed"], `${id}: ${JSON.stringify(c.updates)}`);
    }
    assert.equal(shown.get("r1").start.title, "Read notes.md");
    assert.deepEqual(shown.get("r1").start.locations, [{ path: path.join(home.a, "notes.md"), line: 2 }]);
    assert.equal(shown.get("b1").start.title, "echo hi from bash");
    const editDiff = shown.get("e1").updates.at(-1).content[0];
    assert.deepEqual(editDiff, { type: "diff", path: path.join(home.a, "notes.md"), oldText: "beta", newText: "gamma" });
    const writeDiff = shown.get("w1").updates.at(-1).content[0];
    assert.equal(writeDiff.type, "diff");
    assert.equal(writeDiff.newText, "fresh\n");
    assert.ok(shown.get("b1").updates.at(-1).content[0].content.text.includes("hi from bash"));
    assert.ok(shown.get("g2").updates.at(-1).content[0].content.text.includes("notes.md:2:TODO: gamma"));
    assert.equal(readFileSync(path.join(home.a, "notes.md"), "utf8"), "alpha\nTODO: gamma\n");

    // A cancelled turn leaves no tool call open.
    const cancelled = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "more" }] });
    await waitFor(sid, "user_prompt", 2);
    await push(sid, "permission_request", { call_id: "b2", tool: "Bash", description: "", input: { command: "sleep 30" } });
    await until(() => toolCalls(updates, sid).has("b2"), "b2 announced");
    await ctx.notify("session/cancel", { sessionId: sid });
    assert.equal((await cancelled).stopReason, "cancelled");
    assert.deepEqual(finalStatus(toolCalls(updates, sid).get("b2")), ["failed"]);

    // So does a dropped connection.
    const dropped = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "again" }] });
    await waitFor(sid, "user_prompt", 3);
    await push(sid, "permission_request", { call_id: "w2", tool: "Write", description: "", input: { path: "x", content: "" } });
    await until(() => toolCalls(updates, sid).has("w2"), "w2 announced");
    await control("POST", "drop", { session_id: sid, role: "client" });
    await assert.rejects(dropped, (err) => err.code === -32000 && err.message.includes("connection closed"));
    await until(() => finalStatus(toolCalls(updates, sid).get("w2")).length === 1, "w2 closed");
    assert.deepEqual(finalStatus(toolCalls(updates, sid).get("w2")), ["failed"]);

    // Garbage lines are answered with a null id, and the adapter keeps serving.
    await zu.raw("this is not json\n[1,2]\n");
    await until(() => zu.lines().filter((l) => l.includes('"id":null')).length === 2, "two null-id answers");
    const garbage = zu.lines().map((l) => JSON.parse(l)).filter((m) => m.id === null).map((m) => m.error.code);
    assert.deepEqual(garbage, [-32700, -32600]);
    assert.equal((await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} })).protocolVersion, 1);
  });
  assert.equal(await zu.finish(), 0, zu.stderr());
  assertOnlyJsonRpc(zu.lines());
  rmSync(home.dir, { recursive: true, force: true });
});

test("two sessions with their own folders, runners and gateway sessions; an unknown id is refused", { timeout: 60000 }, async () => {
  const home = newHome();
  signIn(home);
  writeFileSync(path.join(home.b, "secret.txt"), "only b\n");
  const zu = startZu(home);
  const updates = [];
  const app = acp.client({ name: "zu-e2e" })
    .onNotification("session/update", ({ params }) => { updates.push(params); });
  await app.connectWith(zu.stream, async (ctx) => {
    await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    const a = (await ctx.request("session/new", { cwd: home.a, mcpServers: [] })).sessionId;
    const b = (await ctx.request("session/new", { cwd: home.b, mcpServers: [] })).sessionId;
    assert.notEqual(a, b);
    const { json: state } = await control("GET", "state");
    const ids = state.sessions.map((s) => s.session_id);
    assert.ok(ids.includes(a) && ids.includes(b), ids.join(","));
    for (const sid of [a, b]) {
      assert.equal((await control("POST", "wait_connected", { session_id: sid, role: "runner", timeout_ms: 10000 })).status, 200);
    }
    // Session a's runner cannot reach b's folder; b's reads its own file by a relative path.
    await control("POST", "push", { session_id: a, role: "runner", type: "tool_execute",
      payload: { call_id: "ra", tool: "Read", input: { path: path.join(home.b, "secret.txt") } } });
    await control("POST", "push", { session_id: b, role: "runner", type: "tool_execute",
      payload: { call_id: "rb", tool: "Read", input: { path: "secret.txt" } } });
    const resultOf = async (sid) => (await control("POST", "wait", { session_id: sid, role: "runner", type: "tool_result",
      count: 1, timeout_ms: 10000 })).json.received[0].envelope.payload;
    assert.equal((await resultOf(a)).ok, false);
    const rb = await resultOf(b);
    assert.equal(rb.ok, true);
    assert.equal(rb.output, "only b\n");
    await until(() => toolCalls(updates, a).get("ra")?.updates.length && toolCalls(updates, b).get("rb")?.updates.length,
      "both reads shown");
    assert.deepEqual(finalStatus(toolCalls(updates, a).get("ra")), ["failed"]);
    assert.equal(toolCalls(updates, b).has("ra"), false);

    await assert.rejects(ctx.request("session/prompt", { sessionId: "sess-never-made", prompt: [] }),
      (err) => err.code === -32602);
  });
  assert.equal(await zu.finish(), 0, zu.stderr());
  rmSync(home.dir, { recursive: true, force: true });
});

test("session/load returns to a session an earlier zu acp created", { timeout: 60000 }, async () => {
  const home = newHome();
  signIn(home);
  let sid;
  {
    const zu = startZu(home);
    const app = acp.client({ name: "zu-e2e" }).onNotification("session/update", () => {});
    await app.connectWith(zu.stream, async (ctx) => {
      await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      sid = (await ctx.request("session/new", { cwd: home.a, mcpServers: [] })).sessionId;
      const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "remember" }] });
      await waitFor(sid, "user_prompt", 1);
      await push(sid, "session_status", { status: "running" });
      await push(sid, "assistant_delta", { delta: "I will remember " });
      await push(sid, "assistant_delta", { delta: "this.", done: true });
      assert.equal((await turn).stopReason, "end_turn");
    });
    assert.equal(await zu.finish(), 0, zu.stderr());
  }
  const { json: state } = await control("GET", "state");
  assert.ok(state.sessions.some((s) => s.session_id === sid), "a session with a conversation is kept");

  const zu = startZu(home);
  const updates = [];
  const app = acp.client({ name: "zu-e2e" })
    .onNotification("session/update", ({ params }) => { updates.push(params); });
  await app.connectWith(zu.stream, async (ctx) => {
    const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    assert.equal(init.agentCapabilities.loadSession, true);
    await ctx.request("session/load", { sessionId: sid, cwd: home.a, mcpServers: [] });
    const text = updates.filter((u) => u.sessionId === sid && u.update.sessionUpdate === "agent_message_chunk")
      .map((u) => u.update.content.text).join("");
    assert.equal(text, "I will remember this.");
    assert.deepEqual((await waitFor(sid, "replay_request", 1))[0], { last_seq: 0 });

    const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "and now?" }] });
    const prompts = await waitFor(sid, "user_prompt", 2);
    assert.equal(prompts[1].text, "and now?");
    await push(sid, "assistant_delta", { delta: "still here", done: true });
    assert.equal((await turn).stopReason, "end_turn");

    await assert.rejects(ctx.request("session/load", { sessionId: "sess-unknown", cwd: home.a, mcpServers: [] }),
      (err) => err.code === -32002 && err.message.includes("sess-unknown"));
  });
  assert.equal(await zu.finish(), 0, zu.stderr());
  rmSync(home.dir, { recursive: true, force: true });
});
