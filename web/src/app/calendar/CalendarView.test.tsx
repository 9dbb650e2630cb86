/**
 * The calendar view and the event editor on the real schema with the account's local calendar:
 * the keys and their guards, moving through periods, the calendars button, removal that fails,
 * the re-connect banner, and what the editor refuses or sends.
 */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { upsertCalendar } from "../../core/calendar/calendars";
import { CatalogueProvider, i18n } from "../../locales";
import { setCalendarProviderForTests } from "../../services/calendar/calendarProviders";
import { ensureLocalCalendarId, LocalCalendarProvider } from "../../services/calendar/localCalendar";
import { useAccountStore } from "../../stores/accountStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { useTimeZone } from "../../testing/timeZone";
import { CalendarView } from "./CalendarView";
import { headerLabel, rangeForView, stepAnchor } from "./calendarNav";
import { EventEditor } from "./EventEditor";
import { isStoredSeriesMaster } from "./eventSave";

const reauth = vi.hoisted(() => ({ calls: [] as string[], fail: null as string | null }));
// Signing in again opens the system's browser at the account's OAuth provider: nothing a test
// can drive, so the call is recorded and answers as the case needs.
vi.mock("../../core/oauth/reauth", () => ({
  reauthAccount: async (id: string) => {
    reauth.calls.push(id);
    if (reauth.fail) throw new Error(reauth.fail);
  },
}));

vi.setConfig({ testTimeout: 30_000 });

describe("periods and their ranges", () => {
  useTimeZone("Europe/Stockholm");
  it.each<[string, "day" | "week" | "month", Date, number, string]>([
    ["month from 31 January", "month", new Date(2025, 0, 31, 15), 1, "2025-02-01"],
    ["month back from 31 March", "month", new Date(2025, 2, 31), -1, "2025-02-01"],
    ["week over the clock change", "week", new Date(2025, 2, 27, 9), 1, "2025-04-03"],
    ["a day", "day", new Date(2025, 2, 29, 9), 1, "2025-03-30"],
  ])("%s", (_name, view, anchor, step, date) => {
    const next = stepAnchor(view, anchor, step as 1 | -1);
    expect(`${next.getFullYear()}-${String(next.getMonth() + 1).padStart(2, "0")}-${String(next.getDate()).padStart(2, "0")}`).toBe(date);
  });

  it("loads six weeks for a month, a week, and a day with the next five, in whole seconds", () => {
    const anchor = new Date(2025, 1, 12, 15);
    const days = (r: { start: number; end: number }) => Math.round((r.end - r.start + 1) / 86_400);
    expect(days(rangeForView("month", anchor))).toBe(42);
    expect(new Date(rangeForView("month", anchor).start * 1000)).toEqual(new Date(2025, 0, 27));
    expect(days(rangeForView("week", anchor))).toBe(7);
    expect(days(rangeForView("day", anchor))).toBe(6);
    expect(Number.isInteger(rangeForView("day", anchor).end)).toBe(true);
    i18n.activate("en");
    expect(headerLabel("week", new Date(2025, 11, 31))).toBe("29 Dec – 4 Jan 2026");
  });
});

describe("the calendar view", () => {
  useSqliteHost({ migrated: true });
  const log = captureConsole();
  useTimeZone("Europe/Stockholm");

  beforeEach(async () => {
    i18n.activate("en");
    reauth.calls = [];
    reauth.fail = null;
    await insertAccount({ id: "a1", email: "me@example.test", provider: "imap" });
    useAccountStore.setState({
      accounts: [{ id: "a1", email: "me@example.test", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
      activeAccountId: "a1",
    });
  });
  afterEach(() => {
    setCalendarProviderForTests("a1", null);
    useAccountStore.setState({ accounts: [], activeAccountId: null });
  });

  const mount = () =>
    render(
      <CatalogueProvider>
        <div data-ui="v2">
          <CalendarView />
        </div>
      </CatalogueProvider>,
    );
  const key = (init: KeyboardEventInit, target: EventTarget = window) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init })));
  const pressed = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) }).getAttribute("aria-pressed");

  it("opens the editor from 09:00 to 10:00 on the day shown after moving with j and k", async () => {
    mount();
    await screen.findAllByText(/0 events/);
    key({ key: "j" });
    key({ key: "j" });
    key({ key: "k" });
    key({ key: "n" });
    const dialog = await screen.findByRole("dialog", { name: "New event" });
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    const want = `${tomorrow.getFullYear()}-${String(tomorrow.getMonth() + 1).padStart(2, "0")}-${String(tomorrow.getDate()).padStart(2, "0")}`;
    const value = (label: string) => (dialog.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement).value;
    expect([value("date"), value("start"), value("end")]).toEqual([want, "09:00", "10:00"]);
    // The view's own keys rest while the editor is open; Escape closes it.
    key({ key: "m" });
    expect(pressed("MONTH")).toBe("false");
    key({ key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New event" })).toBeNull());
  });

  it("ignores d in an input and with Ctrl, and takes Shift+D as d", async () => {
    mount();
    await screen.findAllByText(/0 events/);
    key({ key: "v" });
    expect(pressed("WEEK")).toBe("true");
    const input = document.createElement("input");
    document.body.appendChild(input);
    key({ key: "d" }, input);
    key({ key: "d", ctrlKey: true });
    expect(pressed("WEEK")).toBe("true");
    key({ key: "D", shiftKey: true });
    expect(pressed("DAY")).toBe("true");
    key({ key: "m" });
    expect(pressed("MONTH")).toBe("true");
    input.remove();
  });

  it("shows the Calendars button only with more than one calendar", async () => {
    await ensureLocalCalendarId("a1");
    const first = mount();
    await screen.findAllByText(/0 events/);
    expect(screen.queryByRole("button", { name: /Calendars/ })).toBeNull();
    first.unmount();
    await upsertCalendar({ accountId: "a1", provider: "local", remoteId: "second", displayName: "Second", color: null, isPrimary: false });
    mount();
    fireEvent.click(await screen.findByRole("button", { name: /Calendars/ }));
    const items = await screen.findAllByRole("menuitemcheckbox");
    expect(items.map((i) => [i.textContent, i.getAttribute("aria-checked")])).toEqual([["Min kalender", "true"], ["Second", "true"]]);
    fireEvent.click(items[1]!);
    await waitFor(async () => expect((await screen.findAllByRole("menuitemcheckbox"))[1]?.getAttribute("aria-checked")).toBe("false"));
  });

  it("keeps an event whose removal fails, logs it and closes the card", async () => {
    const provider = new LocalCalendarProvider("a1");
    const now = new Date();
    const day = (h: number) => `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}T${h}:00:00`;
    await provider.createEvent("local", { summary: "Keep me", startTime: day(10), endTime: day(11) });
    setCalendarProviderForTests("a1", {
      type: "local",
      listCalendars: () => provider.listCalendars(),
      fetchEvents: (...a: Parameters<LocalCalendarProvider["fetchEvents"]>) => provider.fetchEvents(...a),
      deleteEvent: async () => Promise.reject(new Error("offline")),
    });
    mount();
    const [block] = await screen.findAllByTitle(/Keep me/);
    fireEvent.click(block!);
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Remove" })).toBeNull());
    expect(log.lines.some((l) => l.startsWith("[calendar] delete failed:") && l.includes("offline"))).toBe(true);
    expect((await screen.findAllByTitle(/Keep me/)).length).toBeGreaterThan(0);
    expect(await (await getDb()).select("SELECT id FROM calendar_events")).toHaveLength(1);
  });

  it.each([
    ["succeeds", null, false],
    ["fails", "The sign-in was cancelled", true],
  ])("re-connecting that %s", async (_name, failure, stays) => {
    reauth.fail = failure;
    setCalendarProviderForTests("a1", { type: "graph", listCalendars: async () => Promise.reject(new Error("403 Forbidden")) });
    mount();
    const button = await screen.findByRole("button", { name: "Reconnect" });
    expect(screen.getByText(/The calendar for me@example.test needs to reconnect/)).toBeTruthy();
    fireEvent.click(button);
    if (stays) {
      expect(await screen.findByText(failure!)).toBeTruthy();
      expect(screen.getByRole("button", { name: "Reconnect" })).toBeTruthy();
    } else {
      await waitFor(() => expect(screen.queryByRole("button", { name: "Reconnect" })).toBeNull());
    }
    expect(reauth.calls).toEqual(["a1"]);
  });

  it("says so when no account is selected", async () => {
    useAccountStore.setState({ activeAccountId: null });
    mount();
    expect(screen.getByText("No account selected.")).toBeTruthy();
  });
});

describe("the event editor", () => {
  useSqliteHost({ migrated: true });
  captureConsole();
  useTimeZone("Europe/Stockholm");

  beforeEach(async () => {
    i18n.activate("en");
    await insertAccount({ id: "a1", email: "me@example.test", provider: "imap" });
  });

  const rows = async () => (await getDb()).select<{ summary: string; rrule: string | null; reminders_json: string | null }>("SELECT summary, rrule, reminders_json FROM calendar_events");
  const start = new Date(2025, 4, 15, 9).getTime();

  function open(seed: Parameters<typeof EventEditor>[0]["seed"]) {
    const saved = vi.fn();
    render(
      <CatalogueProvider>
        <EventEditor accountId="a1" seed={seed} onClose={() => undefined} onSaved={saved} />
      </CatalogueProvider>,
    );
    return saved;
  }

  it.each([
    ["a blank title", { title: "   " }, "Title required"],
    ["an end before the start", { title: "Late", end: "08:30" }, "The end must be after the start."],
  ])("refuses %s and writes nothing", async (_name, input, text) => {
    const saved = open({ mode: "new", start, end: start + 3_600_000 });
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: input.title } });
    if ("end" in input) fireEvent.change(screen.getByLabelText("end"), { target: { value: input.end } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", text);
    expect(saved).not.toHaveBeenCalled();
    expect(await rows()).toEqual([]);
  });

  it.each([
    ["untouched, the rule stays", null, "FREQ=MONTHLY;BYDAY=1MO"],
    ["set to none, the rule goes", "none", null],
  ])("editing a series' title with its repetition %s", async (_name, preset, rule) => {
    const provider = new LocalCalendarProvider("a1");
    await provider.createEvent("local", { summary: "Board", startTime: "2025-05-05T09:00:00", endTime: "2025-05-05T10:00:00", rrule: "FREQ=MONTHLY;BYDAY=1MO", reminders: [30] });
    const [occurrence] = await (async () => {
      const { CalendarLoader, INITIAL_LOAD_STATE } = await import("./useCalendarEvents");
      let state = INITIAL_LOAD_STATE;
      await new CalendarLoader((p) => (state = { ...state, ...p })).load("a1", Date.UTC(2025, 4, 1) / 1000, Date.UTC(2025, 5, 1) / 1000);
      return state.events;
    })();
    expect(occurrence && isStoredSeriesMaster(occurrence.source)).toBe(true);
    const saved = open({ mode: "edit", event: occurrence! });
    expect(screen.getByRole("button", { name: "Only this occurrence" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "The whole series" }));
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Board meeting" } });
    if (preset) fireEvent.change(screen.getByLabelText("Recurs"), { target: { value: preset } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(saved).toHaveBeenCalled());
    expect(await rows()).toEqual([{ summary: "Board meeting", rrule: rule, reminders_json: "[30]" }]);
  });
});
