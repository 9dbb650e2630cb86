import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { activateCatalogue } from "../../locales";
import { useSqliteHost } from "../../testing/harness";
import { listThread } from "../../testing/threadRecords";
import { zenMessage } from "../../testing/zenFixtures";
import type { V2Thread } from "../list/useV2Threads";
import { popoutParticipants, ThreadPopout } from "./ThreadPopout";

// A loaded machine draws the first dialog of a worker slowly; the default five seconds is not enough.
vi.setConfig({ testTimeout: 30_000 });

// The message cards' remote-content gate reads its setting from the database.
useSqliteHost({ migrated: true });

beforeEach(() => activateCatalogue("en"));

const person = (name: string, email: string) => ({ name, email, isHuman: true, avatarSeed: email });
const SIX = [
  person("Ada", "ada@example.test"),
  person("Bo", "bo@example.test"),
  person("Ada again", "ADA@example.test"),
  person("Cy", "cy@example.test"),
  person("Di", "di@example.test"),
  person("Ed", "ed@example.test"),
];

function popout(thread: Partial<V2Thread> = {}) {
  const props = { onClose: vi.fn(), onReplyForward: vi.fn(), onToggleStar: vi.fn() };
  render(
    <div>
      <button>behind</button>
      <ThreadPopout
        thread={listThread("t1", { subjectNormalized: "Plans", participants: SIX, starred: false, lastDate: Date.UTC(2026, 2, 6), ...thread })}
        messages={[
          zenMessage("m1", { date: Date.UTC(2026, 2, 4), bodyHtml: "<p>first</p>" }),
          zenMessage("m2", { date: Date.UTC(2026, 2, 6), bodyHtml: "<p>second</p>" }),
        ]}
        accountId="a1"
        {...props}
      />
    </div>,
  );
  return props;
}

describe("the pop-out panel's header", () => {
  it.each([
    { name: "six participants with a case duplicate", participants: SIX, avatars: 4, overflow: 2 },
    { name: "two participants", participants: SIX.slice(0, 2), avatars: 2, overflow: 0 },
    { name: "nobody", participants: [], avatars: 0, overflow: 0 },
  ])("$name: $avatars avatars, $overflow more", ({ participants, avatars, overflow }) => {
    const counted = popoutParticipants(participants);
    expect([counted.shown.length, counted.overflow]).toEqual([avatars, overflow]);
  });

  it("counts the participants and names the overflow", () => {
    popout();
    expect(document.querySelectorAll(".v2-popout-avatars > *")).toHaveLength(4);
    expect(document.querySelector(".v2-popout-head-meta")?.textContent).toContain("6 participants (+2)");
    expect(document.querySelector(".v2-popout-head-meta")?.textContent).toContain("2 messages");
    expect(screen.getByRole("dialog", { name: "Thread: Plans" }).getAttribute("aria-modal")).toBe("true");
  });

  it("names the one participant instead of counting, and stands in for a missing subject", () => {
    popout({ participants: [person("Ada Lind", "ada@example.test")], subjectNormalized: "" });
    expect(document.querySelector(".v2-popout-head-meta")?.textContent).toContain("Ada Lind");
    expect(document.querySelector(".v2-popout-head-meta")?.textContent).not.toContain("participants");
    expect(document.querySelector(".v2-popout-subject")?.textContent).toBe("(no subject)");
  });
});

describe("the pop-out panel", () => {
  it("shows the messages newest first", async () => {
    popout();
    await waitFor(() => expect(document.querySelectorAll(".v2-popout-thread .v2-mail-body")).toHaveLength(2), { timeout: 15_000 });
    const texts = [...document.querySelectorAll(".v2-popout-thread .v2-mail-body")].map((b) => b.textContent);
    expect(texts[0]).toContain("second");
    expect(texts[1]).toContain("first");
  });

  it("starts an answer in each mode from its toolbar", () => {
    const props = popout();
    const toolbar = screen.getByRole("toolbar", { name: "Reply actions" });
    for (const [title, mode] of [
      ["Reply (r)", "reply"],
      ["Reply all (a)", "replyAll"],
      ["Forward (f)", "forward"],
    ] as const) {
      fireEvent.click(toolbar.querySelector(`[title="${title}"]`)!);
      expect(props.onReplyForward).toHaveBeenLastCalledWith(mode);
    }
  });

  it("toggles the star through the frame and shows it at once", () => {
    const props = popout();
    const star = screen.getByRole("button", { name: "Star" });
    expect(star.getAttribute("title")).toBe("Star");
    fireEvent.click(star);
    expect(props.onToggleStar).toHaveBeenCalledWith(true);
    expect(star.getAttribute("title")).toBe("Unstar");
    fireEvent.click(star);
    expect(props.onToggleStar).toHaveBeenLastCalledWith(false);
  });

  it("closes on Escape and on its close button", () => {
    const props = popout();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it("keeps Tab inside: from the last button to the first", () => {
    // The page has no layout here; every element counts as drawn.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(new DOMRect(0, 0, 20, 20));
    popout();
    const dialog = screen.getByRole("dialog");
    const buttons = [...dialog.querySelectorAll<HTMLButtonElement>("button:not([disabled])")];
    const last = buttons[buttons.length - 1]!;
    last.focus();
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    last.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).toBe(dialog.querySelector("button"));
    expect(screen.getByText("behind").getAttribute("tabindex")).toBe("-1");
  });
});
