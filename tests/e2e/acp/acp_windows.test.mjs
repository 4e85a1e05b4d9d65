// The official ACP client library drives "zu.exe acp" under Wine (ZU_ACP_LAUNCHER runs the
// Windows program): a session in a Windows folder, a turn whose agent calls the file tools,
// and nothing but JSON-RPC lines on the standard output, each ended by "\n" alone.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import * as acp from "@agentclientprotocol/sdk";
import { assertOnlyJsonRpc, finalStatus, startAdapter, toolCalls } from "./acp_session.mjs";
import { startFakeGateway } from "./fake_gateway.mjs";

const ZU = process.env.ZU_ACP_BINARY;
const LAUNCHER = process.env.ZU_ACP_LAUNCHER;
let gateway;
let dir;

// How Wine names a Linux path: on the drive that maps the root folder.
const windowsPath = (p) => "Z:" + p.replaceAll("/", "\\");

before(async () => {
  assert.ok(ZU && LAUNCHER, "ZU_ACP_BINARY names zu.exe and ZU_ACP_LAUNCHER what runs it");
  dir = mkdtempSync(path.join(tmpdir(), "zu-acp-windows-"));
  for (const d of ["zu", "a"]) mkdirSync(path.join(dir, d));
  gateway = await startFakeGateway();
});

after(() => {
  gateway?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("zu.exe acp: a turn in a Windows folder whose agent calls the file tools", { timeout: 120000 }, async () => {
  const exp = new Date(Date.now() + 3600 * 1000).toISOString().replace(/\.\d+Z$/, "Z");
  writeFileSync(path.join(dir, "zu", "auth.json"), JSON.stringify({
    session_token: "sign-in-token", user: { id: "user-1", nickname: "tester" }, expires_at: exp,
    device: { name: "test", fingerprint: "abc" }, updated_at: "2026-01-01T00:00:00Z",
  }));
  const a = path.join(dir, "a");
  writeFileSync(path.join(a, "notes.md"), "alpha\r\nTODO: beta\r\n");
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("ZU_")));
  Object.assign(env, { ZU_HOME: windowsPath(path.join(dir, "zu")), ZU_GATEWAY: gateway.ws, NO_PROXY: "*" });
  const zu = startAdapter({ command: LAUNCHER, args: [ZU, "acp"], env, cwd: dir });
  const updates = [];
  const app = acp.client({ name: "zu-e2e-windows" })
    .onNotification("session/update", ({ params }) => { updates.push(params); });
  const cwd = windowsPath(a);

  await app.connectWith(zu.stream, async (ctx) => {
    const init = await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    assert.equal(init.protocolVersion, 1);
    const { sessionId: sid } = await ctx.request("session/new", { cwd, mcpServers: [] });
    await gateway.control("POST", "wait_connected", { session_id: sid, role: "runner", timeout_ms: 30000 });

    const turn = ctx.request("session/prompt", { sessionId: sid, prompt: [{ type: "text", text: "work" }] });
    assert.equal((await gateway.waitFor(sid, "user_prompt", 1))[0].text, "work");
    await gateway.push(sid, "session_status", { status: "running" });
    const calls = [
      ["r1", "Read", { path: "notes.md", offset: 2 }],
      ["w1", "Write", { path: "sub\\new.txt", content: "fresh\r\n" }],
      ["e1", "Edit", { path: "notes.md", old_string: "beta", new_string: "gamma" }],
      ["g1", "Glob", { pattern: "**/*.{md,txt}" }],
      ["g2", "Grep", { pattern: "TODO" }],
    ];
    for (const [n, [id, tool, input]] of calls.entries()) {
      await gateway.control("POST", "push", { session_id: sid, role: "runner", type: "tool_execute",
        payload: { call_id: id, tool, input } });
      const { json } = await gateway.control("POST", "wait", { session_id: sid, role: "runner", type: "tool_result",
        count: n + 1, timeout_ms: 20000 });
      assert.equal(json.received.length, n + 1);
    }
    await gateway.push(sid, "assistant_delta", { delta: "done on Windows", done: true });
    await gateway.push(sid, "session_status", { status: "idle" });
    assert.equal((await turn).stopReason, "end_turn");

    const shown = toolCalls(updates, sid);
    for (const [id] of calls) {
      assert.deepEqual(finalStatus(shown.get(id)), ["completed"], `${id}: ${JSON.stringify(shown.get(id)?.updates)}`);
    }
    assert.deepEqual(shown.get("r1").start.locations, [{ path: cwd + "\\notes.md", line: 2 }]);
    const editDiff = shown.get("e1").updates.at(-1).content[0];
    assert.deepEqual(editDiff, { type: "diff", path: cwd + "\\notes.md", oldText: "beta", newText: "gamma" });
    assert.ok(shown.get("g1").updates.at(-1).content[0].content.text.includes("sub/new.txt"));
    assert.ok(shown.get("g2").updates.at(-1).content[0].content.text.includes("notes.md:2:TODO: gamma\r"));
    const said = updates.filter((u) => u.sessionId === sid && u.update.sessionUpdate === "agent_message_chunk")
      .map((u) => u.update.content.text).join("");
    assert.equal(said, "done on Windows");
  });
  assert.equal(await zu.finish(), 0, zu.stderr());
  assert.equal(readFileSync(path.join(a, "notes.md"), "utf8"), "alpha\r\nTODO: gamma\r\n");
  assert.equal(readFileSync(path.join(a, "sub", "new.txt"), "utf8"), "fresh\r\n");
  assert.ok(!zu.bytes().includes("\r\n"), "JSON-RPC lines end with \\n alone");
  assertOnlyJsonRpc(zu.lines());
});
