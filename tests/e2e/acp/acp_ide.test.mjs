// An IDE's day with "zu acp", driven by the official ACP client library against the fake
// gateway: cancels that win, prompt context, history after a restart, sessions listed and
// closed, "always" answers, sign-in from the IDE's terminal, live output, reads through the
// editor and MCP servers zu does not forward.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as acp from "@agentclientprotocol/sdk";
import { finalStatus, historyLines, processesWith, startAdapter, stopAdapters, toolCalls, until } from "./acp_session.mjs";
import { startFakeGateway } from "./fake_gateway.mjs";

const ZU = process.env.ZU_ACP_BINARY;
const here = path.dirname(fileURLToPath(import.meta.url));

let gateway;
let port;
let control;
let push;
let waitFor;

before(async () => {
  assert.ok(ZU, "ZU_ACP_BINARY names the zu binary");
  gateway = await startFakeGateway();
  ({ port, control, push, waitFor } = gateway);
});

after(() => {
  stopAdapters();
  gateway?.stop();
});

function newHome() {
  const dir = mkdtempSync(path.join(tmpdir(), "zu-acp-ide-"));
  for (const d of ["home", "zu", "a", "b"]) mkdirSync(path.join(dir, d));
  return { dir, zuHome: path.join(dir, "zu"), a: path.join(dir, "a"), b: path.join(dir, "b") };
}

function signIn(home) {
  const file = path.join(home.zuHome, "auth.json");
  writeFileSync(file, JSON.stringify({
    session_token: "sign-in-token", user: { id: "user-1", nickname: "tester" },
    expires_at: new Date(Date.now() + 3600e3).toISOString().replace(/\.\d+Z$/, "Z"),
    device: { name: "test", fingerprint: "abc" }, updated_at: "2026-01-01T00:00:00Z",
  }));
  chmodSync(file, 0o600);
}

function zuEnv(home, extra = {}) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("ZU_")));
  return Object.assign(env, { HOME: path.join(home.dir, "home"), ZU_HOME: home.zuHome,
    ZU_GATEWAY: `ws://127.0.0.1:${port}/ws`, NO_PROXY: "*" }, extra);
}

function startZu(home) {
  return startAdapter({ command: ZU, args: ["acp"], env: zuEnv(home), cwd: home.dir });
}

// A client that records every update and answers permission requests with `option`.
function ideClient(updates, { option = "allow", asked = [], files = null } = {}) {
  let app = acp.client({ name: "zu-e2e" })
    .onRequest("session/request_permission", ({ params }) => {
      asked.push(params);
      return { outcome: { outcome: "selected", optionId: option } };
    })
    .onNotification("session/update", ({ params }) => { updates.push(params); });
  if (files) app = app.onRequest("fs/read_text_file", ({ params }) => files(params));
  return app;
}

async function runnerResults(sid, count) {
  const { json } = await control("POST", "wait", { session_id: sid, role: "runner", type: "tool_result", count,
    timeout_ms: 15000 });
  assert.equal(json.received.length, count, JSON.stringify(json));
  return json.received.map((r) => r.envelope.payload);
}

async function execute(sid, callId, tool, input) {
  const { status } = await control("POST", "push", { session_id: sid, role: "runner", type: "tool_execute",
    payload: { call_id: callId, tool, input } });
  assert.equal(status, 200);
}

async function openSession(ctx, cwd) {
  const { sessionId } = await ctx.request("session/new", { cwd, mcpServers: [] });
  assert.equal((await control("POST", "wait_connected", { session_id: sessionId, role: "runner", timeout_ms: 10000 }))
    .status, 200);
  return sessionId;
}

test("a cancel is answered cancelled 50 times of 50 and the command's process tree is gone", { timeout: 180000 },
  async () => {
    const home = newHome();
    signIn(home);
    await control("POST", "config", { auto_cancel_idle: true });
    const zu = startZu(home);
    const updates = [];
    try {
      await ideClient(updates).connectWith(zu.stream, async (ctx) => {
        await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
        const sid = await openSession(ctx, home.a);
        const reasons = [];
        for (let i = 1; i <= 50; i += 1) {
          const n = String(i).padStart(3, "0");
          const marker = `3599.${n}`;
          const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: `run ${i}` }] });
          await waitFor(sid, "user_prompt", i);
          await push(sid, "session_status", { status: "running" });
          // A command with a child of its own, as "sleep 7; echo late > f" behind a pipe would have.
          await execute(sid, `b${i}`, "Bash", { command: `sleep ${marker}1 & sleep ${marker}2; wait` });
          await until(() => toolCalls(updates, sid).get(`b${i}`)?.start, `b${i} in progress`);
          await until(() => processesWith(marker).length >= 2, `both sleeps of try ${i} running`);
          await ctx.notify("session/cancel", { sessionId: sid });
          reasons.push((await turn).stopReason);
          await until(() => processesWith(marker).length === 0, `the process tree of try ${i} gone`, 5000);
          assert.deepEqual(finalStatus(toolCalls(updates, sid).get(`b${i}`)), ["failed"]);
        }
        assert.deepEqual(reasons, Array(50).fill("cancelled"));
        // The gateway sent no tool_cancel: zu's runner ended each call itself.
        const results = await runnerResults(sid, 50);
        assert.ok(results.every((r) => !r.ok), JSON.stringify(results.slice(0, 2)));
      });
    } finally {
      await control("POST", "config", { auto_cancel_idle: false });
    }
    assert.equal(await zu.finish(), 0, zu.stderr());
    rmSync(home.dir, { recursive: true, force: true });
  });

test("an embedded file and a resource link reach the gateway; an image is refused, not dropped", { timeout: 60000 },
  async () => {
    const home = newHome();
    signIn(home);
    const zu = startZu(home);
    await ideClient([]).connectWith(zu.stream, async (ctx) => {
      const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      assert.deepEqual(init.agentCapabilities.promptCapabilities, { image: false, audio: false, embeddedContext: true });
      const sid = await openSession(ctx, home.a);
      const main = path.join(home.a, "main.py");
      const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [
        { type: "text", text: "explain" },
        { type: "resource", resource: { uri: `file://${main}`, mimeType: "text/x-python", text: "print('hi')\n" } },
        { type: "resource_link", uri: `file://${path.join(home.a, "notes.md")}`, name: "notes.md" },
      ] });
      const [sent] = await waitFor(sid, "user_prompt", 1);
      assert.equal(sent.text, `explain\n\`\`\`file://${main}\nprint('hi')\n\`\`\`\n[notes.md](file://${home.a}/notes.md)`);
      await push(sid, "assistant_delta", { delta: "ok", done: true });
      assert.equal((await turn).stopReason, "end_turn");

      await assert.rejects(ctx.request("session/prompt", { sessionId: sid, prompt: [
        { type: "image", mimeType: "image/png", data: "iVBORw0KGgo=" }] }),
      (err) => err.code === -32602 && err.message.includes("cannot forward image"));
      const { json } = await control("GET", `received?session_id=${sid}&role=client&type=user_prompt`);
      assert.equal(json.received.length, 1, "nothing more reached the gateway");
    });
    assert.equal(await zu.finish(), 0, zu.stderr());
    rmSync(home.dir, { recursive: true, force: true });
  });

test("a load after a restart replays the prompts and all six tool cards with their real states", { timeout: 90000 },
  async () => {
    const home = newHome();
    signIn(home);
    writeFileSync(path.join(home.a, "notes.md"), "alpha\nTODO: beta\n");
    let sid;
    let shownFirst;
    {
      const zu = startZu(home);
      const updates = [];
      await ideClient(updates).connectWith(zu.stream, async (ctx) => {
        await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
        sid = await openSession(ctx, home.a);
        const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "work" }] });
        await waitFor(sid, "user_prompt", 1);
        await push(sid, "session_status", { status: "running" });
        const calls = [
          ["r1", "Read", { path: "notes.md" }],
          ["w1", "Write", { path: "new.txt", content: "fresh\n" }],
          ["e1", "Edit", { path: "notes.md", old_string: "beta", new_string: "gamma" }],
          ["g1", "Glob", { pattern: "**/*.md" }],
          ["g2", "Grep", { pattern: "TODO" }],
          ["b1", "Bash", { command: "echo hi" }],
          ["r2", "Read", { path: "missing.txt" }],
        ];
        for (const [i, [id, tool, input]] of calls.slice(0, 5).entries()) {
          await execute(sid, id, tool, input);
          await runnerResults(sid, i + 1);
        }
        await push(sid, "permission_request", { call_id: "b1", tool: "Bash", description: "run", input: calls[5][2] });
        await waitFor(sid, "permission_response", 1);
        await push(sid, "permission_resolved", { call_id: "b1", decision: "allow" });
        await execute(sid, "b1", "Bash", calls[5][2]);
        await runnerResults(sid, 6);
        await execute(sid, "r2", "Read", calls[6][2]);
        await runnerResults(sid, 7);
        await push(sid, "assistant_delta", { delta: "Done: hi.", done: true });
        assert.equal((await turn).stopReason, "end_turn");

        const again = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "and again" }] });
        await waitFor(sid, "user_prompt", 2);
        await push(sid, "assistant_delta", { delta: "Nothing more.", done: true });
        assert.equal((await again).stopReason, "end_turn");
      });
      assert.equal(await zu.finish(), 0, zu.stderr());
      shownFirst = toolCalls(updates, sid);
    }

    const zu = startZu(home);
    const updates = [];
    const asked = [];
    await ideClient(updates, { asked }).connectWith(zu.stream, async (ctx) => {
      const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      assert.equal(init.agentCapabilities.loadSession, true);
      await ctx.request("session/load", { sessionId: sid, cwd: home.a, mcpServers: [] });
    });
    assert.equal(await zu.finish(), 0, zu.stderr());
    assert.equal(asked.length, 0, "a replayed permission request is not asked again");
    assert.deepEqual(historyLines(updates, sid), [
      "user: work", "card r1", "card w1", "card e1", "card g1", "card g2", "card b1", "card r2",
      "agent: Done: hi.", "user: and again", "agent: Nothing more.",
    ]);
    const replayed = toolCalls(updates, sid);
    const states = { r1: "completed", w1: "completed", e1: "completed", g1: "completed", g2: "completed",
      b1: "completed", r2: "failed" };
    for (const [id, state] of Object.entries(states)) {
      assert.equal(replayed.get(id).announced, 1, id);
      assert.deepEqual(finalStatus(replayed.get(id)), [state], `${id}: ${JSON.stringify(replayed.get(id).updates)}`);
      assert.deepEqual(replayed.get(id).updates.at(-1), shownFirst.get(id).updates.at(-1), `${id} as it was shown`);
    }
    assert.ok(replayed.get("b1").updates.at(-1).content[0].content.text.includes("hi"));
    assert.equal(replayed.get("e1").updates.at(-1).content[0].type, "diff");
    rmSync(home.dir, { recursive: true, force: true });
  });

test("a session that never got a prompt loads after a restart, and nothing was deleted", { timeout: 60000 },
  async () => {
    const home = newHome();
    signIn(home);
    let sid;
    {
      const zu = startZu(home);
      await ideClient([]).connectWith(zu.stream, async (ctx) => {
        await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
        sid = (await ctx.request("session/new", { cwd: home.a, mcpServers: [] })).sessionId;
      });
      assert.equal(await zu.finish(), 0, zu.stderr());
    }
    const { json: requests } = await control("GET", "requests");
    assert.ok(!requests.requests.some((r) => r.method === "DELETE" && r.path.endsWith(sid)), "kept on the gateway");
    const zu = startZu(home);
    await ideClient([]).connectWith(zu.stream, async (ctx) => {
      await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      assert.deepEqual(await ctx.request("session/load", { sessionId: sid, cwd: home.a, mcpServers: [] }), {});
      const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "first words" }] });
      await waitFor(sid, "user_prompt", 1);
      await push(sid, "assistant_delta", { delta: "hello", done: true });
      assert.equal((await turn).stopReason, "end_turn");
    });
    assert.equal(await zu.finish(), 0, zu.stderr());
    rmSync(home.dir, { recursive: true, force: true });
  });

test("session/list shows the sessions of two folders and session/close deletes one", { timeout: 60000 }, async () => {
  const home = newHome();
  signIn(home);
  const zu = startZu(home);
  await ideClient([]).connectWith(zu.stream, async (ctx) => {
    const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    assert.deepEqual(init.agentCapabilities.sessionCapabilities, { list: {}, close: {} });
    const a = await openSession(ctx, home.a);
    const b = await openSession(ctx, home.b);
    const turn = ctx.request("session/prompt", { sessionId: b, prompt: [{ type: "text", text: "fix the build\nplease" }] });
    await waitFor(b, "user_prompt", 1);
    await push(b, "assistant_delta", { delta: "on it", done: true });
    await turn;

    const listed = (await ctx.request("session/list", {})).sessions;
    const byId = Object.fromEntries(listed.map((s) => [s.sessionId, s]));
    assert.equal(byId[a].cwd, home.a);
    assert.equal(byId[b].cwd, home.b);
    assert.equal(byId[b].title, "fix the build");
    assert.ok(!Number.isNaN(Date.parse(byId[b].updatedAt)), byId[b].updatedAt);
    assert.deepEqual((await ctx.request("session/list", { cwd: home.a })).sessions.map((s) => s.sessionId), [a]);

    assert.deepEqual(await ctx.request("session/close", { sessionId: b }), {});
    const { json } = await control("GET", "requests");
    assert.ok(json.requests.some((r) => r.method === "DELETE" && r.path === `/sessions/${b}`), "the gateway got the DELETE");
    const { json: state } = await control("GET", "state");
    assert.ok(!state.sessions.some((s) => s.session_id === b));
    assert.ok(state.sessions.some((s) => s.session_id === a));
    assert.deepEqual((await ctx.request("session/list", {})).sessions.map((s) => s.sessionId), [a]);
    assert.equal(existsSync(path.join(home.zuHome, "sessions", `${b}.json`)), false);
    assert.equal(existsSync(path.join(home.zuHome, "sessions", `${b}.history.jsonl`)), false);
    await assert.rejects(ctx.request("session/prompt", { sessionId: b, prompt: [{ type: "text", text: "x" }] }),
      (err) => err.code === -32602);
    // Closing it again is answered "not found" (which this library takes as closed).
    await ctx.request("session/close", { sessionId: b });
    const last = JSON.parse(zu.lines().at(-1));
    assert.equal(last.error.code, -32002, JSON.stringify(last));
  });
  assert.equal(await zu.finish(), 0, zu.stderr());
  rmSync(home.dir, { recursive: true, force: true });
});

test("allow_always sends remember: true, and an always-denied command is not asked again", { timeout: 60000 },
  async () => {
    const home = newHome();
    signIn(home);
    const zu = startZu(home);
    const asked = [];
    let option = "allow_always";
    const app = acp.client({ name: "zu-e2e" })
      .onRequest("session/request_permission", ({ params }) => {
        asked.push(params);
        return { outcome: { outcome: "selected", optionId: option } };
      })
      .onNotification("session/update", () => {});
    await app.connectWith(zu.stream, async (ctx) => {
      await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      const sid = await openSession(ctx, home.a);
      const request = (callId, command) => push(sid, "permission_request",
        { call_id: callId, tool: "Bash", description: command, input: { command } });
      await request("c1", "npm test");
      const [first] = await waitFor(sid, "permission_response", 1);
      assert.deepEqual(first, { call_id: "c1", decision: "allow", remember: true });
      assert.deepEqual(asked[0].options.map((o) => o.kind), ["allow_once", "allow_always", "reject_once", "reject_always"]);

      option = "deny_always";
      await request("c2", "rm -rf build");
      await waitFor(sid, "permission_response", 2);
      await request("c3", "rm -rf build");
      const responses = await waitFor(sid, "permission_response", 3);
      assert.deepEqual(responses[1], { call_id: "c2", decision: "deny", remember: true });
      assert.equal(responses[2].call_id, "c3");
      assert.equal(responses[2].decision, "deny");
      assert.equal(asked.length, 2, "the second rm -rf build was not asked");
    });
    assert.equal(await zu.finish(), 0, zu.stderr());
    rmSync(home.dir, { recursive: true, force: true });
  });

test("sign-in from the IDE: the terminal method is offered, and authenticate succeeds after it ran", { timeout: 60000 },
  async () => {
    const home = newHome();
    const auth = spawn("/usr/bin/python3", [path.join(here, "..", "fakes", "fake_auth.py")],
      { stdio: ["ignore", "pipe", "inherit"] });
    const authPort = await new Promise((resolve) => {
      let text = "";
      auth.stdout.on("data", (c) => { text += c; if (text.includes("\n")) resolve(Number(text.split("\n")[0])); });
    });
    const zu = startZu(home);
    try {
      await ideClient([]).connectWith(zu.stream, async (ctx) => {
        const init = await ctx.request("initialize",
          { protocolVersion: 1, clientCapabilities: { auth: { terminal: true } } });
        const terminal = init.authMethods.find((m) => m.type === "terminal");
        assert.ok(terminal, JSON.stringify(init.authMethods));
        assert.deepEqual(terminal.args, ["--login"]);
        await assert.rejects(ctx.request("session/new", { cwd: home.a, mcpServers: [] }),
          (err) => err.code === -32000 && err.message.includes("zu login"));

        // What the IDE runs in its terminal: its own command for the agent, then the method's
        // arguments (no terminal here, so the sign-in is told to go ahead without asking).
        const login = spawn(ZU, ["acp", ...terminal.args, "--no-qr", "--yes"],
          { env: zuEnv(home, { ZU_AUTH_URL: `http://127.0.0.1:${authPort}` }), stdio: ["ignore", "pipe", "pipe"] });
        let out = "";
        login.stdout.on("data", (c) => { out += c; });
        login.stderr.on("data", (c) => { out += c; });
        const code = await new Promise((resolve) => login.on("exit", resolve));
        assert.equal(code, 0, out);

        assert.deepEqual(await ctx.request("authenticate", { methodId: "zu-login" }), {});
        const { sessionId } = await ctx.request("session/new", { cwd: home.a, mcpServers: [] });
        assert.ok(sessionId);
      });
    } finally {
      auth.kill();
    }
    assert.equal(await zu.finish(), 0, zu.stderr());
    rmSync(home.dir, { recursive: true, force: true });
  });

test("a command's output shows in its card as it comes; Read asks the editor first", { timeout: 60000 }, async () => {
  const home = newHome();
  signIn(home);
  writeFileSync(path.join(home.a, "main.py"), "on disk\n");
  const zu = startZu(home);
  const updates = [];
  const reads = [];
  const files = (params) => { reads.push(params); return { content: "unsaved in the editor\n" }; };
  await ideClient(updates, { files }).connectWith(zu.stream, async (ctx) => {
    await ctx.request("initialize", { protocolVersion: 1,
      clientCapabilities: { fs: { readTextFile: true, writeTextFile: false } } });
    const sid = await openSession(ctx, home.a);
    await execute(sid, "b1", "Bash", { command: "echo step 1; sleep 0.6; echo step 2; sleep 0.6; echo step 3" });
    await until(() => (toolCalls(updates, sid).get("b1")?.updates ?? [])
      .some((u) => u.status === "in_progress" && u.content?.[0]?.content.text === "step 1\n"), "step 1 shown live");
    assert.deepEqual(finalStatus(toolCalls(updates, sid).get("b1")), [], "while it still runs");
    await runnerResults(sid, 1);
    await until(() => finalStatus(toolCalls(updates, sid).get("b1")).length === 1, "b1 closed");
    const live = toolCalls(updates, sid).get("b1").updates.filter((u) => u.status === "in_progress" && u.content)
      .map((u) => u.content[0].content.text);
    assert.ok(live.length >= 2, JSON.stringify(live));

    await execute(sid, "r1", "Read", { path: "main.py" });
    const [, read] = await runnerResults(sid, 2);
    assert.equal(read.output, "unsaved in the editor\n");
    assert.deepEqual(reads, [{ sessionId: sid, path: path.join(home.a, "main.py") }]);
    // The path guard decides first: a file outside the folder is never asked for.
    writeFileSync(path.join(home.b, "other.txt"), "b\n");
    await execute(sid, "r2", "Read", { path: path.join(home.b, "other.txt") });
    const [, , outside] = await runnerResults(sid, 3);
    assert.equal(outside.ok, false);
    assert.equal(reads.length, 1);
  });
  assert.equal(await zu.finish(), 0, zu.stderr());
  rmSync(home.dir, { recursive: true, force: true });
});

test("MCP servers from the IDE are said not to be forwarded, in the answer and once on stderr", { timeout: 60000 },
  async () => {
    const home = newHome();
    signIn(home);
    const zu = startZu(home);
    await ideClient([]).connectWith(zu.stream, async (ctx) => {
      await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      const servers = [{ name: "github", command: "gh-mcp", args: [], env: [] }];
      const first = await ctx.request("session/new", { cwd: home.a, mcpServers: servers });
      const second = await ctx.request("session/new", { cwd: home.b, mcpServers: servers });
      for (const answer of [first, second]) {
        assert.deepEqual(answer._meta, { zu: { mcpServers: { forwarded: false, names: ["github"] } } });
      }
    });
    assert.equal(await zu.finish(), 0, zu.stderr());
    assert.equal(zu.stderr().split("MCP").length - 1, 1, zu.stderr());
    rmSync(home.dir, { recursive: true, force: true });
  });
