// @vitest-environment node
/**
 * The CalDAV dialog and `LabeledInput` as the application's Chromium paints them: the label's
 * id rule, the error and focus borders, and the dialog's steps in light and dark (screenshots).
 */
import os from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

// Screenshots to look at, outside the work tree unless the run names a folder.
const SHOTS = process.env.DARIV_SHOTS ?? path.join(os.tmpdir(), "dariv-shots", "caldav");

describe.skipIf(!hasChromium)("CalDAV dialog in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./CalDavAccountDialog.browserPage.tsx", import.meta.url),
    bundle: "calDavPageBundle",
    ready: "calDavPage",
    viewport: { width: 900, height: 700 },
  });

  it("LabeledInput: the id from the label or as given, the danger border and line, the accent on focus", async () => {
    const p = page();
    await p.evaluate(() => window.calDavPage.inputs());
    const read = () =>
      p.evaluate(() =>
        [...document.querySelectorAll("input")].map((input) => {
          const label = input.id ? document.querySelector(`label[for="${input.id}"]`) : null;
          const error = input.nextElementSibling as HTMLElement | null;
          return {
            id: input.id,
            label: label?.textContent ?? null,
            wrapper: input.parentElement?.className ?? "",
            border: getComputedStyle(input).borderTopColor,
            width: input.getBoundingClientRect().width,
            height: Math.round(input.getBoundingClientRect().height),
            error: error ? { text: error.textContent, color: getComputedStyle(error).color } : null,
          };
        }),
      );
    const [plain, withError, bare] = await read();
    expect(plain).toMatchObject({ id: "display-name", label: "Display   Name", error: null, width: 288 });
    expect(withError).toMatchObject({
      id: "given-id",
      label: "Server URL",
      wrapper: "wrapper-class",
      border: "rgb(220, 38, 38)",
      error: { text: "Required", color: "rgb(220, 38, 38)" },
    });
    expect(bare).toMatchObject({ id: "", label: null });
    expect(plain?.border).not.toBe("rgb(220, 38, 38)");
    // "md" is a little taller than the default.
    expect(withError!.height).toBeGreaterThan(plain!.height);
    await p.focus("#display-name");
    const [focused] = await read();
    expect(focused?.border).not.toBe(plain?.border);
  });

  it.each([false, true])("steps through the dialog (dark %s)", async (dark) => {
    const p = page();
    const theme = dark ? "dark" : "light";
    await p.evaluate((d) => window.calDavPage.open(d), dark);
    const dialog = p.getByRole("dialog");
    await expect(dialog.getByRole("heading", { name: "Add CalDAV Calendar" }).isVisible()).resolves.toBe(true);
    await expect(dialog.getByRole("button", { name: "Next" }).isDisabled()).resolves.toBe(true);
    await p.screenshot({ path: path.join(SHOTS, `basic-${theme}.png`) });

    await dialog.getByLabel("Email").fill("someone@icloud.com");
    await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByText("Detected: iCloud").waitFor();
    await dialog.getByLabel("CalDAV Server URL").fill("http://calendar.example.org/");
    await dialog.getByLabel("App Password").fill("secret");
    await dialog.getByRole("button", { name: "Test & Connect" }).click();
    await dialog.getByRole("alert").waitFor();
    const colours = await p.evaluate(() => {
      const panel = document.querySelector<HTMLElement>("[role=dialog]")!;
      const inner = panel.querySelector<HTMLElement>(".glass-modal") ?? panel;
      return { panel: getComputedStyle(inner).backgroundColor, text: getComputedStyle(inner.querySelector("label")!).color };
    });
    expect(colours.panel).not.toBe(colours.text);
    await p.screenshot({ path: path.join(SHOTS, `server-warning-${theme}.png`) });
  });
});
