/**
 * The body pipeline of a message card in headless Chromium (Debian's, through playwright-core):
 * safety tip, style scoping and quote removal, the sanitiser, the remote-content gate, inline
 * images, dark-theme colours, one serialisation — per message, for generated newsletters of
 * 10 KB, 200 KB and 2 MB, in the light and the dark theme,
 *
 * against `DOMParser` parsing the same HTML alone in the same page: the floor, since the pipeline
 * cannot show a body without parsing it at least once.
 *
 * Prints the medians and the ratio of ours to the floor's, and for reading it, the sanitiser's
 * own share: DOMPurify parsing, cleaning and serialising the same HTML.
 */
import { chromium, type Browser } from "playwright-core";
import { expect, it } from "vitest";
import { bundlePage, chromiumPath } from "../src/testing/pageBundle";
import { seededRandom } from "../src/testing/seededRandom";

const SIZES: Array<[label: string, bytes: number, runs: number]> = [
  ["10 KB", 10 * 1024, Number(process.env.DARIV_BENCH_CARD_RUNS_SMALL ?? 40)],
  ["200 KB", 200 * 1024, Number(process.env.DARIV_BENCH_CARD_RUNS_MEDIUM ?? 40)],
  ["2 MB", 2 * 1024 * 1024, Number(process.env.DARIV_BENCH_CARD_RUNS_LARGE ?? 10)],
];

const median = (xs: readonly number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] as number;
};

/**
 * A newsletter as mailing tools write them: a head style sheet with media queries and a web
 * font, nested layout tables with inline colours, remote images and tracking links, inline
 * `cid:` logos, and a footer.
 */
function newsletter(bytes: number): string {
  const random = seededRandom(115);
  const word = () => ["market", "update", "team", "launch", "weekly", "offer", "design", "garden", "travel", "recipe"][Math.floor(random() * 10)];
  const sentence = (n: number) => Array.from({ length: n }, word).join(" ");
  const colours = ["#000000", "#333333", "#ffffff", "#f4f4f4", "#1a73e8", "navy", "rgb(20, 20, 20)", "#e8f0fe"];
  const colour = () => colours[Math.floor(random() * colours.length)];
  const head = `<html><head><meta charset="utf-8"><style>
    @import url(https://fonts.example/css?family=Inter);
    @font-face{font-family:Brand;src:url(https://cdn.example/brand.woff2) format("woff2")}
    body{margin:0;padding:0;background:#f4f4f4;font-family:Brand,Arial,sans-serif}
    table{border-collapse:collapse} td{padding:0} img{border:0;display:block}
    .wrapper{width:600px;margin:0 auto;background:#ffffff} .hero h1{font-size:28px;color:#111111}
    a.button{background:#1a73e8;color:#ffffff;padding:12px 20px;border-radius:4px}
    @media only screen and (max-width:600px){.wrapper{width:100% !important} .col{display:block !important;width:100% !important}}
  </style></head><body><table class="wrapper" width="600" bgcolor="#ffffff" align="center"><tbody>
  <tr><td><img src="cid:logo@news" width="200" alt="Logo"></td></tr>`;
  const tail = `<tr><td style="color:#999999;font-size:12px;padding:20px">You receive this because you subscribed.
    <a href="https://news.example/unsubscribe?u=1">Unsubscribe</a></td></tr></tbody></table></body></html>`;
  let body = "";
  let n = 0;
  while (head.length + body.length + tail.length < bytes) {
    n += 1;
    body += `<tr><td class="col" style="padding:16px;background-color:${colour()};color:${colour()}">
      <table width="100%"><tbody><tr>
      <td width="180"><a href="https://click.news.example/t/${n}?r=${Math.floor(random() * 1e9)}"><img src="https://img.news.example/${n}.jpg" width="180" height="120" alt="${sentence(3)}"></a></td>
      <td style="padding-left:12px"><h2 style="font-size:18px;color:${colour()};margin:0 0 8px">${sentence(5)}</h2>
      <p style="font-size:14px;line-height:20px;color:${colour()}">${sentence(40)}</p>
      <font color="${colour()}">${sentence(8)}</font>
      <p><a class="button" href="https://click.news.example/b/${n}" style="background:${colour()};color:${colour()}">${sentence(2)}</a></p>
      </td></tr></tbody></table></td></tr>`;
  }
  return head + body + tail;
}

it("card body pipeline against DOMParser", async () => {
  let browser: Browser | undefined;
  try {
    const [built, launched] = await Promise.all([
      bundlePage(new URL("./cardBody.page.ts", import.meta.url), "cardBodyBenchBundle"),
      chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] }),
    ]);
    browser = launched;
    const page = await browser.newPage();
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    // Nothing of a mail may load, here as in the window: every request is refused and counted.
    let requests = 0;
    await page.route("**/*", (route) => {
      requests += 1;
      return route.abort();
    });
    await page.setContent("<!doctype html><html><head></head><body></body></html>");
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.cardBodyBench !== undefined);
    const images: Array<[string, string]> = [["logo@news", "blob:dariv://localhost/00000000-0000-0000-0000-000000000001"]];

    for (const [label, bytes, runs] of SIZES) {
      const html = newsletter(bytes);
      for (const dark of [false, true]) {
        const check = await page.evaluate(([h, d]) => window.cardBodyBench.check(h, d), [html, dark] as const);
        expect(check.length).toBeGreaterThan(bytes / 2);
        expect(check.heldBack).toBeGreaterThan(0);
        const batch = Math.max(1, Math.round((256 * 1024) / bytes));
        const time = (which: "ours" | "floor" | "sanitiser", n: number) =>
          page.evaluate(([w, h, d, i, r, b]) => window.cardBodyBench.time(w, h, d, i, r, b), [which, html, dark, images, n, batch] as const);
        // Warm both, then alternate in rounds so that a change in the machine's load falls on both alike.
        await time("ours", Math.max(2, runs / 10));
        await time("floor", Math.max(2, runs / 10));
        const ours: number[] = [];
        const floor: number[] = [];
        const sanitiser: number[] = [];
        const rounds = 5;
        for (let r = 0; r < rounds; r += 1) {
          const per = Math.max(1, Math.round(runs / rounds));
          const order = r % 2 === 0 ? (["ours", "floor", "sanitiser"] as const) : (["sanitiser", "floor", "ours"] as const);
          for (const which of order) {
            const samples = await time(which, per);
            (which === "ours" ? ours : which === "floor" ? floor : sanitiser).push(...samples);
          }
        }
        const [o, f, z] = [median(ours), median(floor), median(sanitiser)];
        process.stdout.write(
          `card_body: ${label} newsletter (${(html.length / 1024).toFixed(0)} KiB), ${dark ? "dark" : "light"}: ` +
            `pipeline p50 ${o.toFixed(2)} ms, DOMParser alone p50 ${f.toFixed(2)} ms, ` +
            `ratio ${(o / f).toFixed(2)}x over ${ours.length * batch} messages (goal: within 4x); ` +
            `the sanitiser alone (DOMPurify, parse and serialisation) p50 ${z.toFixed(2)} ms, ${(z / f).toFixed(2)}x\n`,
        );
      }
    }
    expect(pageErrors).toEqual([]);
    expect(requests).toBe(0);
  } finally {
    await browser?.close();
  }
}, 1_500_000);
