import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { BODIES_READY_EVENT, bodyPrefetchIdleForTests, prefetchThreadBodies, resetBodyPrefetch } from "./bodyPrefetch";
import { graphBackfillConversation, graphFetchMessageBody } from "../../sync/graph/graphMessageFetch";

// Graph has no test peer; the fake stores the body as the real fetch would.
vi.mock("../../sync/graph/graphMessageFetch", () => ({ graphFetchMessageBody: vi.fn(), graphBackfillConversation: vi.fn() }));

const host = useSqliteHost({ migrated: true });
captureConsole();

const ACCOUNT = "acc";
let ready = 0;
const countReady = () => {
  ready += 1;
};

beforeEach(() => {
  resetBodyPrefetch();
  ready = 0;
  window.addEventListener(BODIES_READY_EVENT, countReady);
  vi.mocked(graphBackfillConversation).mockReset().mockRejectedValue(new Error("not implemented"));
  vi.mocked(graphFetchMessageBody)
    .mockReset()
    .mockImplementation(async (accountId, messageId) => {
      await batchExecute([
        { sql: "UPDATE messages SET body_text = 'hämtad' WHERE account_id = $1 AND id = $2", params: [accountId, messageId] },
      ]);
      // The callers read the stored row, not the answer.
      return undefined as never;
    });
});

afterEach(async () => {
  await bodyPrefetchIdleForTests();
  window.removeEventListener(BODIES_READY_EVENT, countReady);
});

async function seed(provider: string): Promise<void> {
  await batchExecute([
    {
      sql: `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, imap_password, auth_method)
            VALUES ($1, $2, $3, '127.0.0.1', 1, 'none', 'me', 'pw', 'password')`,
      params: [ACCOUNT, "me@x.se", provider],
    },
    { sql: "INSERT INTO threads (id, account_id, subject) VALUES ('t', $1, 'Hej')", params: [ACCOUNT] },
    ...[1, 2].map((n) => ({
      sql: "INSERT INTO messages (id, account_id, thread_id, subject, date) VALUES ($1, $2, 't', 'Hej', $3)",
      params: [`imap-${ACCOUNT}-INBOX-${n}`, ACCOUNT, n * 1000],
    })),
  ]);
}

describe("the body fetch of each provider", () => {
  it.each([
    { provider: "office365_api", graph: 2, imap: 0, backfill: 1, events: 2 },
    // The stand-in has no IMAP: every request fails, so the second round asks for both again.
    { provider: "imap", graph: 0, imap: 3, backfill: 0, events: 0 },
    { provider: "gmail_api", graph: 0, imap: 0, backfill: 0, events: 0 },
    { provider: "caldav", graph: 0, imap: 0, backfill: 0, events: 0 },
  ])("$provider", async ({ provider, graph, imap, backfill, events }) => {
    await seed(provider);
    prefetchThreadBodies(ACCOUNT, ["t"]);
    await bodyPrefetchIdleForTests();
    expect({
      graph: vi.mocked(graphFetchMessageBody).mock.calls.length,
      imap: host().count("imap_fetch_message_body"),
      backfill: vi.mocked(graphBackfillConversation).mock.calls.length,
      events: ready,
    }).toEqual({ graph, imap, backfill, events });
  });

  it("does nothing without an account or threads", async () => {
    await seed("office365_api");
    prefetchThreadBodies(null, ["t"]);
    prefetchThreadBodies(ACCOUNT, []);
    await bodyPrefetchIdleForTests();
    expect(host().calls.filter((c) => String(c.args.query ?? "").includes("body_html IS NULL"))).toEqual([]);
    expect(vi.mocked(graphBackfillConversation)).not.toHaveBeenCalled();
  });
});
