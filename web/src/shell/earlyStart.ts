/**
 * The main window's first questions to the host, asked while the rest of the application's code
 * is still being read and run: the window's label, which start-up waits for before anything else,
 * and the database's opening, which every later read waits for. Both are kept for the page, so
 * start-up finds them answered, or on their way, instead of asking after the first render. This
 * module is the entry's first import and keeps its own imports few, so that it runs before the
 * bulk of the application.
 */
import { getDb } from "../core/db/database";
import { currentLabel } from "../host/windows";
import { chooseRoot } from "./rootChoice";

// Their failures are met again where they are waited for: each forgets a failed attempt.
if (chooseRoot(window.location.search) === "routed") {
  currentLabel().catch(() => undefined);
  getDb().catch(() => undefined);
}
