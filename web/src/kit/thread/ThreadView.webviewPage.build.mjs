// Builds the thread view's test page for the whole-program test that loads it into the program's
// own window (Qt WebEngine, Chromium 102): threadView.js, threadView.css and an index.html, into
// the folder named by the first argument. Run from web/.
import { fileURLToPath } from "node:url";
import { buildWebviewPage } from "../../testing/webviewPage.build.mjs";

await buildWebviewPage(process.argv[2], fileURLToPath(new URL("./ThreadView.browserPage.tsx", import.meta.url)), "threadView");
