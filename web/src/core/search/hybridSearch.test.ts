import { afterEach, describe, expect, it, vi } from "vitest";
import { batchExecute, type BatchStatement } from "../db/batchExecute";
import { getDb, prewarmForTests } from "../db/database";
import { captureConsole } from "../../testing/harness";
import { setSearchClockForTests } from "./clock";
import { hybridSearch, rewriteSearchKeywords, searchMessages } from "./hybridSearch";
import { buildSmartFolderQuery, type SearchRow } from "./searchSql";
import { messageRow, seed, selectsSince, type FixtureMessage } from "../../testing/searchTestPeers";
import { setSemanticRetriever } from "./semanticRetriever";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { useTimeZone } from "../../testing/timeZone";

useTimeZone("Europe/Stockholm");
afterEach(() => {
  setSearchClockForTests(null);
  setSemanticRetriever(null);
});

// Saturday 15 June 2024, 12:00 in Stockholm.
const NOW = Date.parse("2024-06-15T10:00:00Z");
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

describe("rewriteSearchKeywords", () => {
  it.each([
    ["oläst faktura", "is:unread faktura"],
    ["OLÄSTA fakturor", "is:unread fakturor"],
    ["unread faktura", "is:unread faktura"],
    ["lästa omläst", "is:read omläst"],
    ["viktiga flaggade Stjärnmarkerad starred", "is:starred is:starred is:starred is:starred"],
    ["med bilaga, bilagor bilagan bilaga2", "has:attachment , has:attachment bilagan bilaga2"],
    ["bifogade filer bifogad file bifogat", "has:attachment has:attachment has:attachment"],
    ["bifogade filerna", "has:attachment filerna"],
    ["attachments attachment", "has:attachment has:attachment"],
    ["från Anna till kalle@firma.se", "from:Anna to:kalle@firma.se"],
    ["bilaga från ekonomi", "has:attachment from:ekonomi"],
    // Time words and the user are no sender.
    ["mail från igår", "mail från igår"],
    ["från Måndag till mig", "från Måndag till mig"],
    ["från förra veckan till oss i december", "från förra veckan till oss i december"],
    // An operator's value stays as typed.
    ["from:bilaga subject:unread label:viktiga", "from:bilaga subject:unread label:viktiga"],
    // "viktiga" becomes an operator first; its name is no sender.
    ["från viktiga kunder", "från is:starred kunder"],
  ])("%j → %j", (query, expected) => {
    expect(rewriteSearchKeywords(query)).toBe(expected);
  });
});

function attachment(id: string, messageId: string, isInline: number | null, account = "a"): BatchStatement {
  return {
    sql: "INSERT INTO attachments (id, message_id, account_id, filename, is_inline) VALUES ($1, $2, $3, $4, $5)",
    params: [id, messageId, account, `${id}.pdf`, isInline],
  };
}

const ids = (rows: ReadonlyArray<{ message_id: string }>) => rows.map((r) => r.message_id);

describe.each(MIGRATED_PEERS)("message search on %s", (_name, make) => {
  const peer = useDbPeer(make);
  const log = captureConsole();
  const warnings = () => log.lines.filter((l) => l.startsWith("[hybridSearch]") && !l.includes(" hits"));

  const at = (daysAgo: number, hours = 0) => NOW - daysAgo * DAY - hours * HOUR;
  const start = (mail: FixtureMessage[], extra: BatchStatement[] = []) => {
    setSearchClockForTests(() => NOW);
    return seed([...mail.map(messageRow), ...extra]);
  };

  it.each(["oläst faktura", "is:unread faktura", "unread faktura", "OLÄST faktura"])("%j finds the unread matches only", async (query) => {
    await start([
      { id: "unread", subject: "Faktura maj", date: at(1) },
      { id: "read", subject: "Faktura april", read: true, date: at(2) },
      { id: "other", subject: "Lunch", date: at(0, 3) },
      { id: "other-account", account: "b", subject: "Faktura", date: at(0, 1) },
    ]);
    expect(await searchMessages(query, "a")).toEqual([
      expect.objectContaining({ message_id: "unread", account_id: "a", thread_id: "t-unread", subject: "Faktura maj", rank: 0 }),
    ]);
  });

  it("answers an operator-only query newest first without reading the index", async () => {
    await start(
      [
        { id: "e-addr", thread: "te", fromAddress: "ekonomi@firma.se", date: at(1) },
        { id: "e-addr-older", thread: "te", fromAddress: "ekonomi@firma.se", date: at(3) },
        { id: "e-name", fromAddress: "kalle@firma.se", fromName: "Ekonomiavdelningen", date: at(2) },
        { id: "e-inline", fromAddress: "ekonomi@firma.se", date: at(0, 3) },
        { id: "e-none", fromAddress: "ekonomi@firma.se", date: at(0, 2) },
        { id: "e-b", account: "b", fromAddress: "ekonomi@firma.se", date: at(0, 1) },
        { id: "from-bilaga", fromAddress: "bilaga@kontor.se", date: at(4) },
      ],
      [
        attachment("x1", "e-addr", 0),
        attachment("x2", "e-addr-older", 0),
        attachment("x3", "e-name", null),
        attachment("x4", "e-inline", 1),
        attachment("x5", "e-b", 0, "b"),
        attachment("x6", "from-bilaga", 1),
      ],
    );
    const before = peer().bridge.calls.length;
    const hits = await hybridSearch("bilaga från ekonomi", "a");
    expect(hits.map((h) => [h.message_id, h.rrfScore])).toEqual([
      ["e-addr", 0],
      ["e-name", 0],
    ]);
    expect(selectsSince(peer(), before).filter((q) => q.includes("messages_fts"))).toEqual([]);
    expect(ids(await searchMessages("from:bilaga", "a"))).toEqual(["from-bilaga"]);
  });

  it("keeps a time word after 'från' in the free text, and logs the search with its timings", async () => {
    await start([{ id: "m", subject: "mail från igår", date: at(1) }]);
    const logSpy = vi.mocked(console.log);
    expect(ids(await searchMessages("mail från igår", "a"))).toEqual(["m"]);
    const line = logSpy.mock.calls.find((c) => String(c[0]).startsWith("[hybridSearch] "));
    expect(line?.[0]).toBe('[hybridSearch] "mail från igår" → 1 hits');
    const timings = line?.[1] as Record<string, number>;
    expect(Object.keys(timings)).toEqual(["semantic", "lexRank", "lexDate", "retrievers", "operatorFilter", "hydrate", "threadWide", "total"]);
    expect(Object.values(timings).every((ms) => Number.isInteger(ms) && ms >= 0)).toBe(true);
  });

  it("answers one hit per thread: the better fused message stands for it, dated by the newest", async () => {
    await start([
      { id: "strong-old", thread: "T", subject: "kvartalsrapport kvartalsrapport", date: at(10) },
      { id: "weak-new", thread: "T", snippet: "bifogar kvartalsrapport för granskning av siffrorna", date: at(5) },
      { id: "weakest-newest", thread: "X", body: `${"lång text om annat ".repeat(30)} kvartalsrapport`, date: at(1) },
    ]);
    // Ranked: strong-old, weak-new, weakest-newest; newest: the reverse. The thread T has
    // 1/61 + 1/63 for strong-old against 1/62 + 1/62 for weak-new.
    const hits = await hybridSearch("kvartalsrapport", "a");
    expect(hits.map((h) => [h.thread_id, h.message_id, h.date, h.lexicalRank])).toEqual([
      ["X", "weakest-newest", at(1), 3],
      ["T", "strong-old", at(5), 1],
    ]);
  });

  it.each<[string, Partial<FixtureMessage>]>([
    ["an English calendar answer", { subject: "Accepted: Planering" }],
    ["a Swedish calendar answer", { subject: "Accepterad: Planering" }],
    ["a tentative answer", { subject: "Tentatively accepted: Planering" }],
    ["a Teams notification domain", { fromAddress: "noreply@email.teams.microsoft.com" }],
    ["the other Teams notification domain", { fromAddress: "activity@teams.mail.microsoft" }],
    ["a Teams notification address", { fromAddress: "teamsnotifications@contoso.com" }],
    ["a Microsoft noreply address", { fromAddress: "noreply@microsoft.com" }],
    ["a sender named in Teams", { fromName: "Anna i Teams" }],
  ])("leaves out %s; the next thread takes its place", async (_label, noise) => {
    await start([
      { id: "noise", subject: "Planering", ...noise, date: at(0, 1) },
      { id: "kept-proposal", subject: "Accepted proposal: planering", date: at(0, 2) },
      { id: "kept-noreply", fromAddress: "noreply@contoso.com", subject: "Planering", date: at(0, 3) },
      { id: "kept-name", fromName: "Teamsson", subject: "Planering", date: at(0, 4) },
    ]);
    expect((await searchMessages("planering", "a", 2)).map((r) => [r.message_id, r.rank])).toEqual([
      ["kept-proposal", 0],
      ["kept-noreply", 1],
    ]);
    expect(ids(await searchMessages("planering", "a"))).toEqual(["kept-proposal", "kept-noreply", "kept-name"]);
  });

  it("does not let another account's many better hits hide the searched account's own", async () => {
    const theirs: FixtureMessage[] = Array.from({ length: 250 }, (_, i) => ({
      id: `b${i}`,
      account: "b",
      subject: "budget budget budget",
      date: at(0, 1) - i,
    }));
    await start([
      ...theirs,
      ...[1, 2, 3].map((n) => ({ id: `own${n}`, body: `${"protokoll från mötet ".repeat(20)} budget`, date: at(n + 1) })),
    ]);
    const hits = await hybridSearch("budget", "a");
    expect(hits.map((h) => h.message_id)).toEqual(["own1", "own2", "own3"]);
    expect(hits.every((h) => h.lexicalRank !== undefined)).toBe(true);
  });

  it.each<[string, string, string[]]>([
    // Both words in one field, in two fields, and not at all side by side; one word alone is no hit.
    ["two words", "över vad", ["both-subject", "split-fields", "both-body"]],
    ["the words in another order", "vad över", ["both-subject", "split-fields", "both-body"]],
    ["the words written together", "över vad", ["both-subject", "split-fields", "both-body"]],
    ["three words, one of them in no message", "över vad saknas", []],
  ])("%s: one MATCH of every word, whose statement brings the hits' rows too (%j)", async (label, query, expected) => {
    const mail: FixtureMessage[] = [
      { id: "both-subject", subject: "Över vad gäller det?", date: at(1) },
      { id: "split-fields", subject: "Frågan över", snippet: "vad vi ska göra", date: at(2) },
      { id: "both-body", body: `vad ${"text ".repeat(20)} över`, date: at(3) },
      { id: "only-one", subject: "över allt", date: at(0, 1) },
      { id: "other-only", snippet: "vad nu", date: at(0, 2) },
      { id: "other-account", account: "b", subject: "över vad", date: at(0, 3) },
    ];
    if (label === "the words written together") mail.push({ id: "together", subject: "övervadare", date: at(4) });
    await start(mail);
    // The handle's own opening reads run first, so that only the search's reads follow.
    await getDb();
    await prewarmForTests();
    const before = peer().bridge.calls.length;
    const hits = await searchMessages(query, "a");
    expect(ids(hits)).toEqual(label === "the words written together" ? [...expected, "together"] : expected);
    expect(hits.map((h) => h.account_id).every((a) => a === "a")).toBe(true);
    const reads = selectsSince(peer(), before);
    // The index intersects the words itself, and its statement brings the rows: no second read.
    expect(reads).toHaveLength(1);
    expect(reads[0]).toContain("MATCH");
  });

  it("falls back to LIKE on the account's everyday fields when the ranked statement fails", async () => {
    await start([
      { id: "subject", subject: "Offert bil", date: at(2) },
      { id: "snippet", snippet: "här kommer ny offert", date: at(1) },
      { id: "sender", fromName: "Offert AB", date: at(3) },
      { id: "body-only", body: "offert", date: at(0, 1) },
      { id: "other-account", account: "b", subject: "offert", date: at(0, 2) },
    ]);
    await batchExecute([{ sql: "DROP TABLE messages_fts", params: [] }]);
    expect(ids(await searchMessages("offert", "a"))).toEqual(["snippet", "subject", "sender"]);
    // The newest-first retriever fails too, silently.
    expect(warnings()).toEqual([expect.stringMatching(/^\[hybridSearch\] FTS5 failed, LIKE fallback: .*messages_fts/)]);
  });

  it.each(["ab", "a b", "ö"])("finds nothing for the short word(s) %j, without a fallback", async (query) => {
    await start([{ id: "short", subject: "ab ö a b", date: at(1) }]);
    const before = peer().bridge.calls.length;
    expect(await searchMessages(query, "a")).toEqual([]);
    expect(warnings()).toEqual([]);
    expect(selectsSince(peer(), before).filter((q) => q.includes("LIKE"))).toEqual([]);
  });

  it("weighs each thread by its age, where the words are and how many of them it holds", async () => {
    await start([
      { id: "sender-and-subject", fromAddress: "ekonomi@firma.se", fromName: "Firma", subject: "Faktura 42", snippet: "Se nedan", date: at(1) },
      { id: "snippet-only", fromAddress: "kalle@x.se", subject: "Hej", snippet: "en faktura till ekonomi", date: at(10) },
      { id: "inside-words", fromAddress: "lisa@x.se", subject: "Fakturan", snippet: "ekonomin", date: at(1000) },
    ]);
    const hits = await hybridSearch("faktura ekonomi", "a");
    expect(hits.map((h) => h.message_id)).toEqual(["sender-and-subject", "snippet-only", "inside-words"]);
    const fused = (h: (typeof hits)[number], datePosition: number) => 1 / (60 + (h.lexicalRank as number)) + 1 / (60 + datePosition);
    const [a, b, c] = hits as [(typeof hits)[number], (typeof hits)[number], (typeof hits)[number]];
    // Sender has one of two words, subject one, everything both: (1 + 2.5 × ½) × (1 + ½), coverage 1.
    expect(a.rrfScore).toBeCloseTo(fused(a, 1) * 0.5 ** (1 / 180) * 1.6 * 3.375 * 1, 12);
    expect(b.rrfScore).toBeCloseTo(fused(b, 2) * 0.5 ** (10 / 180) * 1.1 * 1 * 1, 12);
    // Whole words only: no term found, coverage floor; 1000 days old, recency floor.
    expect(c.rrfScore).toBeCloseTo(fused(c, 3) * 0.15 * 1 * 0.4, 12);
  });

  it("answers nothing for blanks without asking the host, and searches all accounts as plain text without one", async () => {
    expect(await searchMessages("   ", "a")).toEqual([]);
    expect(await searchMessages(" \t ")).toEqual([]);
    expect(peer().bridge.calls).toEqual([]);

    await start([
      { id: "literal-a", snippet: "skickat from:ekonomi igår", date: at(1) },
      { id: "literal-b", account: "b", snippet: "from:ekonomi", date: at(2) },
      { id: "sender", fromAddress: "ekonomi@firma.se", date: at(3) },
    ]);
    const before = peer().bridge.calls.length;
    const rows = await searchMessages("from:ekonomi");
    expect(ids(rows).sort()).toEqual(["literal-a", "literal-b"]);
    expect(rows.every((r: SearchRow) => r.rank < 0)).toBe(true);
    expect(selectsSince(peer(), before).filter((q) => q.includes("MATCH"))).toHaveLength(1);
  });

  it.each<[string, string[], string[]]>([
    ["label:work", ["labelled"], []],
    ["label:Work", ["labelled"], ["labelled"]],
    ["has:attachment", ["inline-only"], []],
    ["after:2024-06-10", ["after-midnight"], ["after-midnight", "at-midnight"]],
  ])("%j: saved search finds %j, message search %j", async (query, saved, searched) => {
    const midnight = Date.parse("2024-06-09T22:00:00Z");
    await start(
      [
        { id: "labelled", thread: "tl", date: at(10) },
        { id: "inline-only", date: at(11) },
        { id: "at-midnight", date: midnight },
        { id: "after-midnight", date: midnight + 1 },
      ],
      [
        { sql: "INSERT INTO labels (id, account_id, name, type) VALUES ('L1', 'a', 'Work', 'user')", params: [] },
        { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('a', 'tl', 'L1')", params: [] },
        attachment("img", "inline-only", 1),
      ],
    );
    const { sql, params } = buildSmartFolderQuery(query, "a");
    expect(ids(await (await getDb()).select<SearchRow>(sql, params))).toEqual(saved);
    expect(ids(await searchMessages(query, "a"))).toEqual(searched);
  });

  it("fuses the semantic list first: on equal scores its message stands for the thread", async () => {
    await start([
      { id: "semantic-only", thread: "T", subject: "hej", date: at(3) },
      { id: "ranked-only", thread: "T", subject: "offert offert", date: at(4) },
      { id: "newest", thread: "N", body: `${"annat ".repeat(40)} offert`, date: at(1) },
    ]);
    setSemanticRetriever({
      embedSearchQuery: async () => [0.1, 0.2],
      semanticSearchMessages: async (text, account, limit, embedding) => {
        expect([text, account, limit, embedding]).toEqual(["offert", "a", 2, [0.1, 0.2]]);
        return [{ messageId: "semantic-only", score: 0.8 }];
      },
    });
    // Depth 2: ranked [ranked-only, newest], newest-first [newest]; semantic-only and ranked-only
    // both score 1/61.
    const hits = await hybridSearch("offert", "a", { retrieverTopN: 2 });
    expect(hits.map((h) => [h.message_id, h.semanticRank, h.semanticScore, h.lexicalRank, h.date])).toEqual([
      ["newest", undefined, undefined, 2, at(1)],
      ["semantic-only", 1, 0.8, undefined, at(3)],
    ]);

    setSemanticRetriever({
      embedSearchQuery: () => Promise.reject(new Error("model gone")),
      semanticSearchMessages: async () => [],
    });
    expect(ids(await hybridSearch("offert", "a"))).toEqual(["newest", "ranked-only"]);
    expect(warnings()).toEqual(["[hybridSearch] semantic pipeline failed: model gone"]);
  });
});
