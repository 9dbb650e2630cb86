/**
 * Typing latency in the composers' rich-text editor in headless Chromium (Debian's, through
 * playwright-core): a key press to the first task after the next frame, for 300 keys typed at the
 * top of a 200 KB reply, with `onChange` wired as a composer wires it (its state set on every change),
 *
 * against a plain `contenteditable` holding the same HTML in the same page: the floor, since the
 * browser lays out and paints the same text for every key there too.
 *
 * Prints p50 and p95 of both and the ratio of ours to the floor's. Chromium runs without its frame
 * rate limit, so a frame is the frame's own work rather than a wait for the next vsync. That holds
 * only while every frame draws something: after a frame with nothing to draw Chromium waits out a
 * full interval (about 16.7 ms) before the next, so nothing here asks for frames between keys, and
 * each surface settles before its first key.
 */
import { chromium, type Browser, type Page } from "playwright-core";
import { expect, it } from "vitest";
import { bundlePage, chromiumPath } from "../src/testing/pageBundle";
import { seededRandom } from "../src/testing/seededRandom";
import { profileHotspots, quantile, type ScriptProfile } from "./figures";

const KEYS = Number(process.env.DARIV_BENCH_EDITOR_KEYS ?? 300);
const REPLY_BYTES = 200 * 1024;
const ROUNDS = 5;
// Several frame intervals: long enough for Chromium to stop waiting on frames that drew nothing.
const SETTLE_MS = 100;
// Set, the editor's keys of one more round are profiled and its busiest functions printed after
// the figures, for reading where a key's time goes.
const PROFILE = process.env.DARIV_BENCH_EDITOR_PROFILE === "1";

/** A long reply: the writer's lines over a quoted thread with emphasis, links and lists. */
function longReply(bytes: number): string {
  const random = seededRandom(125);
  const words = ["meeting", "budget", "thanks", "draft", "review", "tomorrow", "invoice", "project", "agenda", "notes", "schedule", "office"];
  const sentence = (n: number) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(" ");
  let html = "<p>Hi,</p><p>" + sentence(12) + "</p><blockquote>";
  let n = 0;
  while (html.length < bytes) {
    n += 1;
    html +=
      `<p>${sentence(20)} <strong>${sentence(3)}</strong> ${sentence(15)} <a href="https://example.com/d/${n}">${sentence(2)}</a>.</p>` +
      (n % 5 === 0 ? `<ul><li><p>${sentence(8)}</p></li><li><p>${sentence(6)}</p></li></ul>` : "") +
      (n % 7 === 0 ? `<p>${sentence(10)}<br><em>${sentence(4)}</em></p>` : "");
  }
  return html + "</blockquote>";
}

const typed = "the quick brown fox jumps over the lazy dog ";

async function typeKeys(page: Page, count: number, offset: number): Promise<number[]> {
  for (let i = 0; i < count; i += 1) {
    const key = typed[(offset + i) % typed.length] as string;
    await page.keyboard.press(key === " " ? "Space" : key);
    // One key at a time: the next is pressed once this one's frame is out. Waited for without
    // asking for frames (see `latenciesTaken`): a wait polled per frame left some sessions' keys
    // pressed just after a frame with nothing to draw, each then timed with a whole frame interval.
    await page.evaluate((want) => window.editorPage.latenciesTaken(want), i + 1);
  }
  return page.evaluate(() => window.editorPage.takeKeyLatencies());
}

type Surface = "editor" | "plain" | "bare";

async function mountAtTop(page: Page, surface: Surface, html: string): Promise<void> {
  await page.evaluate(
    ([s, h]) => {
      window.editorPage.mount(s === "plain" ? { plain: true, defaultValue: h } : s === "bare" ? { bare: true, defaultValue: h } : { composerState: true, defaultValue: h });
      window.editorPage.caretToStart();
    },
    [surface, html] as const,
  );
  await page.evaluate(() => window.editorPage.frames(2));
  await page.evaluate(() => window.editorPage.takeKeyLatencies());
  // The frames just asked for drew nothing new; the first key waits until they are well past.
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
}

it("typing in the rich-text editor against a plain contenteditable", async () => {
  let browser: Browser | undefined;
  try {
    const [built, launched] = await Promise.all([
      bundlePage(new URL("../src/app/compose/editor/RichTextEditor.browserPage.tsx", import.meta.url), "editorPageBundle"),
      chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu-vsync", "--disable-frame-rate-limit"] }),
    ]);
    browser = launched;
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(60_000);
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.editorPage !== undefined);

    // The floor holds the HTML exactly as the editor writes it, so both lay out the same document.
    await page.evaluate((h) => window.editorPage.mount({ defaultValue: h }), longReply(REPLY_BYTES));
    const html = await page.evaluate(() => window.editorPage.handle().getHTML());
    expect(html.length).toBeGreaterThan(REPLY_BYTES * 0.9);

    // Warm both, then alternate in rounds so that a change in the machine's load falls on both alike.
    const surfaces: Surface[] = ["editor", "plain", "bare"];
    for (const surface of surfaces) {
      await mountAtTop(page, surface, html);
      await typeKeys(page, 20, 0);
    }
    const samples: Record<Surface, number[]> = { editor: [], plain: [], bare: [] };
    const per = Math.ceil(KEYS / ROUNDS);
    for (let r = 0; r < ROUNDS; r += 1) {
      for (const surface of r % 2 === 0 ? surfaces : [...surfaces].reverse()) {
        await mountAtTop(page, surface, html);
        samples[surface].push(...(await typeKeys(page, per, r * per)));
        if (surface === "editor") {
          const text = await page.evaluate(() => window.editorPage.handle().getText());
          const keys = Array.from({ length: per }, (_, i) => typed[(r * per + i) % typed.length]).join("");
          expect(text.startsWith(keys)).toBe(true);
        }
      }
    }
    let hotspots: string[] = [];
    if (PROFILE) {
      const cdp = await page.context().newCDPSession(page);
      await mountAtTop(page, "editor", html);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
      await cdp.send("Profiler.start");
      await typeKeys(page, per, 0);
      const { profile } = (await cdp.send("Profiler.stop")) as unknown as { profile: ScriptProfile };
      hotspots = profileHotspots(profile, 30);
    }
    expect(pageErrors).toEqual([]);
    const { editor: ours, plain: floor, bare } = samples;
    const [o50, o95, f50, f95, b50] = [quantile(ours, 0.5), quantile(ours, 0.95), quantile(floor, 0.5), quantile(floor, 0.95), quantile(bare, 0.5)];
    process.stdout.write(
      `editor_typing: ${ours.length} keys at the top of a ${(html.length / 1024).toFixed(0)} KiB reply, onChange wired: ` +
        `editor p50 ${o50.toFixed(2)} ms p95 ${o95.toFixed(2)} ms, plain contenteditable p50 ${f50.toFixed(2)} ms p95 ${f95.toFixed(2)} ms, ` +
        `ratio p50 ${(o50 / f50).toFixed(2)}x p95 ${(o95 / f95).toFixed(2)}x (goal: within 1.5x); ` +
        `the editor without onChange p50 ${b50.toFixed(2)} ms, ${(b50 / f50).toFixed(2)}x\n`,
    );
    for (const line of hotspots) process.stdout.write(`editor_typing: profile ${line}\n`);
  } finally {
    await browser?.close();
  }
});
