/**
 * The invitation card against a real database file. The mail provider hands out the fixtures as
 * attachment bytes; the Graph client and the calendar provider are recording stand-ins, as no
 * Microsoft 365 or calendar peer runs here.
 */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { toastHub } from "../../core/toastHub";
import { activateCatalogue } from "../../locales";
import { setCalendarProviderForTests, type EventInput } from "../../services/calendar/calendarProviders";
import { clearEmailProvidersForTests, setEmailProviderForTests, type EmailProvider } from "../../services/emailProviders";
import { GraphClient, setGraphClientForTests } from "../../services/graph/graphClient";
import { useSqliteHost } from "../../testing/harness";
import { InvitationCard, type InvitationCardProps } from "./InvitationCard";
import type { ThreadAttachment } from "./threadMessages";

useSqliteHost({ migrated: true });

function fixture(name: string): string {
  return readFileSync(join(__dirname, "__fixtures__", "invites", name), "utf8");
}

function base64Url(text: string): string {
  return Buffer.from(text, "utf8").toString("base64").replace(/\+/g, "-").replace(/\//g, "_");
}

class RecordingGraph extends GraphClient {
  readonly calls: Array<{ method: string; path: string; query?: unknown; body?: unknown }> = [];
  constructor(private readonly answers: Record<string, unknown>) {
    super("g1");
  }
  private answer<T>(path: string): Promise<T> {
    const a = this.answers[path];
    return a instanceof Error ? Promise.reject(a) : Promise.resolve(a as T);
  }
  override get<T>(target: string): Promise<T> {
    // The client takes the query inside the path; recorded apart, keyed by the bare path.
    const [path = "", search] = target.split("?");
    const query = search === undefined ? undefined : Object.fromEntries(new URLSearchParams(search));
    this.calls.push({ method: "GET", path, query });
    return this.answer<T>(path);
  }
  override post<T>(path: string, body: unknown): Promise<T> {
    this.calls.push({ method: "POST", path, body });
    return this.answer<T>(path);
  }
}

const ICS: ThreadAttachment = {
  id: "att-1",
  name: "invite.ics",
  size: 900,
  providerAttachmentId: "2",
  mimeType: "text/calendar; method=REQUEST",
  contentId: null,
  isInline: false,
};

function serveIcs(accountId: string, text: string) {
  const fetchAttachment = vi.fn(async () => ({ data: base64Url(text), size: text.length }));
  setEmailProviderForTests(accountId, { accountId, fetchAttachment } as unknown as EmailProvider);
  return fetchAttachment;
}

async function seedAccounts() {
  const db = await getDb();
  await db.execute(
    "INSERT INTO accounts (id, email, provider) VALUES ('i1', 'anna@example.test', 'imap'), ('g1', 'anna@contoso.test', 'office365_api')",
  );
}

const base: InvitationCardProps = {
  accountId: "i1",
  messageId: "m1",
  attachments: [ICS],
  senderEmail: "bo@example.test",
  senderName: "Bo Berg",
  subject: "Inbjudan: Kvartalsgenomgång",
};

async function show(props: Partial<InvitationCardProps> = {}) {
  const view = render(<InvitationCard {...base} {...props} />);
  await act(() => backgroundSettledForTests());
  return view;
}

beforeEach(async () => {
  activateCatalogue("en");
  await seedAccounts();
  toastHub.clear();
});

afterEach(() => {
  cleanup();
  clearEmailProvidersForTests();
  setGraphClientForTests("g1", null);
  setCalendarProviderForTests("i1", null);
  vi.restoreAllMocks();
});

describe("iCalendar attachments", () => {
  it("shows an IMAP invitation with its details and only 'Add to calendar'", async () => {
    const fetched = serveIcs("i1", fixture("request.ics"));
    await show();
    const card = screen.getByTestId("invitation-card");
    expect(fetched).toHaveBeenCalledWith("m1", "2");
    expect(card.textContent).toContain("Meeting invitation");
    expect(card.textContent).toContain("Kvartalsgenomgång");
    expect(card.textContent).toContain("Rum 4, plan 2");
    expect(card.textContent).toContain("cecilia@example.test");
    expect(screen.getByRole("button", { name: "Add to calendar" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Accept" })).toBeNull();
  });

  it("adds the event to the primary calendar and then disables the button", async () => {
    serveIcs("i1", fixture("request.ics"));
    const db = await getDb();
    await db.execute(
      "INSERT INTO calendars (id, account_id, provider, remote_id, display_name, is_primary) VALUES ('c1', 'i1', 'caldav', '/cal/a/', 'A', 0), ('c2', 'i1', 'caldav', '/cal/main/', 'Z', 1)",
    );
    const created: Array<[string, EventInput]> = [];
    setCalendarProviderForTests("i1", { createEvent: async (target, input) => void created.push([target, input]) });
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Add to calendar" }));
    await act(() => backgroundSettledForTests());
    expect(created).toEqual([["/cal/main/", expect.objectContaining({ summary: "Kvartalsgenomgång", startTime: "2026-12-16T09:00:00.000Z" })]]);
    const done = screen.getByRole("button", { name: "Added to calendar" }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
  });

  it("adds into 'primary' without stored calendars, and shows a failure that can be retried", async () => {
    serveIcs("i1", fixture("allday.ics"));
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const targets: string[] = [];
    let fail = true;
    setCalendarProviderForTests("i1", {
      createEvent: async (target) => {
        targets.push(target);
        if (fail) throw new Error("403 Forbidden");
      },
    });
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Add to calendar" }));
    await act(() => backgroundSettledForTests());
    expect(screen.getByText("Could not add to the calendar.")).toBeTruthy();
    expect(error).toHaveBeenCalledWith("[invite] add to calendar failed:", expect.any(Error));
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Add to calendar" }));
    await act(() => backgroundSettledForTests());
    expect(targets).toEqual(["primary", "primary"]);
    expect(screen.queryByText("Could not add to the calendar.")).toBeNull();
  });

  it("shows an all-day invitation with the date and 'All day', and no times", async () => {
    serveIcs("i1", fixture("allday.ics"));
    await show();
    const card = screen.getByTestId("invitation-card");
    expect(card.textContent).toContain("torsdag 31 december · All day");
    expect(card.textContent).not.toMatch(/\d\d:\d\d/);
  });

  it("describes the rule of a recurring invitation", async () => {
    serveIcs("i1", fixture("recurring.ics"));
    await show();
    expect(screen.getByTestId("invitation-card").textContent).toMatch(/Occurs every Monday and Wednesday/);
  });

  it.each([
    ["another attendee", "bo@example.test", "Bo Berg", "Bo Berg declined the invitation"],
    ["the account itself", "ANNA@example.test", "Anna Lind", "You declined the invitation"],
    ["a sender without name", "bo@example.test", "  ", "bo@example.test declined the invitation"],
  ])("shows a declined reply sent by %s", async (_who, senderEmail, senderName, line) => {
    serveIcs("i1", fixture("reply-declined.ics"));
    await show({ senderEmail, senderName });
    const card = screen.getByTestId("meeting-response-card");
    expect(card.textContent).toContain(line);
    expect(card.textContent).toContain("Kvartalsgenomgång");
    expect(card.style.borderLeftColor).toBe("rgb(180, 82, 42)");
  });

  it("shows a cancellation with the summary as title", async () => {
    serveIcs("i1", fixture("cancel.ics"));
    await show();
    const card = screen.getByTestId("meeting-cancelled-card");
    expect(card.textContent).toContain("The meeting is canceled");
    expect(card.textContent).toContain("Kvartalsgenomgång");
  });

  it("renders nothing for ordinary mail, a file without an event or an unreadable download", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await show({ attachments: [] });
    expect(document.body.textContent).toBe("");
    cleanup();
    serveIcs("i1", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    await show();
    expect(document.body.textContent).toBe("");
    cleanup();
    setEmailProviderForTests("i1", {
      accountId: "i1",
      fetchAttachment: async () => Promise.reject(new Error("IMAP gone")),
    } as unknown as EmailProvider);
    await show();
    expect(document.body.textContent).toBe("");
    expect(error).toHaveBeenCalledWith("[invite] failed to load/parse ICS:", expect.any(Error));
  });

  it("never shows the card of a message the view has left", async () => {
    let release: ((v: { data: string; size: number }) => void) | null = null;
    setEmailProviderForTests("i1", {
      accountId: "i1",
      fetchAttachment: () => new Promise((resolve) => (release = resolve)),
    } as unknown as EmailProvider);
    const view = render(<InvitationCard {...base} />);
    await waitFor(() => expect(release).not.toBeNull());
    view.rerender(<InvitationCard {...base} messageId="m2" attachments={[]} />);
    release!({ data: base64Url(fixture("cancel.ics")), size: 1 });
    await act(() => backgroundSettledForTests());
    expect(screen.queryByTestId("meeting-cancelled-card")).toBeNull();
  });
});

describe("Microsoft Graph accounts", () => {
  const graphProps = { accountId: "g1", messageId: "AAMk/1=", attachments: [] as ThreadAttachment[] };

  it("answers a meeting request through Graph and tells the user", async () => {
    const graph = new RecordingGraph({
      "/me/messages/AAMk%2F1%3D": {
        meetingMessageType: "meetingRequest",
        event: {
          id: "EV/1",
          subject: "Planering",
          start: { dateTime: "2026-12-16T09:00:00", timeZone: "UTC" },
          end: { dateTime: "2026-12-16T10:00:00", timeZone: "UTC" },
        },
      },
      "/me/events/EV%2F1/accept": {},
    });
    setGraphClientForTests("g1", graph);
    await show(graphProps);
    expect(screen.queryByRole("button", { name: "Add to calendar" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    expect(screen.getByText("Sending reply…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Decline" }) as HTMLButtonElement).disabled).toBe(true);
    await act(() => backgroundSettledForTests());
    expect(graph.calls.map((c) => [c.method, c.path, c.body ?? c.query])).toEqual([
      ["GET", "/me/messages/AAMk%2F1%3D", { $expand: "microsoft.graph.eventMessageRequest/event" }],
      ["POST", "/me/events/EV%2F1/accept", { sendResponse: true, comment: "" }],
    ]);
    expect(toastHub.snapshot()).toEqual([
      expect.objectContaining({ kind: "success", title: "Meeting response sent: Accepted", body: "Planering" }),
    ]);
  });

  it("finds an iCalendar invitation's event by uid, and says so when it is not in the calendar", async () => {
    serveIcs("g1", fixture("request.ics"));
    const graph = new RecordingGraph({ "/me/events": { value: [] } });
    setGraphClientForTests("g1", graph);
    await show({ accountId: "g1" });
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    await act(() => backgroundSettledForTests());
    expect(graph.calls).toEqual([
      {
        method: "GET",
        path: "/me/events",
        query: { $filter: "iCalUId eq 'kvartal-4711@example.test'", $select: "id", $top: "1" },
      },
    ]);
    expect(toastHub.snapshot()).toEqual([
      expect.objectContaining({ kind: "info", title: "Could not find the meeting in the calendar", body: 'Use "Add to Calendar" instead.' }),
    ]);
  });

  it("shows a failed answer as an error toast and lets the user try again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setGraphClientForTests(
      "g1",
      new RecordingGraph({
        "/me/messages/m9": { meetingMessageType: "meetingRequest", event: { id: "EV2", start: {}, end: {} } },
        "/me/events/EV2/decline": new Error("503"),
      }),
    );
    await show({ accountId: "g1", messageId: "m9", attachments: [] });
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    await act(() => backgroundSettledForTests());
    expect(error).toHaveBeenCalledWith("[invite] rsvp failed:", expect.any(Error));
    expect(toastHub.snapshot()).toEqual([
      expect.objectContaining({ kind: "error", title: "Could not send meeting response", body: "Try again in a moment." }),
    ]);
    expect((screen.getByRole("button", { name: "Decline" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("titles a Graph reply from the subject after its answer prefix", async () => {
    setGraphClientForTests("g1", new RecordingGraph({ "/me/messages/m3": { meetingMessageType: "meetingTentativelyAccepted" } }));
    await show({ accountId: "g1", messageId: "m3", attachments: [], subject: "Preliminärt: Styrelsemöte", senderName: "Bo Berg" });
    const card = screen.getByTestId("meeting-response-card");
    expect(card.textContent).toContain("Bo Berg replied tentatively");
    expect(card.textContent).toContain("Styrelsemöte");
    expect(card.textContent).not.toContain("Preliminärt:");
  });

  it("shows nothing and reports no error for a message Graph does not know", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => undefined);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setGraphClientForTests("g1", new RecordingGraph({ "/me/messages/m4": new Error("Graph request failed: 404 Not Found") }));
    await show({ accountId: "g1", messageId: "m4", attachments: [] });
    expect(document.body.textContent).toBe("");
    expect(debug).toHaveBeenCalledWith("[invite] message is not a resolvable Graph meeting message:", "Graph request failed: 404 Not Found");
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it("asks Graph nothing for an account of another provider", async () => {
    const graph = new RecordingGraph({});
    setGraphClientForTests("i1", graph);
    await show({ attachments: [] });
    expect(graph.calls).toEqual([]);
    setGraphClientForTests("i1", null);
  });
});
