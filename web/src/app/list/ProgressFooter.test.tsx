import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastHub } from "../../core/toastHub";
import { CatalogueProvider, i18n } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { incrementAction, todayKey } from "../chrome/activityStats";
import { formatReplyDuration } from "./formatReplyDuration";
import { ProgressFooter } from "./ProgressFooter";
import { useSupportChatStore } from "./supportChatStore";
import { ACCOUNT, advance, seedThreads, sql, until } from "../../testing/threadListSeed";

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

const OTHER = "acc2";
const MIN = 60_000;
const DAY = 24 * 60 * MIN;

let inboxZeroEvents: string[][] = [];
const onInboxZero = () => {
  // What the inbox-zero screen would read on the event.
  const db = host().openDirect();
  try {
    inboxZeroEvents.push(db.prepare("SELECT date FROM inbox_zero_log").pluck().all() as string[]);
  } finally {
    db.close();
  }
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  toastHub.clear();
  inboxZeroEvents = [];
  window.addEventListener("dariv-inbox-zero", onInboxZero);
  useAccountStore.setState({ activeAccountId: ACCOUNT });
  useSupportChatStore.setState({ isOpen: false });
});

afterEach(async () => {
  cleanup();
  window.removeEventListener("dariv-inbox-zero", onInboxZero);
  await vi.runAllTimersAsync();
  vi.useRealTimers();
});

const props = { dark: false, onToggleDark: vi.fn(), onOpenShortcuts: vi.fn() };

function mount(more: Partial<typeof props> = {}) {
  return render(
    <CatalogueProvider>
      <ProgressFooter {...props} {...more} />
    </CatalogueProvider>,
  );
}

const footer = () => screen.queryByRole("complementary", { name: "Inbox stats" });
const slideText = () => footer()?.querySelector(".v2-footer-slide")?.textContent ?? null;
const celebrations = () => toastHub.snapshot().filter((t) => t.kind === "success");
const loggedDays = () => {
  const db = host().openDirect();
  try {
    return db.prepare("SELECT date FROM inbox_zero_log").pluck().all();
  } finally {
    db.close();
  }
};
const send = (name: string, detail?: unknown) =>
  act(() => void window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail })));

/** Takes thread `id` out of the inbox as the archive action does: counted first, then stored. */
async function archive(id: string) {
  act(() => void incrementAction("archive"));
  await sql("DELETE FROM thread_labels WHERE thread_id = $1", [id]);
}

const INBOX_QUERY = "COUNT(DISTINCT t.id)";

/** Runs `hook` once, just before the next inbox count reaches the database. */
function onNextInboxQuery(hook: () => void | Promise<void>) {
  host().before("plugin:sql|select", async (args) => {
    if (!String(args.query).includes(INBOX_QUERY)) return;
    host().before("plugin:sql|select", () => undefined);
    await hook();
  });
}

/** Lets every pending reload run and settle. */
async function settle() {
  await advance(1000);
  await until(() => true);
  await advance(1000);
}

describe("formatReplyDuration", () => {
  it.each([
    [0, "< 1 min"],
    [0.4, "< 1 min"],
    [1, "1 min"],
    [44.6, "45 min"],
    [60, "1 h"],
    [120, "2 h"],
    [125, "2 h 5 m"],
    [119.7, "2 h"],
    [179.6, "3 h"],
    [Number.NaN, "< 1 min"],
  ])("%s minutes → %s", (minutes, text) => {
    expect(formatReplyDuration(minutes)).toBe(text);
  });

  it("writes the units of the language shown", () => {
    i18n.activate("sv");
    try {
      expect([0.4, 44.6, 120, 125].map(formatReplyDuration)).toEqual(["< 1 min", "45 min", "2 tim", "2 tim 5 min"]);
    } finally {
      i18n.activate("en");
    }
  });
});

describe("ProgressFooter: the inbox-zero moment", () => {
  it.each([
    {
      name: "archiving the last inbox thread celebrates once, and the reload after it does not again",
      inbox: { [ACCOUNT]: ["a"] },
      toasts: 1,
      async steps() {
        await until(() => slideText() === "1left to zero", "the first figures");
        await archive("a");
        expect(slideText()).toBe("Inbox zero, well done");
        expect(footer()?.className).toBe("v2-footer v2-footer-celebrate");
        expect(footer()?.querySelectorAll(".v2-confetti-particle")).toHaveLength(12);
        await settle();
        await advance(30_000);
        await settle();
        expect(slideText()).toBe("Inbox zero, well done");
      },
    },
    {
      name: "an inbox already empty at start does not celebrate",
      inbox: { [ACCOUNT]: [] },
      toasts: 0,
      async steps() {
        await until(() => slideText() === "Inbox zero, well done", "the first figures");
        send("dariv-stats-changed");
        await settle();
        await advance(30_000);
        await settle();
      },
    },
    {
      name: "switching to an account whose inbox is empty celebrates",
      inbox: { [ACCOUNT]: ["a", "b"], [OTHER]: [] },
      toasts: 1,
      async steps() {
        await until(() => slideText() === "2left to zero", "the first account's figures");
        act(() => useAccountStore.setState({ activeAccountId: OTHER }));
        await until(() => slideText() === "Inbox zero, well done", "the other account's figures");
        await settle();
      },
    },
    {
      name: "figures read before an archive was heard do not put the thread back and celebrate twice",
      inbox: { [ACCOUNT]: ["a"] },
      toasts: 1,
      async steps() {
        await until(() => slideText() === "1left to zero", "the first figures");
        // The next load reads the inbox just as the archive is heard, before it is stored.
        onNextInboxQuery(() => {
          window.dispatchEvent(new CustomEvent("dariv-action-optimistic", { detail: { action: "archive" } }));
        });
        send("dariv-sync-done");
        await advance(800);
        await until(() => slideText() === "Inbox zero, well done", "the archive heard");
        // That load ends well before the archive's own reload.
        await advance(100);
        expect(slideText()).toBe("Inbox zero, well done");
        const db = host().openDirect();
        db.prepare("DELETE FROM thread_labels WHERE thread_id = 'a'").run();
        db.close();
        send("dariv-stats-changed");
        await settle();
        expect(slideText()).toBe("Inbox zero, well done");
      },
    },
  ])("$name", async ({ inbox, toasts, steps }) => {
    await seedThreads(
      Object.entries(inbox).flatMap(([account, ids]) => ids.map((id: string) => ({ id: `${account}-${id}`, account }))),
    );
    // The thread ids above carry their account.
    await sql("UPDATE thread_labels SET thread_id = substr(thread_id, length(account_id) + 2)");
    await sql("UPDATE threads SET id = substr(id, length(account_id) + 2)");
    mount();
    await steps();
    await until(() => inboxZeroEvents.length === toasts, "the inbox-zero events");

    expect(celebrations()).toHaveLength(toasts);
    expect(inboxZeroEvents).toHaveLength(toasts);
    expect(loggedDays()).toEqual(toasts > 0 ? [todayKey()] : []);
    // Today was in the log by the time the event told the inbox-zero screen.
    for (const days of inboxZeroEvents) expect(days).toEqual([todayKey()]);
    if (toasts > 0) {
      expect(celebrations()[0]).toMatchObject({
        title: "Inbox zero!",
        durationMs: 6000,
        body: expect.stringMatching(/^(You handled \d+ emails today\. Nice work\.|All handled\. Well done\.)$/),
      });
      await advance(3000);
      expect(footer()?.className).toBe("v2-footer");
      expect(footer()?.querySelector(".v2-confetti-container")).toBeNull();
    }
  });

  it("names the mails handled today in the toast, or praises an inbox emptied without any", async () => {
    await seedThreads([{ id: "a" }, { id: "b" }]);
    mount();
    await until(() => slideText() === "2left to zero", "the first figures");
    await archive("a");
    expect(slideText()).toBe("1left to zero1 handled today");
    await settle();
    expect(slideText()).toBe("1left to zero1 handled today");

    // Emptied by another device: nothing handled here.
    await sql("DELETE FROM daily_actions");
    await sql("DELETE FROM thread_labels");
    send("dariv-sync-done");
    await settle();
    expect(celebrations().map((t) => t.body)).toEqual(["All handled. Well done."]);

    toastHub.clear();
    await seedThreads([{ id: "c" }]);
    send("dariv-sync-done");
    await settle();
    expect(slideText()).toBe("1left to zero");
    await archive("c");
    expect(celebrations().map((t) => t.body)).toEqual(["You handled 1 emails today. Nice work."]);
  });
});

describe("ProgressFooter: loading", () => {
  it("shows nothing before the first figures, and keeps its figures through a failed or slow load", async () => {
    await seedThreads([{ id: "a" }, { id: "b" }]);
    mount();
    expect(footer()).toBeNull();
    await until(() => slideText() === "2left to zero", "the first figures");

    await sql("DELETE FROM thread_labels WHERE thread_id = 'b'");
    onNextInboxQuery(() => {
      throw new Error("disk I/O error");
    });
    send("dariv-stats-changed");
    await settle();
    expect(slideText()).toBe("2left to zero");
    expect(console_.lines).toContain("[ProgressFooter] Failed to load stats: disk I/O error");

    // A database that takes longer than five seconds to answer.
    onNextInboxQuery(() => new Promise((resolve) => setTimeout(resolve, 6000)));
    send("dariv-stats-changed");
    await advance(800 + 5000 + 10);
    expect(slideText()).toBe("2left to zero");
    await advance(2000);
    expect(slideText()).toBe("2left to zero");

    // The late answer was not taken; the next load is.
    send("dariv-stats-changed");
    await settle();
    expect(slideText()).toBe("1left to zero");
  });

  it("reloads every 30 seconds and once 800 ms after the last of a burst of events", async () => {
    await seedThreads([{ id: "a" }]);
    mount();
    await until(() => slideText() === "1left to zero", "the first figures");
    const loads = () =>
      host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes(INBOX_QUERY)).length;
    const first = loads();

    for (const name of ["dariv-stats-changed", "dariv-sync-done", "dariv-action-optimistic"]) {
      send(name, name === "dariv-action-optimistic" ? { action: "star" } : undefined);
      await advance(500);
    }
    expect(loads()).toBe(first);
    await advance(300);
    await settle();
    expect(loads()).toBe(first + 1);
    // A starred thread is still in the inbox.
    expect(slideText()).toBe("1left to zero");

    await advance(30_000);
    await settle();
    expect(loads()).toBe(first + 2);
  });

  it("drops figures of an account that is no longer active and loads the active one at once", async () => {
    await seedThreads([{ id: "a" }, { id: "b" }, { id: "c", account: OTHER }]);
    // The first load is under way for the first account when the user switches.
    onNextInboxQuery(() => useAccountStore.setState({ activeAccountId: OTHER }));
    const shown: Array<string | null> = [];
    mount();
    await until(() => (shown.push(slideText()), slideText() === "1left to zero"), "the second account's figures");
    expect(shown).not.toContain("2left to zero");
    const accounts = host()
      .calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes(INBOX_QUERY))
      .map((c) => (c.args.values as unknown[])[0]);
    expect(accounts).toEqual([ACCOUNT, OTHER]);
    expect(celebrations()).toHaveLength(0);
  });
});

describe("ProgressFooter: slides", () => {
  /** An account with `email` and, per case, its replies and incoming mail. */
  async function seedMail(replies: Array<{ daysAgo: number; waitedMin: number }>, incoming: Array<{ daysAgo: number; count: number }>) {
    const now = Date.now();
    await sql("INSERT INTO accounts (id, email, provider) VALUES ($1, 'me@own.se', 'imap')", [ACCOUNT]);
    let n = 0;
    for (const r of replies) {
      n += 1;
      const repliedAt = now - r.daysAgo * DAY;
      await sql(
        "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ($1, $2, $3, 'them@x.se', $4), ($5, $2, $3, 'Me@Own.se', $6)",
        [`in${n}`, ACCOUNT, `r${n}`, repliedAt - r.waitedMin * MIN, `out${n}`, repliedAt],
      );
    }
    for (const batch of incoming) {
      for (let i = 0; i < batch.count; i += 1) {
        n += 1;
        await sql("INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ($1, $2, $3, 'news@x.se', $4)", [
          `v${n}`,
          ACCOUNT,
          `v${n}`,
          now - batch.daysAgo * DAY - i * MIN,
        ]);
      }
    }
  }

  const slideTitle = () => footer()?.querySelector(".v2-footer-slide")?.getAttribute("title") ?? null;
  const trend = () => {
    const mark = footer()?.querySelector(".v2-footer-slide svg.lucide-trending-down, .v2-footer-slide svg.lucide-trending-up");
    const holder = mark?.parentElement as HTMLElement | undefined;
    return holder ? { text: holder.textContent, colour: holder.style.color, falling: mark?.classList.contains("lucide-trending-down") } : null;
  };
  let mountedAt = 0;
  async function nextSlide() {
    await advance(20_000 - ((Date.now() - mountedAt) % 20_000));
    expect(footer()?.querySelector(".v2-footer-ticker")?.classList.contains("v2-footer-ticker-fade")).toBe(true);
    await advance(200);
    expect(footer()?.querySelector(".v2-footer-ticker")?.classList.contains("v2-footer-ticker-fade")).toBe(false);
  }

  it.each([
    {
      name: "a reply time of 30 minutes against 60 falls by 50 % in the success colour",
      replies: [
        { daysAgo: 3, waitedMin: 30 },
        { daysAgo: 40, waitedMin: 60 },
      ],
      incoming: [],
      slides: [
        ["sla", "Avg. reply30 min50%", "Last month: 1 h (\u221250%)", { text: "50%", colour: "var(--v2-success)", falling: true }],
        ["inbox", "1left to zero", null, null],
      ],
    },
    {
      name: "a slower reply rises in the warning colour",
      replies: [
        { daysAgo: 3, waitedMin: 90 },
        { daysAgo: 40, waitedMin: 60 },
      ],
      incoming: [],
      slides: [["sla", "Avg. reply1 h 30 m50%", "Last month: 1 h (+50%)", { text: "50%", colour: "var(--v2-warning)", falling: false }]],
    },
    {
      name: "replies of this month alone give their count and no trend",
      replies: [
        { daysAgo: 1, waitedMin: 10 },
        { daysAgo: 2, waitedMin: 20 },
      ],
      incoming: [],
      slides: [["sla", "Avg. reply15 min", "Based on 2 replies in the last 30 days", null]],
    },
    {
      name: "less mail than last month falls in the success colour, with no reply slide",
      replies: [],
      incoming: [
        { daysAgo: 1, count: 45 },
        { daysAgo: 40, count: 90 },
      ],
      slides: [
        ["volume", "Email volume2/day33%", "Last month: 3/day (\u221233%)", { text: "33%", colour: "var(--v2-success)", falling: true }],
        ["inbox", "1left to zero", null, null],
        ["inbox", "1left to zero", null, null],
        ["volume", "Email volume2/day33%", "Last month: 3/day (\u221233%)", { text: "33%", colour: "var(--v2-success)", falling: true }],
      ],
    },
    {
      name: "more mail than last month rises in the warning colour",
      replies: [],
      incoming: [
        { daysAgo: 1, count: 90 },
        { daysAgo: 40, count: 45 },
      ],
      slides: [["volume", "Email volume3/day50%", "Last month: 2/day (+50%)", { text: "50%", colour: "var(--v2-warning)", falling: false }]],
    },
    {
      name: "with neither replies nor mail the inbox slide stays",
      replies: [],
      incoming: [],
      slides: [
        ["inbox", "1left to zero", null, null],
        ["inbox", "1left to zero", null, null],
        ["inbox", "1left to zero", null, null],
      ],
    },
  ] as const)("$name", async ({ replies, incoming, slides }) => {
    await seedThreads([{ id: "a" }]);
    await seedMail([...replies], [...incoming]);
    mountedAt = Date.now();
    mount();
    await until(() => slideText() === "1left to zero", "the first figures");
    expect(footer()?.querySelector(".v2-footer-slide")?.getAttribute("data-slide")).toBe("inbox");
    for (const [key, text, title, mark] of slides) {
      await nextSlide();
      expect(footer()?.querySelector(".v2-footer-slide")?.getAttribute("data-slide")).toBe(key);
      expect(slideText()).toBe(text);
      expect(slideTitle()).toBe(title);
      expect(trend()).toEqual(mark);
    }
  });
});

describe("ProgressFooter: buttons", () => {
  it("switches the theme, opens the shortcuts and the support chat", async () => {
    await seedThreads([]);
    const onToggleDark = vi.fn();
    const onOpenShortcuts = vi.fn();
    const view = mount({ dark: true, onToggleDark, onOpenShortcuts });
    await until(() => footer() !== null, "the first figures");

    const theme = screen.getByRole("button", { name: "Switch theme" });
    expect(theme.title).toBe("Light mode");
    expect(theme.querySelector("svg.lucide-sun")).not.toBeNull();
    fireEvent.click(theme);
    expect(onToggleDark).toHaveBeenCalledTimes(1);
    view.rerender(
      <CatalogueProvider>
        <ProgressFooter dark={false} onToggleDark={onToggleDark} onOpenShortcuts={onOpenShortcuts} />
      </CatalogueProvider>,
    );
    expect(theme.title).toBe("Dark mode");
    expect(theme.querySelector("svg.lucide-moon")).not.toBeNull();

    const shortcuts = screen.getByRole("button", { name: "Shortcuts" });
    expect(shortcuts.title).toBe("Keyboard shortcuts (?)");
    fireEvent.click(shortcuts);
    expect(onOpenShortcuts).toHaveBeenCalledTimes(1);

    const support = screen.getByRole("button", { name: "Dariv Support" });
    expect(support.title).toBe("Support");
    fireEvent.click(support);
    expect(useSupportChatStore.getState().isOpen).toBe(true);
  });
});
