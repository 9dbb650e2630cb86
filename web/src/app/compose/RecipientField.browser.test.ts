// @vitest-environment node
/**
 * The recipient field in Chromium, its suggestions read from an address book on the real host:
 * where the focus really goes on a click in the list, on Tab and on leaving the field, and how the
 * chips and the open list paint, light and dark.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

const hostd = hostdPath();
const SHOTS = path.join(os.tmpdir(), "dariv-recipient-field");

describe.skipIf(!hasChromium || !hostd)("recipient field in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./RecipientField.browserPage.tsx", import.meta.url),
    bundle: "recipientFieldPageBundle",
    ready: "recipientPage",
    viewport: { width: 720, height: 460 },
  });
  let host: HostdBridge;

  beforeAll(async () => {
    const dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    const add = db.prepare("INSERT INTO contacts (id, email, display_name, frequency) VALUES (?, ?, ?, ?)");
    add.run("c1", "anna.berg@x.se", "Anna Berg", 12);
    add.run("c2", "annika@y.se", "Annika Lind", 3);
    add.run("c3", "j@x.se", "Doe, John", 40);
    db.close();
    host = new HostdBridge(hostd!, dataDir);
    await page().exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    fs.mkdirSync(SHOTS, { recursive: true });
  });
  afterAll(async () => {
    await host?.close();
  });

  const chips = () => page().evaluate(() => window.recipientPage.chips.map((c) => `${c.name} <${c.email}>`));
  const inputFocused = () => page().evaluate(() => document.activeElement?.classList.contains("v2-recip-input") ?? false);

  it("adds a clicked suggestion while the input keeps the focus, and never lists a chosen one", async () => {
    const p = page();
    await p.click(".v2-recip-input");
    await p.keyboard.type("ann");
    await p.waitForSelector(".v2-recip-suggest-item");
    expect(await p.$$eval(".v2-recip-suggest-name", (els) => els.map((e) => e.textContent))).toEqual(["Anna Berg", "Annika Lind"]);
    await p.click(".v2-recip-suggest-item >> nth=1");
    expect(await chips()).toEqual(["Doe, John <j@x.se>", "Annika Lind <annika@y.se>"]);
    expect(await inputFocused()).toBe(true);

    await p.keyboard.type("x.se");
    await p.waitForSelector(".v2-recip-suggest-item");
    // John is chosen already: only Anna is offered for "x.se".
    expect(await p.$$eval(".v2-recip-suggest-name", (els) => els.map((e) => e.textContent))).toEqual(["Anna Berg"]);
  });

  it("keeps Tab in the field when it commits, and commits what is left when the field is left", async () => {
    const p = page();
    await p.click(".v2-recip-input");
    await p.keyboard.type("eva@z.se");
    await p.keyboard.press("Tab");
    expect(await inputFocused()).toBe(true);
    await p.keyboard.type("Bo <bo@q.se>");
    await p.click("#elsewhere");
    await p.waitForFunction(() => window.recipientPage.chips.length === 3);
    expect(await chips()).toEqual(["Doe, John <j@x.se>", "eva <eva@z.se>", "Bo <bo@q.se>"]);
    expect(await p.inputValue(".v2-recip-input")).toBe("");
  });

  it("paints the chips and the open list, light and dark", async () => {
    const p = page();
    const shots: Buffer[] = [];
    for (const dark of [false, true]) {
      await p.evaluate((d) => window.recipientPage.setDark(d), dark);
      await p.click(".v2-recip-input");
      await p.keyboard.press("Control+A");
      await p.keyboard.type("ann");
      await p.waitForSelector(".v2-recip-suggest-item.is-active");
      const list = p.locator(".v2-recip-suggest");
      const box = (await list.boundingBox())!;
      const row = (await p.locator(".v2-recip-row").boundingBox())!;
      // Below the row and inside the window.
      expect(box.y).toBeGreaterThanOrEqual(row.y + row.height - 1);
      expect(box.y + box.height).toBeLessThanOrEqual(460);
      const look = await p.evaluate(() => {
        const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
        return {
          page: style("[data-ui=v2]").backgroundColor,
          list: style(".v2-recip-suggest").backgroundColor,
          name: style(".v2-recip-suggest-name").color,
          active: style(".v2-recip-suggest-item.is-active").backgroundColor,
          chip: style(".v2-recip-chip").backgroundColor,
          avatar: style(".v2-recip-chip .v2-avatar-xs").width,
        };
      });
      expect(new Set([look.page, look.list, look.name]).size).toBe(3);
      expect(look.active).not.toBe(look.list);
      expect(look.chip).not.toBe("rgba(0, 0, 0, 0)");
      expect(look.avatar).toBe("18px");
      const shot = await p.screenshot();
      fs.writeFileSync(path.join(SHOTS, `field-${dark ? "dark" : "light"}.png`), shot);
      shots.push(shot);
      await p.keyboard.press("Escape");
    }
    expect(shots[0]!.equals(shots[1]!)).toBe(false);
  });
});
