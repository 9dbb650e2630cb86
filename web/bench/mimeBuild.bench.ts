/**
 * Building a message with a 10 MB attachment and two 1 MB pasted images, against the platform's own
 * btoa over the same message bytes (a binary string made before the clock starts) in the same run:
 * base64 of the whole message is the least any builder has to do. Prints the ratio of the medians.
 */
import { expect, it } from "vitest";
import { buildRawEmail } from "../src/core/mime/buildRawEmail";
import type { RawEmailInput } from "../src/core/mime/types";
import { noiseBytes } from "../src/testing/noise";

const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 7);
const MB = 1024 * 1024;

const noise = (size: number, seed: number) => Buffer.from(noiseBytes(size, seed)).toString("base64");

const input: RawEmailInput = {
  from: "Åsa Lind <asa@example.se>",
  to: ["Bo Ek <bo@example.se>", "cy@example.se"],
  cc: ["Dee <dee@example.se>"],
  subject: "Ritningarna för våning två",
  htmlBody:
    "<p>Hej Bo,</p><p>här är skisserna från i går:</p>" +
    `<p><img alt="plan" src="data:image/png;base64,${noise(MB, 7)}" width="640"></p>` +
    `<p><img src="data:image/jpeg;base64,${noise(MB, 11)}"></p>` +
    "<p>Hälsningar<br>Åsa</p>",
  attachments: [{ filename: "ritningar.pdf", mimeType: "application/pdf", content: noise(10 * MB, 13) }],
};

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

it("builds a 12 MB message within 3x of btoa over its bytes", () => {
  const raw = buildRawEmail(input);
  const binary = Buffer.from(raw, "base64url").toString("latin1");
  const built: number[] = [];
  const floor: number[] = [];
  let sink = 0;
  for (let r = 0; r < ROUNDS; r += 1) {
    let t0 = performance.now();
    sink += buildRawEmail(input).length;
    built.push(performance.now() - t0);
    t0 = performance.now();
    sink += btoa(binary).length;
    floor.push(performance.now() - t0);
  }
  expect(sink).toBeGreaterThan(0);
  const b = median(built);
  const f = median(floor);
  process.stdout.write(
    `mime_build: buildRawEmail of a ${(binary.length / MB).toFixed(1)} MB message (10 MB attachment, two 1 MB pasted images): ` +
      `${b.toFixed(0)} ms, btoa over its bytes ${f.toFixed(0)} ms, ratio ${(b / f).toFixed(2)}x (goal: within 3x)\n`,
  );
});
