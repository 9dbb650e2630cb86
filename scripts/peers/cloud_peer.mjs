#!/usr/bin/env node
// The cloud service for whole-program tests: the same peer the web tests start in their own process
// (web/src/testing/cloudPeerServer.ts), here in a process of its own on 127.0.0.1 and a free port,
// its TypeScript turned into JavaScript as it loads by the project's own compiler.
//
// usage: node cloud_peer.mjs '{"accounts": ["ann@example.org"], "supportReply": "…"}' (all optional)
//   accounts      addresses that have a cloud account already (a sign-in with one skips the terms)
//   supportReply  what the support assistant answers every message with; without it, support
//                 requests are held unanswered, as by a service that does not answer
//   teams         the user's teams as team_list gives them; with it, team_members answers from
//   members       a map of team id to that team's members (service field names)
// Prints {"origin": "http://127.0.0.1:N"} once it listens. Then reads one JSON command a line and
// answers each with one JSON line:
//   {"code": "<address>"}  → {"code": "123456"}, the code last mailed to the address, or null
//   {"seen": true}         → {"requests": [types of the session requests], "http": ["POST /verify", …],
//                             "auths": number of session auth frames}
// Stops when its standard input closes.
import { createRequire, register } from "node:module";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const typescript = createRequire(path.join(WEB, "package.json")).resolve("typescript");

// Type annotations out, module syntax kept: what the peer's file needs to run under plain Node.
const hooks = `
let ts;
export async function initialize({ typescript }) {
  ts = (await import(typescript)).default;
}
export async function load(url, context, next) {
  if (!url.endsWith(".ts")) return next(url, context);
  const { source } = await next(url, { ...context, format: "module" });
  const out = ts.transpileModule(String(source), {
    fileName: new URL(url).pathname,
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022, verbatimModuleSyntax: false },
  });
  return { format: "module", source: out.outputText, shortCircuit: true };
}
`;
register(`data:text/javascript,${encodeURIComponent(hooks)}`, {
  data: { typescript: pathToFileURL(typescript).href },
});

const emit = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);

const options = JSON.parse(process.argv[2] || "{}");
const { startCloudPeer } = await import(pathToFileURL(path.join(WEB, "src/testing/cloudPeerServer.ts")).href);
const peer = await startCloudPeer();
for (const address of options.accounts ?? []) peer.issueToken(address);
// What a signed-in program asks of the service on its own.
peer.serveTeamTasks();
peer.serveSnoozes();
if (Array.isArray(options.teams)) {
  peer.handle("team_list", () => ({ type: "team_list", teams: options.teams }));
  peer.handle("team_members", ({ frame }) => ({ type: "team_members", members: options.members?.[String(frame.team_id)] ?? [] }));
}
if (typeof options.supportReply === "string") {
  peer.handle("support_list", () => ({ type: "support_list", open_chat: null }));
  peer.handle("support_send", () => ({ type: "support_reply", chat_id: "chat-1", message: { content: options.supportReply } }));
}

const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (!line.trim()) return;
  const command = JSON.parse(line);
  if (typeof command.code === "string") emit({ code: peer.accounts.get(command.code)?.code ?? null });

  else if (command.seen) {
    emit({
      requests: peer.requests.map((r) => String(r.type)),
      http: peer.http.map((r) => `${r.method} ${r.url}`),
      auths: peer.auths.length,
    });
  } else emit({ error: `unknown command ${line}` });
});
lines.on("close", () => {
  void peer.stop().then(() => process.exit(0));
});
emit({ origin: peer.origin });
