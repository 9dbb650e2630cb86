import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setSetting } from "../../core/settings/settings";
import { activateCatalogue } from "../../locales";
import { useSqliteHost } from "../../testing/harness";
import { listThread } from "../../testing/threadRecords";
import type { V2Message } from "../reading/useThreadMessages";
import { formatFullDate } from "../shared/helpers";
import { zenMessage } from "../../testing/zenFixtures";
import { ZenMode } from "./ZenMode";

// The remote-content gate reads its setting and allow-list from the database.
useSqliteHost({ migrated: true });

beforeEach(() => {
  activateCatalogue("en");
});

function renderZen(messages: V2Message[]) {
  const onClose = vi.fn();
  const view = render(
    <div>
      <input aria-label="search" />
      <ZenMode thread={listThread("t1", { subjectNormalized: "Plans for Friday" })} messages={messages} onClose={onClose} />
    </div>,
  );
  return { onClose, ...view };
}

const bodies = (container: HTMLElement) => Array.from(container.querySelectorAll<HTMLElement>(".v2-zen .v2-mail-body"));

const TRACKER = "https://tracker.example/open.png";

describe("ZenMode", () => {
  it("shows the subject, then each message in the given order with its sender and full date", async () => {
    const newest = Date.UTC(2026, 2, 6, 8, 5);
    const older = Date.UTC(2026, 2, 4, 17, 45);
    const { container, onClose } = renderZen([
      zenMessage("m2", { date: newest, from: { name: null, email: "bo@example.test" } }),
      zenMessage("m1", { date: older }),
      zenMessage("m0", { date: older, from: { name: "  ", email: "cy@example.test" } }),
    ]);
    const dialog = screen.getByRole("dialog", { name: "Zen mode" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("heading").textContent).toBe("Plans for Friday");
    expect(Array.from(container.querySelectorAll(".v2-zen-meta")).map((line) => [line.querySelector("strong")?.textContent, line.textContent])).toEqual([
      ["bo@example.test", `bo@example.test · ${formatFullDate(newest)}`],
      ["Ada Lind", `Ada Lind · ${formatFullDate(older)}`],
      ["cy@example.test", `cy@example.test · ${formatFullDate(older)}`],
    ]);
    expect(formatFullDate(newest)).not.toBe("");

    fireEvent.click(screen.getByTitle("Exit zen mode (z)"));
    expect(onClose).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(bodies(container)).toHaveLength(3));
  });

  it("shows the whole body without the safety tip, its styles confined, nothing active, remote content held back", async () => {
    const { container } = renderZen([
      zenMessage("m1", {
        bodyHtml: `<html><head><style>body{display:none} p{color:red}</style></head><body>
          <p>Yes, Friday works.</p>
          <blockquote>On Monday, Bo wrote: shall we meet on Friday for the plans we spoke of last week?</blockquote>
          <img src="${TRACKER}" alt="">
          <script>window.zenRan = true</script><a href="javascript:alert(1)" onclick="window.zenRan = true">x</a>
        </body></html>`,
      }),
      zenMessage("m2", {
        bodyHtml: `<table id="firstContactSafetyTip"><tr><td>You don't often get email from ada@example.test.</td></tr></table><p>Hello</p>`,
      }),
    ]);
    const [body, tipped] = bodies(container);
    expect(tipped!.textContent).toBe("Hello");
    expect(body!.querySelector("blockquote")?.textContent).toContain("shall we meet on Friday");
    const sheet = body!.querySelector("style")?.textContent ?? "";
    // Confined to this message's own box: the other message's carries another card token.
    const card = body!.getAttribute("data-mail-card");
    expect(card).toMatch(/^m\d+$/);
    expect(tipped!.getAttribute("data-mail-card")).not.toBe(card);
    expect(sheet).toContain(`.v2-mail-body:where([data-mail-card="${card}"]) p`);
    expect(sheet).not.toMatch(/(^|[}\s])body\s*\{/);
    expect(body!.querySelector("script")).toBeNull();
    expect(body!.querySelector("a")?.getAttribute("onclick")).toBeNull();
    expect(body!.querySelector("a")?.getAttribute("href") ?? "").not.toContain("javascript");
    const img = body!.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("");
    expect(img.getAttribute("data-blocked-src")).toBe(TRACKER);
  });

  it("loads remote content when the setting allows it", async () => {
    await setSetting("block_remote_images", "false");
    const { container } = renderZen([zenMessage("m1", { bodyHtml: `<p>Hi</p><img src="${TRACKER}" alt="">` })]);
    await waitFor(() => expect(bodies(container)[0]!.querySelector("img")?.getAttribute("src")).toBe(TRACKER));
  });

  it("keeps the window where it is when a link in a mail is clicked", () => {
    const { container } = renderZen([zenMessage("m1", { bodyHtml: '<p><a href="#top">top</a> <a href="settings">rel</a></p>' })]);
    for (const link of Array.from(bodies(container)[0]!.querySelectorAll("a"))) {
      // fireEvent answers false when a handler prevented the default, here the navigation.
      expect(fireEvent.click(link)).toBe(false);
    }
  });

  it("takes the focus while shown, so the keyboard scrolls it, and gives it back when it goes", async () => {
    const thread = listThread("t1");
    const view = (shown: boolean) => (
      <div>
        <button type="button">row</button>
        {shown && <ZenMode thread={thread} messages={[zenMessage("m1")]} onClose={() => {}} />}
      </div>
    );
    const { rerender, container } = render(view(false));
    screen.getByRole("button", { name: "row" }).focus();
    rerender(view(true));
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    await waitFor(() => expect(bodies(container)).toHaveLength(1));
    rerender(view(false));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "row" }));
  });

  it.each([
    { key: "z", code: "KeyZ", where: "the page", closes: true },
    { key: "z", code: "KeyZ", where: "a text field", closes: false },
    { key: "Z", code: "KeyZ", where: "the page", closes: false },
    { key: "Escape", code: "Escape", where: "the page", closes: true },
    { key: "Escape", code: "Escape", where: "a text field", closes: true },
  ])("$key in $where closes: $closes", async ({ key, code, where, closes }) => {
    const { onClose, container } = renderZen([zenMessage("m1")]);
    const target = where === "a text field" ? screen.getByLabelText("search") : document.body;
    const event = new KeyboardEvent("keydown", { key, code, shiftKey: key === "Z", bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect([onClose.mock.calls.length, event.defaultPrevented]).toEqual(closes ? [1, true] : [0, false]);
    await waitFor(() => expect(bodies(container)).toHaveLength(1));
  });
});
