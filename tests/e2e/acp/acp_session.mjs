// "zu acp" as a child process for the official ACP client library, and what the IDE was shown.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import * as acp from "@agentclientprotocol/sdk";

const adapters = new Set();

// Remembers an adapter process until it exits, so stopAdapters can end it.
export function trackAdapter(child) {
  adapters.add(child);
  child.on("exit", () => adapters.delete(child));
  return child;
}

// Kills the adapters still running: one that a failed test left behind would otherwise keep
// the test file's process alive until the whole run's time limit, hiding which test failed.
export function stopAdapters() {
  for (const child of adapters) child.kill("SIGKILL");
}

// Starts `command args` (the adapter) with `env` in `cwd`; its standard output is both
// recorded and handed to the client as the JSON-RPC stream.
export function startAdapter({ command, args, env, cwd }) {
  const child = trackAdapter(spawn(command, args, { stdio: ["pipe", "pipe", "pipe"], env, cwd }));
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
    raw: (text) => new Promise((resolve) => child.stdin.write(text, resolve)),
    bytes: () => Buffer.concat(stdout),
    lines: () => Buffer.concat(stdout).toString("utf8").split("\n").filter((l) => l !== ""),
    stderr: () => stderr,
    finish: async () => { child.stdin.end(); return exited; },
  };
}

// Every byte on the adapter's standard output is a JSON-RPC 2.0 line.
export function assertOnlyJsonRpc(lines) {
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

export async function until(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The tool calls the IDE was shown, by id: the tool_call notifications and their updates.
export function toolCalls(updates, sessionId) {
  const calls = new Map();
  for (const { sessionId: sid, update } of updates) {
    if (sid !== sessionId) continue;
    if (update.sessionUpdate === "tool_call") {
      const c = calls.get(update.toolCallId) ?? { announced: 0, updates: [] };
      c.announced += 1;
      c.start = update;
      calls.set(update.toolCallId, c);
    } else if (update.sessionUpdate === "tool_call_update") {
      const c = calls.get(update.toolCallId) ?? { announced: 0, updates: [] };
      c.updates.push(update);
      calls.set(update.toolCallId, c);
    }
  }
  return calls;
}

const FINAL = new Set(["completed", "failed"]);
export function finalStatus(call) {
  return call.updates.filter((u) => FINAL.has(u.status)).map((u) => u.status);
}

// The processes whose command line holds `marker` (a command's own and its children's,
// inside a sandbox too: its PID namespace is still this machine's /proc).
export function processesWith(marker) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8").replaceAll("\0", " ");
      if (cmdline.includes(marker)) found.push(Number(entry));
    } catch {
      // It ended while we looked.
    }
  }
  return found;
}

// The user messages, agent text and tool cards a load showed, in order, one short line each.
export function historyLines(updates, sessionId) {
  const lines = [];
  for (const { sessionId: sid, update } of updates) {
    if (sid !== sessionId) continue;
    const kind = update.sessionUpdate;
    if (kind === "user_message_chunk") lines.push(`user: ${update.content.text ?? update.content.type}`);
    else if (kind === "agent_message_chunk") lines.push(`agent: ${update.content.text}`);
    else if (kind === "tool_call") lines.push(`card ${update.toolCallId}`);
  }
  return lines;
}
