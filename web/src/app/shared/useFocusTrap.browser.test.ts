// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Shown } from "./useFocusTrap.browserPage";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

describe.skipIf(!hasChromium)("focus trap in Chromium", { timeout: 90_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./useFocusTrap.browserPage.tsx", import.meta.url),
    bundle: "focusTrapPageBundle",
    ready: "focusTrapPage",
    viewport: { width: 800, height: 600 },
    html: () => "<!doctype html><html><body></body></html>",
  });

  const show = (patch: Partial<Shown>) => page().evaluate((p) => window.focusTrapPage.show(p), patch);
  const focused = () => page().evaluate(() => document.activeElement?.id ?? "");
  const focusSettles = (id: string) => page().waitForFunction((want) => document.activeElement?.id === want, id);
  /** Every element's `tabindex` attribute by id (null: none). */
  const tabindexes = () =>
    page().evaluate(() =>
      Object.fromEntries(Array.from(document.querySelectorAll("[id]"), (el) => [el.id, el.getAttribute("tabindex")])),
    );
  /** The `tabindex` of the page behind the overlays. */
  const behind = async () => {
    const all = await tabindexes();
    return ["link", "zero", "plain", "three", "minus", "off", "editable"].map((id) => all[id]);
  };
  const BEFORE = [null, "0", null, "3", "-1", null, null];
  const TRAPPED = ["-1", "-1", "-1", "-1", "-1", null, "-1"];

  it("focuses the first text field, wraps Tab and Shift+Tab, and pulls a click behind back to the start", async () => {
    await show({ a: true });
    await focusSettles("a-input");

    const steps: string[] = [];
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
      await page().keyboard.press(key);
      steps.push(await focused());
    }
    // The undisplayed and the aria-hidden button after "ok" never take the focus.
    expect(steps).toEqual(["a-ok", "a-close", "a-input", "a-close", "a-ok"]);

    await page().click("#link");
    await focusSettles("a-close");
    await page().keyboard.press("Shift+Tab");
    expect(await focused()).toBe("a-ok");
  });

  it("takes the page behind out of the Tab order while open, and gives every tabindex back exactly", async () => {
    expect(await behind()).toEqual(BEFORE);
    await show({ a: true });
    expect(await behind()).toEqual(TRAPPED);
    await show({ a: false });
    expect(await behind()).toEqual(BEFORE);
    await page().keyboard.press("Tab");
    expect(await focused()).toBe("three");
  });

  it("leaves the focus where it was when the overlay has nothing to focus", async () => {
    await page().focus("#zero");
    await show({ empty: true });
    await page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(await focused()).toBe("zero");
    await page().click("#plain");
    expect(await focused()).toBe("plain");
  });

  it("with two overlays only the newer holds, and each gives back its own on closing, newest first", async () => {
    await show({ a: true });
    await focusSettles("a-input");
    await show({ b: true });
    await focusSettles("b-input");
    const inA = async () => {
      const all = await tabindexes();
      return ["a-close", "a-input", "a-ok"].map((id) => all[id]);
    };
    expect(await inA()).toEqual(["-1", "-1", "-1"]);

    await page().keyboard.press("Shift+Tab");
    expect(await focused()).toBe("b-ok");
    await page().keyboard.press("Tab");
    expect(await focused()).toBe("b-input");
    // A click into the older overlay is an escape from the newer one, even on a button the older
    // one gained meanwhile (and so still tabbable) that would make it pull the focus its own way.
    await show({ aExtra: true });
    await page().click("#a-ok");
    await focusSettles("b-input");
    await page().click("#a-extra");
    await page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(await focused()).toBe("b-input");

    await show({ b: false });
    expect(await inA()).toEqual([null, null, null]);
    expect(await behind()).toEqual(TRAPPED);
    await page().click("#link");
    await focusSettles("a-close");

    await show({ a: false });
    expect(await behind()).toEqual(BEFORE);
  });

  it("closing the older overlay first keeps the newer one in force until it closes too", async () => {
    await show({ a: true });
    await focusSettles("a-input");
    await show({ b: true });
    await focusSettles("b-input");
    await show({ a: false });
    expect(await behind()).toEqual(TRAPPED);
    await page().click("#zero");
    await focusSettles("b-input");
    await page().keyboard.press("Tab");
    await page().keyboard.press("Tab");
    expect(await focused()).toBe("b-input");

    await show({ b: false });
    expect(await behind()).toEqual(BEFORE);
  });
});
