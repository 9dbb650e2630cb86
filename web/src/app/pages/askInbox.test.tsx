/**
 * Ask inbox over the real search on dariv-hostd, with the language model replaced by a recorder:
 * the model is the one peer no machine here has.
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { searchMessages } from "../../core/search/hybridSearch";
import { setSearchClockForTests } from "../../core/search/clock";
import { useAccountStore } from "../../stores/accountStore";
import { registerThreadNavigation } from "../../stores/threadNavigation";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { messageRow, seed, type FixtureMessage } from "../../testing/searchTestPeers";
import { answerInboxQuestion, contextBlock, extractSearchTerms, NOT_UNDERSTOOD, NOTHING_FOUND, STOP_WORD_COUNT, type AskDeps } from "./askInbox";
import { ASK_FAILED, AskInboxPanel } from "./AskInboxPanel";

// A loaded two-core machine can take seconds for one host round trip.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 30_000 });

const NOW = Date.parse("2024-03-10T10:00:00Z");

describe("extractSearchTerms", () => {
  it("knows 117 stop words", () => expect(STOP_WORD_COUNT).toBe(117));
  it.each([
    ["where's the invoice from Acme?", "wheres invoice Acme"],
    ["what is it?", ""],
    ["Tell me: ANY news, from \"Bo\" x y!", "news Bo"],
    ["  invoice\tAcme\n2024 ", "invoice Acme 2024"],
  ])("%j → %j", (question, terms) => expect(extractSearchTerms(question)).toBe(terms));

  it("writes five lines per hit, with Unknown for a hit without sender", () => {
    const hit = { message_id: "m1", account_id: "a", thread_id: "t", subject: null, from_name: null, from_address: null, snippet: null, date: Date.parse("2024-03-05T12:00:00Z"), rank: 0 };
    expect(contextBlock(hit).split("\n")).toEqual(["[Message ID: m1]", "From: Unknown", "Date: Mar 5, 2024", "Subject: (no subject)", "Preview: "]);
    expect(contextBlock({ ...hit, from_name: "Ann", from_address: "ann@acme.test" }).split("\n")[1]).toBe("From: Ann <ann@acme.test>");
  });
});

describe("Ask inbox on dariv-hostd", () => {
  useDbPeer(migratedHostd);
  captureConsole();

  let asked: Array<{ question: string; context: string }> = [];
  let searches = 0;
  let answer: () => Promise<string> = () => Promise.resolve("An answer\nover two lines");
  const deps: AskDeps = {
    search: (terms, accountId, limit) => {
      searches += 1;
      return searchMessages(terms, accountId, limit);
    },
    ask: (question, _accountId, context) => {
      asked.push({ question, context });
      return answer();
    },
  };

  const mail = (n: number, extra: Partial<FixtureMessage> = {}): FixtureMessage[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `m${i + 1}`,
      account: "a",
      thread: `t${i + 1}`,
      subject: `Invoice ${i + 1} from Acme`,
      fromName: "Acme Billing",
      fromAddress: "billing@acme.test",
      snippet: "Your invoice",
      date: NOW - (i + 1) * 3_600_000,
      ...extra,
    }));

  beforeEach(() => {
    asked = [];
    searches = 0;
    answer = () => Promise.resolve("An answer\nover two lines");
    setSearchClockForTests(() => NOW);
    useAccountStore.setState({
      accounts: [{ id: "a", email: "me@example.org", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
      activeAccountId: "a",
    });
  });
  afterEach(() => {
    cleanup();
    setSearchClockForTests(null);
    registerThreadNavigation(null);
  });

  it.each([
    ["stop words only", "what is it?", NOT_UNDERSTOOD, 0],
    ["nothing found", "where's the zebra?", NOTHING_FOUND, 1],
  ])("answers %s locally without the model", async (_case, question, text, searched) => {
    await seed(mail(2).map(messageRow));
    expect(await answerInboxQuestion(question, "a", deps)).toEqual({ answer: text, sourceMessages: [] });
    expect([searches, asked.length]).toEqual([searched, 0]);
  });

  it("asks the model with the typed question and at most 15 hits as context", async () => {
    await seed(mail(20).map(messageRow));
    const result = await answerInboxQuestion("  which invoice from Acme?  ", "a", deps);
    expect(result.sourceMessages).toHaveLength(15);
    expect(asked).toHaveLength(1);
    expect(asked[0]?.question).toBe("which invoice from Acme?");
    expect(asked[0]?.context.split("\n---\n")).toHaveLength(15);
  });

  const openPanel = () => {
    const onClose = vi.fn();
    render(<AskInboxPanel isOpen onClose={onClose} deps={deps} />);
    return { onClose, input: screen.getByPlaceholderText("Ask a question about your emails...") };
  };

  it("shows Sources (12) with five buttons, sends one question for two Enters, and opens a source under all", async () => {
    await seed(mail(12).map(messageRow));
    const navigated: unknown[] = [];
    registerThreadNavigation({ getCurrentThreadId: () => null, openThread: () => undefined, navigateToView: (...args) => navigated.push(args) });
    const { onClose, input } = openPanel();
    fireEvent.change(input, { target: { value: "invoice from Acme" } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("Sources (12)");
    expect(asked).toHaveLength(1);
    expect(document.querySelector("[data-ask-answer]")?.textContent).toBe("An answer\nover two lines");
    const sources = document.querySelectorAll("[data-ask-source]");
    expect(sources).toHaveLength(5);
    fireEvent.click(sources[0]!);
    expect(navigated).toEqual([["all", { threadId: "t1" }]]);
    expect(onClose).toHaveBeenCalled();
    expect((input as HTMLInputElement).value).toBe("invoice from Acme");
  });

  it("names a hit without sender Unknown on its button", async () => {
    await seed(mail(1, { fromName: null, fromAddress: null }).map(messageRow));
    const { input } = openPanel();
    fireEvent.change(input, { target: { value: "invoice" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("Sources (1)");
    expect(document.querySelector("[data-ask-source]")?.textContent).toContain("Unknown");
    expect(asked[0]?.context).toContain("From: Unknown");
  });

  it("does nothing without an active account", async () => {
    useAccountStore.setState({ activeAccountId: null });
    const { input } = openPanel();
    fireEvent.change(input, { target: { value: "invoice" } });
    await act(async () => void fireEvent.keyDown(input, { key: "Enter" }));
    expect([searches, asked.length]).toEqual([0, 0]);
    expect(screen.getByText(/Ask anything about your emails/)).toBeTruthy();
  });

  it("answers with the apology when the model fails, logging the cause", async () => {
    await seed(mail(1).map(messageRow));
    answer = () => Promise.reject(new Error("model offline"));
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { input } = openPanel();
    fireEvent.change(input, { target: { value: "invoice" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(document.querySelector("[data-ask-answer]")?.textContent).toBe(ASK_FAILED));
    expect(document.querySelector("[data-ask-source]")).toBeNull();
    expect(errors.mock.calls.some((c) => c[0] === "Ask inbox failed:")).toBe(true);
    fireEvent.click(screen.getByText("Ask another question"));
    expect((input as HTMLInputElement).value).toBe("");
  });
});
