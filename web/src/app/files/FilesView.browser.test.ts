// @vitest-environment node
/**
 * The Files view in Chromium over `dariv-hostd`'s database: the sidebar with one and two
 * accounts, the grid's columns, the keyboard zones and Escape's order, the search key, the error
 * state and its retry, the preview of an image and a PDF, the context menu, a file dragged into an
 * open compose window, and screenshots of the grid, the list and the details pane in both palettes
 * (in the system's temporary folder).
 */
import fs from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { resetDbForTests } from "../../core/db/database";
import { imapInitialSync } from "../../sync/imap/imapSync";
import { mailWithAttachments } from "../../testing/attachmentMail";
import { imapPeersUnavailable, peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { setBridgeForTests } from "../../host";
import { useBrowserPage } from "../../testing/browserPage";
import { migratedDataDir } from "../../testing/dbPeers";
import { bmp, pdf, seedFileAccounts, seedFiles, type SeedFile } from "../../testing/fileSeed";
import { HostdBridge, hostdMissing, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import type { FilesMountOptions } from "./FilesView.browserPage";

const hostd = hostdPath();
const missing = !hasChromium ? "chromium" : hostdMissing();
if (missing && process.env.CI === "true") throw new Error(`the Files view's browser cases need ${missing}`);

const imapMissing = imapPeersUnavailable();

/** A mail with one picture of 60 kB attached. */
const sketchMail = () =>
  mailWithAttachments("Skiss", [
    { name: "Skiss.png", type: "image/png", bytes: Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(60_000, 5)]) },
  ]);

const SHOTS = path.join(tmpdir(), "dariv-files-view");
const DAY = 86_400_000;
const A = { id: "acc-a", email: "me@a.se", displayName: "Me A" };
const B = { id: "acc-b", email: "me@b.se", displayName: "Me B" };

function files(now: number): SeedFile[] {
  const list: SeedFile[] = [
    { id: "photo", filename: "Foto.bmp", mime: "image/bmp", date: now - 1000, localPath: "files/photo.bmp", account: A.id },
    { id: "plan", filename: "Ritning.pdf", date: now - 2000, localPath: "files/plan.pdf", account: A.id, from: "arkitekt@bygg.se", name: "Arkitekt Ark" },
    { id: "plan-old", filename: "ritning.PDF", date: now - 3 * DAY, account: A.id, from: "arkitekt@bygg.se", name: "Arkitekt Ark" },
    { id: "sent-b", filename: "Offert.docx", mime: null, date: now - DAY, account: A.id, from: "ME@b.se", name: "Me B" },
    { id: "budget", filename: "Budget.xlsx", mime: null, date: now - 40 * DAY, account: B.id },
  ];
  for (let i = 0; i < 20; i += 1) list.push({ id: `old${i}`, filename: `Rapport ${i}.pdf`, date: now - (60 + i) * DAY, account: i % 2 ? A.id : B.id });
  return list;
}

describe.skipIf(!!missing)("the Files view in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./FilesView.browserPage.tsx", import.meta.url),
    bundle: "filesViewPageBundle",
    ready: "filesPage",
    viewport: { width: 1400, height: 800 },
  });
  let host: HostdBridge;
  let dataDir = "";
  let worker = "";

  beforeAll(async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    dataDir = await migratedDataDir();
    fs.mkdirSync(path.join(dataDir, "files"));
    fs.writeFileSync(path.join(dataDir, "files", "photo.bmp"), bmp(300, 200));
    fs.writeFileSync(path.join(dataDir, "files", "plan.pdf"), pdf(600, 400));
    host = new HostdBridge(hostd!, dataDir);
    setBridgeForTests(host);
    resetDbForTests();
    await seedFileAccounts([A, B]);
    await seedFiles(files(Date.now()));
    worker = (await bundlePage(new URL("./pdfWorker.ts", import.meta.url), "pdfWorkerBundle")).code;
    await page().exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
  }, 120_000);
  afterAll(async () => {
    await host?.close();
  });

  const mount = async (o: FilesMountOptions) => {
    await page().evaluate((code) => window.filesPage.useWorker(code), worker);
    await page().evaluate((options) => window.filesPage.mount(options), o);
    await page().locator(".v2-files-tile, .v2-files-row, .v2-files-state").first().waitFor();
  };
  const entries = () => page().$$eval(".v2-files-side-item", (items) => items.map((i) => i.getAttribute("data-entry")));
  const tile = (name: string) => page().locator(".v2-files-tile", { hasText: name });
  const selected = () => page().$$eval("[aria-selected=true]", (items) => items.map((i) => i.getAttribute("data-key")));
  const paneTitle = () => page().locator(".v2-files-details-title span").textContent();
  const reported = () => page().evaluate(() => window.filesPage.reported.slice());
  const shoot = (name: string) => page().screenshot({ path: path.join(SHOTS, `${name}.png`) });

  it("ends the sidebar at the tasks with one account and adds the accounts with two", async () => {
    await mount({ accounts: [A] });
    const one = await entries();
    expect(one.at(-1)).toBe("dir:tasks");
    expect(one).toHaveLength(10);
    await mount({ accounts: [A, B] });
    expect((await entries()).slice(10)).toEqual(["acc:", "acc:acc-a", "acc:acc-b"]);
  });

  it("counts a file sent from the other account's address as sent, and shows nothing for tasks of one account", async () => {
    await mount({ accounts: [A, B] });
    await page().click('[data-entry="dir:out"]');
    await expect.poll(() => page().$$eval(".v2-files-tile", (t) => t.map((e) => e.getAttribute("data-key")))).toEqual(["offert.docx"]);
    await page().click('[data-entry="dir:tasks"]');
    await page().click('[data-entry="acc:acc-a"]');
    await expect.poll(() => page().locator(".v2-files-state").textContent()).toBe("No files match the filter.");
  });

  it.each([
    [1000, 4],
    [220, 2],
  ])("lays out a %i px wide area in %i columns", async (width, columns) => {
    await mount({ accounts: [A] });
    const sidebar = await page().$eval(".v2-files-sidebar", (e) => e.getBoundingClientRect().width);
    await page().setViewportSize({ width: Math.round(width + sidebar), height: 800 });
    try {
      await expect.poll(() => page().$eval(".v2-files-scroll", (e) => e.clientWidth)).toBe(width);
      await expect
        .poll(() => page().$eval(".v2-files-grid-row", (e) => getComputedStyle(e).gridTemplateColumns.split(" ").length))
        .toBe(columns);
    } finally {
      await page().setViewportSize({ width: 1400, height: 800 });
    }
  });

  it("moves the selection and the open pane together, and steps back with Escape: menu, pane, view", async () => {
    await mount({ accounts: [A] });
    await tile("Foto.bmp").click();
    expect(await paneTitle()).toBe("Foto.bmp");
    await page().keyboard.press("ArrowRight");
    expect(await selected()).toEqual(["ritning.pdf"]);
    expect(await paneTitle()).toBe("Ritning.pdf");
    await page().keyboard.press("ArrowLeft");
    await page().keyboard.press("ArrowLeft");
    // From the first column to the sidebar, its cursor on the current category.
    await expect.poll(() => page().$$eval(".v2-files-side-item.is-cursor", (i) => i.map((e) => e.getAttribute("data-entry")))).toEqual(["cat:all"]);
    await page().keyboard.press("ArrowDown");
    await page().keyboard.press("Enter");
    await expect.poll(() => page().$$eval(".v2-files-tile", (t) => t.length)).toBe(22);
    await page().keyboard.press("ArrowRight");
    await page().keyboard.press("ArrowDown");
    expect((await selected()).length).toBe(1);
    expect(await paneTitle()).toBe((await page().locator(".v2-files-tile.is-selected .v2-files-tile-name").textContent()) ?? "");
    // k and j step up and down a row, as in the mail list.
    await page().keyboard.press("k");
    expect(await selected()).toEqual(["ritning.pdf"]);
    expect(await paneTitle()).toBe("Ritning.pdf");
    await page().keyboard.press("j");
    expect(await selected()).not.toEqual(["ritning.pdf"]);

    await tile("Ritning.pdf").click({ button: "right" });
    expect(await selected()).toEqual(["ritning.pdf"]);
    await expect.poll(() => page().locator(".v2-files-menu .v2-menu-item").allTextContents()).toEqual(["Open", "Save as…", "Show the email", "Show versions"]);
    await page().keyboard.press("Escape");
    expect(await page().locator(".v2-files-menu").count()).toBe(0);
    expect(await page().locator(".v2-files-details").count()).toBe(1);
    await page().keyboard.press("Escape");
    expect(await page().locator(".v2-files-details").count()).toBe(0);
    expect(await reported()).toEqual([]);
    await page().keyboard.press("Escape");
    expect(await reported()).toEqual(["close"]);
  });

  it("jumps into the search field on s and types an s there", async () => {
    await mount({ accounts: [A] });
    const field = page().getByRole("textbox", { name: "Search file name or sender…" });
    await page().keyboard.press("s");
    await expect.poll(() => field.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await field.inputValue()).toBe("");
    await page().keyboard.type("ritning");
    expect(await field.inputValue()).toBe("ritning");
    await expect.poll(() => page().$$eval(".v2-files-tile", (t) => t.map((e) => e.getAttribute("data-key")))).toEqual(["ritning.pdf"]);
    expect(await page().locator(".v2-files-count").textContent()).toBe("1");
  });

  it("shows the versions and the previews, follows the sender and the mail, and saves nothing when cancelled", async () => {
    await mount({ accounts: [A] });
    await tile("Ritning.pdf").locator(".v2-files-versions").click();
    expect(await page().locator(".v2-files-tile .v2-files-versions").first().getAttribute("title")).toBe("2 versions");
    await expect.poll(() => page().locator(".v2-files-versions-list h3").textContent()).toBe("2 versions · latest first");
    await page().locator(".v2-files-preview img").waitFor({ timeout: 20_000 });
    const pdfSize = await page().$eval(".v2-files-preview img", (i) => [(i as HTMLImageElement).naturalWidth, (i as HTMLImageElement).naturalHeight]);
    expect(pdfSize).toEqual([720, 480]);
    await shoot("details-light");
    await page().evaluate(() => window.filesPage.dark(true));
    await shoot("details-dark");
    await page().evaluate(() => window.filesPage.dark(false));

    await page().locator(".v2-files-details-actions button", { hasText: "Show the email" }).click();
    expect(await reported()).toEqual(["thread acc-a t-m-plan"]);
    await page().locator(".v2-files-facts .v2-files-link").click();
    await expect.poll(() => page().locator(".v2-files-sender-chip").textContent()).toBe("Arkitekt Ark");
    expect(await page().$$eval(".v2-files-tile", (t) => t.map((e) => e.getAttribute("data-key")))).toEqual(["ritning.pdf"]);

    await page().getByRole("button", { name: "Clear sender filter" }).click();
    await tile("Foto.bmp").click();
    await page().locator(".v2-files-preview img").waitFor({ timeout: 20_000 });
    // The preview left its thumbnail for the grid.
    await expect.poll(() => tile("Foto.bmp").locator(".v2-files-thumb img").count(), { timeout: 10_000 }).toBe(1);
  });

  it("shows the list mode and draws both palettes", async () => {
    await mount({ accounts: [A, B] });
    await tile("Foto.bmp").waitFor();
    await shoot("grid-light");
    await page().evaluate(() => window.filesPage.dark(true));
    await shoot("grid-dark");
    await page().getByRole("button", { name: "List" }).click();
    await expect.poll(() => page().locator(".v2-files-row").count()).toBeGreaterThan(5);
    await shoot("list-dark");
    await page().evaluate(() => window.filesPage.dark(false));
    await shoot("list-light");
    expect(await page().locator(".v2-files-row-date").first().textContent()).not.toBe("");
    await page().getByRole("button", { name: "Grid" }).click();
    await expect.poll(() => page().locator(".v2-files-tile").count()).toBeGreaterThan(5);
    for (const name of ["grid-light", "grid-dark", "list-light", "list-dark", "details-light", "details-dark"]) {
      expect(fs.statSync(path.join(SHOTS, `${name}.png`)).size).toBeGreaterThan(10_000);
    }
  });

  it("draws every row at the height the virtual list estimates, and the kinds' icons and boxes in both palettes", async () => {
    await mount({ accounts: [A, B] });
    await tile("Offert.docx").waitFor();
    // A row taller or shorter than its estimate is measured again mid-scroll, and the list moves the scroll position to make up for it.
    const heights = () =>
      page().$$eval(".v2-files-scroll [data-index]", (rows) =>
        rows.map((r) => [r.firstElementChild!.className.replace(/^v2-files-(bucket|grid-row|row).*$/, "$1"), (r as HTMLElement).offsetHeight] as const),
      );
    const expected = { bucket: 40, "grid-row": 168, row: 48 } as Record<string, number>;
    const gridRows = await heights();
    expect(gridRows.map(([kind]) => kind)).toContain("grid-row");
    for (const [kind, px] of gridRows) expect([kind, px]).toEqual([kind, expected[kind]]);
    // Drawn as bitmap masks once the view has drawn them; the vector form serves until then.
    const mask = (name: string) => tile(name).locator(".v2-files-glyph").evaluate((e) => getComputedStyle(e).webkitMaskImage);
    await expect.poll(() => mask("Offert.docx")).toMatch(/^url\("data:image\/png;base64,/);
    const box = () =>
      tile("Offert.docx")
        .locator(".v2-files-thumb")
        .evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e.querySelector(".v2-files-glyph")!).backgroundColor]);
    expect(await box()).toEqual(["rgb(244, 227, 212)", "rgb(122, 74, 46)"]);
    await page().evaluate(() => window.filesPage.dark(true));
    try {
      expect(await box()).toEqual(["rgb(51, 39, 30)", "rgb(226, 181, 144)"]);
      await page().getByRole("button", { name: "List" }).click();
      await expect.poll(() => page().locator(".v2-files-row").count()).toBeGreaterThan(5);
      const listRows = await heights();
      for (const [kind, px] of listRows) expect([kind, px]).toEqual([kind, expected[kind]]);
    } finally {
      await page().evaluate(() => window.filesPage.dark(false));
      await page().getByRole("button", { name: "Grid" }).click();
    }
  });

  it("shows a failed load with a retry that works", async () => {
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.exec("ALTER TABLE attachments RENAME TO attachments_away");
    try {
      await mount({ accounts: [A] });
      await expect.poll(() => page().locator(".v2-files-state").textContent()).toContain("The files could not be loaded.");
    } finally {
      db.exec("ALTER TABLE attachments_away RENAME TO attachments");
      db.close();
    }
    await page().getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => page().locator(".v2-files-tile").count()).toBeGreaterThan(0);
  });

  describe.skipIf(!!imapMissing)("with an IMAP account on Dovecot", () => {
    let dovecot: DovecotPeer | undefined;
    const DRAG = { id: "acc-drag", email: "dariv@example.test", displayName: "Dariv" };
    beforeAll(async () => {
      dovecot = await startDovecotPeer([], { folders: [{ name: "INBOX", messages: [{ text: sketchMail() }] }] });
      // Each case ends with no bridge in this process; the sync runs here, on the page's host.
      setBridgeForTests(host);
      resetDbForTests();
      await batchExecute([peerAccountStatement(DRAG.id, DRAG.email, dovecot, dovecot.plain)]);
      await imapInitialSync(DRAG.id, 3650);
      // The sync sealed the password with this process's key; the page, without an origin of its
      // own, has no WebCrypto to open it, and reads a plain one as it is.
      await batchExecute([{ sql: "UPDATE accounts SET imap_password = $1 WHERE id = $2", params: [dovecot.password, DRAG.id] }]);
    }, 120_000);
    afterAll(async () => {
      await dovecot?.stop();
    });

    it("attaches a file dragged into an open compose window, its bytes from the server", async () => {
      await mount({ accounts: [DRAG], compose: true });
      const composer = page().getByRole("dialog", { name: "Compose new email" });
      await composer.waitFor();
      await page().click('[data-entry="cat:image"]');
      await tile("Skiss.png").dragTo(composer);
      await expect.poll(() => composer.locator(".v2-attach-chip-name").allTextContents(), { timeout: 20_000 }).toEqual(["Skiss.png"]);
      expect(await page().evaluate(() => window.filesPage.toasts())).toEqual([]);
    });
  });
});
