// The layers of web/src and the rules that keep their imports running one way. Besides the design's
// description of the web application (and the README's summary of it for contributors), this is
// the one place the order is written. `npm run check:layers`, run by `make test` before the web
// tests, fails on an import that runs up, an import circle, or production code reaching the test
// stand-ins.

// Floors from the bottom up. A module may import its own floor and the floors below it; the two
// layers of one floor may import each other (no-circular still holds between them).
const floors = [
  ["host"], // the bridge and one typed call per host operation
  ["core"], // db, settings, accounts, mail data, queue, jobs, search ...
  ["sync", "services"], // engines, providers, clients, AI
  ["stores"], // state shared by views
  ["actions"], // what the user does to mail: shown in the stores at once, carried to the servers, queued
  ["kit"], // the view kit
  ["app"], // the views, by area, plus frame/
  ["shell"], // the App root, router, boot and health: it imports app's pages, app never imports it
];
// Catalogues, read by every view: every layer imports them and they import no other layer.
const catalogues = "locales";
// Test stand-ins: only test code imports them.
const standIns = "testing";

// Test code: vitest files, the browser tests' pages and their build scripts, fixtures, the stand-ins and the test set-up.
// It follows the layers like production code (a kit/ test page does not reach into app/), and is
// the only code that may import testing/.
const testCode = [
  "\\.test\\.(ts|tsx)$",
  "\\.browserPage\\.(ts|tsx)$",
  "\\.child\\.(ts|tsx)$",
  // The scripts that build a test page for the desktop web view's tests.
  "webviewPage\\.build\\.mjs$",
  "/__fixtures__/",
  `^src/${standIns}/`,
  "^src/testSetup\\.ts$",
  "/vitest\\.[^/]*config\\.ts$",
].join("|");

// Imports that run up today and stay until the later work that moves them lands. Each names the
// exact importer and the module it reaches; nothing else is excepted.
const knownExceptions = [
  {
    // The route helpers move below the kit with the earlier frame and pages.
    from: "src/kit/useRouteThreadSelection.test.tsx",
    to: "src/shell/router.tsx",
  },
];
// Helpers that sit above the code that will need them, and stay there until the work that moves
// them lands. None of them is imported from below today, so the rules above hold for them as for
// anything else; an import that reaches one from a lower layer before that work is a violation.
//   app/reading/attachmentOpen.ts (attachment download helpers): until the earlier thread view
//     moves them;
//   davFetch in kit/accounts/caldavDiscovery.ts: until the calendar providers;
//   the key matcher (app/chrome/useKeyBindings.ts) and the route helpers of shell/router.tsx:
//     until the earlier frame and pages.

const layerOf = (name) => `^src/${name}/`;
const anyOf = (names) => (names.length ? `^src/(${names.join("|")})/` : null);

const forbidden = [];

floors.forEach((floor, index) => {
  const above = floors.slice(index + 1).flat();
  if (above.length === 0) return;
  for (const layer of floor) {
    const fromPath = layerOf(layer);
    const toPath = anyOf(above);
    const own = knownExceptions.filter((e) => new RegExp(fromPath).test(e.from) && new RegExp(toPath).test(e.to));
    const ownFrom = [...new Set(own.map((e) => e.from))];
    forbidden.push({
      name: `${layer}-imports-up`,
      comment: `${layer}/ imports only from its own floor and the floors below it: ${floors.map((f) => f.join(" and ")).join(" → ")}.`,
      severity: "error",
      from: { path: fromPath, ...(ownFrom.length ? { pathNot: ownFrom.map(exactFile) } : {}) },
      to: { path: toPath },
    });
    // An importer with a known exception still may not reach anything else above it.
    for (const from of ownFrom) {
      forbidden.push({
        name: `${layer}-imports-up`,
        comment: `${from} may reach up only through its known exceptions.`,
        severity: "error",
        from: { path: exactFile(from) },
        to: { path: toPath, pathNot: own.filter((e) => e.from === from).map((e) => exactFile(e.to)) },
      });
    }
  }
});

forbidden.push(
  {
    name: `${catalogues}-imports-a-layer`,
    comment: `${catalogues}/ is read by every layer and imports none of them (its own tests aside).`,
    severity: "error",
    from: { path: layerOf(catalogues), pathNot: testCode },
    to: { path: anyOf([...floors.flat(), standIns]) },
  },
  {
    name: "production-imports-testing",
    comment: `Production code never imports the test stand-ins in ${standIns}/.`,
    severity: "error",
    from: { path: "^src/", pathNot: testCode },
    to: { path: layerOf(standIns) },
  },
  {
    name: "no-circular",
    comment: "Modules that import each other, directly or through others, cannot be layered.",
    severity: "error",
    from: { path: "^src/" },
    to: { circular: true },
  },
);

function exactFile(path) {
  return `^${path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
}

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden,
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "^src/locales/messages/" },
    // Type-only imports bind layers as much as value imports do.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: {
      exportsFields: ["exports"],
      conditionNames: ["import", "require", "node", "default", "types"],
      extensions: [".ts", ".tsx", ".js", ".mjs", ".cjs", ".json"],
    },
    // Later runs re-read only the files whose content changed.
    cache: { folder: "node_modules/.cache/dependency-cruiser", strategy: "content" },
  },
};
