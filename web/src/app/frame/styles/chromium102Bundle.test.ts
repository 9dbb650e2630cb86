// @vitest-environment node
//
// The browser tests run in Debian's Chromium, far newer than the Chromium 102 inside Qt 6.4, so they
// cannot notice a feature the real view lacks. Vite lowers syntax for chrome102 but leaves built-ins
// and most CSS alone: this check reads the built bundle for the features that would break there.
//
// Cost: it reuses web/dist when that is newer than every source (as after `npm run build`, which
// `make test` runs first); otherwise it builds the application once into a temporary folder, a few
// seconds on an idle machine.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, parseAst } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const webDir = fileURLToPath(new URL("../../../../", import.meta.url));

// CSS that Chromium 102 does not understand; none of these can be lowered into something it does.
const CSS_FEATURES: [string, RegExp][] = [
  [":has()", /:has\(/],
  ["@container", /@container\b/],
  ["nesting (&)", /&/],
  ["color-mix()", /color-mix\(/],
  ["light-dark()", /light-dark\(/],
  ["dynamic viewport units", /\d[dsl]v(?:h|w|i|b|min|max)\b/],
  ["scrollbar-width", /scrollbar-width/],
  ["scrollbar-color", /scrollbar-color/],
  ["@scope", /@scope\b/],
  ["@starting-style", /@starting-style\b/],
];

// Methods whose names nothing older uses. Set's union/intersection/difference are left out: date and
// interval libraries have methods of those names.
const NEW_METHODS = new Set([
  "toSorted",
  "toReversed",
  "toSpliced",
  "isWellFormed",
  "toWellFormed",
  "symmetricDifference",
  "isSubsetOf",
  "isSupersetOf",
  "isDisjointFrom",
]);

const NEW_STATICS: Record<string, string[]> = {
  Object: ["groupBy"],
  Map: ["groupBy"],
  Promise: ["withResolvers", "try"],
  Array: ["fromAsync"],
  URL: ["canParse", "parse"],
  RegExp: ["escape"],
};

const SET_METHODS = new Set(["union", "intersection", "difference"]);

/** What a built style sheet uses that Chromium 102 lacks. */
function cssFindings(css: string): string[] {
  // Strings and url() may legitimately hold any of these characters.
  const bare = css
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g, '""')
    .replace(/url\([^)]*\)/g, "url()");
  return CSS_FEATURES.filter(([, pattern]) => pattern.test(bare)).map(([name]) => name);
}

type Node = { type: string; [key: string]: unknown };

function isNode(value: unknown): value is Node {
  return typeof value === "object" && value !== null && typeof (value as Node).type === "string";
}

function propertyName(member: Node): string | undefined {
  const property = member.property as Node;
  if (!member.computed && property.type === "Identifier") return property.name as string;
  if (member.computed && property.type === "Literal" && typeof property.value === "string") return property.value;
  return undefined;
}

const isFunction = (node: Node | undefined) => node?.type === "FunctionExpression" || node?.type === "ArrowFunctionExpression";

function keyName(property: Node): string | undefined {
  const key = property.key as Node;
  if (!property.computed && key.type === "Identifier") return key.name as string;
  if (key.type === "Literal" && typeof key.value === "string") return key.value;
  return undefined;
}

/** A string literal's text, also written as a template without expressions (as minifiers do). */
function constantText(node: Node): string | undefined {
  if (node.type === "Literal" && typeof node.value === "string") return node.value;
  if (node.type === "TemplateLiteral" && (node.expressions as Node[]).length === 0) {
    return ((node.quasis as Node[])[0]!.value as { cooked: string }).cooked;
  }
  return undefined;
}

/**
 * What a built script calls that Chromium 102 lacks. A static the same script installs first (as
 * the polyfills bundled into a library's legacy build do: `Promise.withResolvers = function…`, or
 * core-js's `$({ target: "Promise", stat: true }, { withResolvers: function… })`) is provided.
 */
function scriptFindings(code: string): string[] {
  const found = new Set<string>();
  const installed = new Set<string>();
  const visit = (node: Node) => {
    if (node.type === "AssignmentExpression" && (node.left as Node).type === "MemberExpression" && isFunction(node.right as Node)) {
      const left = node.left as Node;
      const name = propertyName(left);
      if (name && (left.object as Node).type === "Identifier") installed.add(`${(left.object as Node).name as string}.${name}`);
    }
    if (node.type === "CallExpression") {
      // core-js: $({ target: "Promise", stat: true, … }, { withResolvers: function… }).
      const [options, methods] = node.arguments as Node[];
      if (options?.type === "ObjectExpression" && methods?.type === "ObjectExpression") {
        const target = (options.properties as Node[]).find((p) => p.type === "Property" && keyName(p) === "target");
        const object = target ? constantText(target.value as Node) : undefined;
        if (object) {
          for (const p of methods.properties as Node[]) {
            const name = p.type === "Property" ? keyName(p) : undefined;
            if (name && isFunction(p.value as Node)) installed.add(`${object}.${name}`);
          }
        }
      }
    }
    if (node.type === "MemberExpression") {
      const name = propertyName(node);
      const object = node.object as Node;
      if (name && NEW_METHODS.has(name)) found.add(`.${name}()`);
      if (name && object.type === "Identifier" && NEW_STATICS[object.name as string]?.includes(name)) {
        found.add(`${object.name as string}.${name}`);
      }
      if (
        name &&
        SET_METHODS.has(name) &&
        object.type === "MemberExpression" &&
        propertyName(object) === "prototype" &&
        (object.object as Node).type === "Identifier" &&
        (object.object as Node).name === "Set"
      ) {
        found.add(`Set.prototype.${name}`);
      }
    }
    if (node.type === "Literal" && typeof node.regex === "object" && node.regex !== null) {
      if ((node.regex as { flags: string }).flags.includes("v")) found.add("regex /v flag");
    }
    if ((node.type === "NewExpression" || node.type === "CallExpression") && (node.callee as Node).type === "Identifier") {
      const flags = (node.arguments as Node[])[1];
      if (
        (node.callee as Node).name === "RegExp" &&
        flags?.type === "Literal" &&
        typeof flags.value === "string" &&
        flags.value.includes("v")
      ) {
        found.add("regex /v flag");
      }
    }
    for (const value of Object.values(node)) {
      if (Array.isArray(value)) for (const item of value) isNode(item) && visit(item);
      else if (isNode(value)) visit(value);
    }
  };
  visit(parseAst(code) as unknown as Node);
  return [...found].filter((f) => !installed.has(f)).sort();
}

describe("the bundle checks themselves", () => {
  it.each([
    [".a:has(.b){color:red}", [":has()"]],
    ["@container (min-width:1px){.a{color:red}}", ["@container"]],
    [".a{&:hover{color:red}}", ["nesting (&)"]],
    [".a{background:color-mix(in srgb,red 50%,blue)}", ["color-mix()"]],
    [".a{height:100dvh}.b{min-height:50svh}", ["dynamic viewport units"]],
    [".a{scrollbar-width:thin;scrollbar-color:red blue}", ["scrollbar-width", "scrollbar-color"]],
    // Look-alikes that Chromium 102 handles.
    ['.a{content:"&";background:url(a.svg?x=1&y=2)}.b{height:100vh}', []],
    ["/* :has( in a comment */.a{inset:0;aspect-ratio:1;width:min(1px,2vw)}", []],
  ])("CSS %s", (css, expected) => {
    expect(cssFindings(css)).toEqual(expected);
  });

  it.each([
    ["a.toSorted((x,y)=>x-y)", [".toSorted()"]],
    ['a["toReversed"]()', [".toReversed()"]],
    ["Object.groupBy(a,f);Map.groupBy(a,f)", ["Map.groupBy", "Object.groupBy"]],
    ["const {promise}=Promise.withResolvers()", ["Promise.withResolvers"]],
    // Installed by the same script first, as a legacy build's polyfills do; only what it installs.
    ['$({target:"Promise",stat:!0},{withResolvers:function(){},try:function(f){}});Promise.withResolvers();Promise.try(f)', []],
    ["Promise.withResolvers=function(){};Promise.withResolvers();Map.groupBy(a,f)", ["Map.groupBy"]],
    ["$({target:`Promise`,stat:!0,forced:!0},{try:function(f){}});Promise.try(f)", []],
    ['$({target:"Array",stat:!0},{withResolvers:function(){}});Promise.withResolvers()', ["Promise.withResolvers"]],
    ["x.withResolvers=function(){};Promise.withResolvers()", ["Promise.withResolvers"]],
    ["await Array.fromAsync(it)", ["Array.fromAsync"]],
    ["s.isWellFormed()", [".isWellFormed()"]],
    ["Set.prototype.union.call(a,b)", ["Set.prototype.union"]],
    ["const r=/[\\p{L}--\\p{Lu}]/v", ["regex /v flag"]],
    ['new RegExp(p,"gv")', ["regex /v flag"]],
    // Look-alikes that Chromium 102 handles, or that are someone else's method.
    ['a.findLast(f);a.at(-1);structuredClone(a);interval.union(b);new RegExp(p,"gu");/x/gimsuy', []],
  ])("script %s", (code, expected) => {
    expect(scriptFindings(code)).toEqual(expected);
  });
});

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? files(path) : [path];
  });
}

function newestSource(): number {
  const inputs = [
    ...files(join(webDir, "src")),
    ...["index.html", "splashscreen.html", "vite.config.ts", "package-lock.json"].map((f) => join(webDir, f)),
  ];
  return Math.max(...inputs.filter(existsSync).map((f) => statSync(f).mtimeMs));
}

function freshDist(): string | undefined {
  const dist = join(webDir, "dist");
  if (!existsSync(join(dist, "index.html"))) return undefined;
  const built = Math.min(...files(dist).map((f) => statSync(f).mtimeMs));
  return built >= newestSource() ? dist : undefined;
}

describe("the built application", { timeout: 120_000 }, () => {
  let dist: string;
  let scratch: string | undefined;

  beforeAll(async () => {
    const existing = freshDist();
    if (existing) {
      dist = existing;
      return;
    }
    scratch = mkdtempSync(join(tmpdir(), "dariv-bundle-"));
    // The test runner sets NODE_ENV=test, which would bundle React's development build.
    const nodeEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    try {
      await build({
        root: webDir,
        mode: "production",
        logLevel: "error",
        build: { outDir: scratch, emptyOutDir: true },
      });
    } finally {
      process.env.NODE_ENV = nodeEnv;
    }
    dist = scratch;
  }, 120_000);

  afterAll(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("uses no CSS feature or script built-in that Chromium 102 lacks", () => {
    const findings: string[] = [];
    const built = files(dist);
    for (const file of built) {
      const name = file.slice(dist.length + 1);
      const text = () => readFileSync(file, "utf8");
      let found: string[] = [];
      if (file.endsWith(".css")) found = cssFindings(text());
      else if (file.endsWith(".js") || file.endsWith(".mjs")) found = scriptFindings(text());
      else if (file.endsWith(".html")) {
        const html = text();
        const inline = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]!);
        const styles = [...html.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]!);
        found = [...inline.flatMap(scriptFindings), ...styles.flatMap(cssFindings)];
      }
      findings.push(...found.map((f) => `${name}: ${f}`));
    }
    expect(built.some((f) => f.endsWith(".js"))).toBe(true);
    expect(findings).toEqual([]);
  });
});
