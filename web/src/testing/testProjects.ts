/**
 * Which test files wait on real peers (a `dariv-hostd`, Dovecot, an SMTP server, Radicale, headless
 * Chromium, a child process) and which only compute. The test run gives the two kinds different
 * workers: a waiting file leaves its core idle, so more of them run at once than there are cores.
 *
 * A file waits when it imports, itself or through the local modules it imports, one of the modules
 * that start such peers, so a new test file lands in the right kind without being listed anywhere.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

/**
 * Workers of each kind on a machine of `cores` cores and `memory` bytes. Files that only compute get
 * a worker per core. Files that start real peers mostly wait on them, so more of them run than there
 * are cores; each such worker holds up to about 1.5 GB with its peers, which bounds them by memory.
 */
export function testWorkers(
  cores: number,
  memory: number = os.totalmem(),
): { peers: number; unit: number; mocks: number } {
  return {
    peers: Math.max(1, Math.min(Math.max(cores * 2, 4), 12, Math.floor(memory / 1.5 / 2 ** 30))),
    unit: Math.max(1, cores),
    mocks: Math.max(1, cores),
  };
}

/** The modules that start a peer, relative to `src/`, and the packages that do. */
const PEER_MODULES = [
  "testing/hostdBridge.ts",
  "testing/dovecotPeer.ts",
  "testing/smtpPeer.ts",
  "testing/radicalePeer.ts",
  "testing/pageBundle.ts",
  "testing/browserPage.ts",
  "testing/sharedChromium.ts",
  "testing/cloudPeer.ts",
  "testing/modelServicePeers.ts",
  "testing/localModelServer.ts",
];
const PEER_PACKAGES = new Set(["playwright-core", "node:child_process", "child_process"]);

const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.(ts|tsx)$/;
// Value imports and re-exports; `import type` and `export type` bring nothing in at run time.
const IMPORT = /^\s*(?:import|export)\s+(?!type\s)(?:[^"';]*?\sfrom\s+)?["']([^"']+)["']/gm;
const DYNAMIC_IMPORT = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

function resolveLocal(from: string, specifier: string): string | null {
  const base = path.resolve(path.dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (SOURCE.test(candidate) && fs.existsSync(candidate)) return candidate;
  }
  return null;
}

function listTests(dir: string, out: string[] = []): string[] {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) listTests(full, out);
    else if (TEST.test(entry.name)) out.push(full);
  }
  return out;
}

/** The test files under `srcDir` that wait on peers, relative to the folder above `srcDir`, sorted. */
export function peerTestFiles(srcDir: string): string[] {
  const markers = new Set(PEER_MODULES.map((m) => path.join(srcDir, m)));
  // Each local module the tests reach, with the local modules it imports; a peer package marks it.
  const imports = new Map<string, string[]>();
  const waits = new Set<string>();
  const pending = listTests(srcDir);
  const tests = [...pending];
  while (pending.length > 0) {
    const file = pending.pop() as string;
    if (imports.has(file)) continue;
    const text = fs.readFileSync(file, "utf8");
    const specifiers = [...text.matchAll(IMPORT), ...text.matchAll(DYNAMIC_IMPORT)].map((m) => m[1] as string);
    if (markers.has(file) || specifiers.some((s) => PEER_PACKAGES.has(s))) waits.add(file);
    const local = specifiers.filter((s) => s.startsWith(".")).map((s) => resolveLocal(file, s));
    const found = local.filter((f): f is string => f !== null);
    imports.set(file, found);
    pending.push(...found);
  }
  // Waiting spreads to every importer, cycles included, until nothing changes.
  for (let changed = true; changed; ) {
    changed = false;
    for (const [file, deps] of imports) {
      if (!waits.has(file) && deps.some((d) => waits.has(d))) {
        waits.add(file);
        changed = true;
      }
    }
  }
  const root = path.dirname(srcDir);
  return tests
    .filter((f) => waits.has(f))
    .map((f) => path.relative(root, f).split(path.sep).join("/"))
    .sort();
}

// A file that replaces modules keeps a module registry of its own: in a shared one the modules it
// replaces may already be loaded, and its replacements outlive it.
const REPLACES_MODULES = /\bvi\.(?:mock|doMock|unmock|doUnmock)\(/;

/** The test files under `srcDir` that replace modules (`vi.mock`), relative to the folder above it, sorted. */
export function mockingTestFiles(srcDir: string): string[] {
  const root = path.dirname(srcDir);
  return listTests(srcDir)
    .filter((f) => REPLACES_MODULES.test(fs.readFileSync(f, "utf8")))
    .map((f) => path.relative(root, f).split(path.sep).join("/"))
    .sort();
}
