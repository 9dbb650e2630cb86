/**
 * Not a benchmark of its own: writes the 100,000-message store that bench/startup_services.sh
 * starts the whole program on, to the file named by DARIV_BENCH_STORE_OUT.
 */
import fs from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { corpus, MESSAGES } from "./searchCorpus";

it("writes the generated store", async () => {
  const out = process.env.DARIV_BENCH_STORE_OUT;
  expect(out, "set DARIV_BENCH_STORE_OUT to the database file to write").toBeTruthy();
  const store = await corpus();
  try {
    fs.copyFileSync(store.file, out as string);
  } finally {
    fs.rmSync(path.dirname(store.dir), { recursive: true, force: true });
  }
  process.stdout.write(`startup_services: store of ${MESSAGES} messages written\n`);
}, 600_000);
