// Builds the editor's test page for the desktop web view's test (Qt WebEngine, Chromium 102) into
// the folder named by the first argument: editor.js, editor.css and index.html. Run from web/.
import { fileURLToPath } from "node:url";
import { buildWebviewPage } from "../../../testing/webviewPage.build.mjs";

await buildWebviewPage(process.argv[2], fileURLToPath(new URL("./RichTextEditor.browserPage.tsx", import.meta.url)), "editor");
