/**
 * The summary against a real database file. The AI layer is scripted only where a test needs an
 * answer to arrive late or to fail in a given way; otherwise the shipped module answers.
 */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { activateCatalogue } from "../../locales";
import { AiError } from "../../services/ai/aiError";
import * as summarize from "../../services/ai/summarize";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { ThreadSummary } from "./ThreadSummary";

vi.mock("../../services/ai/summarize", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../services/ai/summarize")>();
  return { ...real, summarizeThreadById: vi.fn(real.summarizeThreadById) };
});
const summarizeCalls = vi.mocked(summarize.summarizeThreadById);

useSqliteHost({ migrated: true });
const console_ = captureConsole();

async function seed(rows: Array<[thread: string, type: string, content: string]>) {
  const db = await getDb();
  await db.execute("INSERT INTO accounts (id, email) VALUES ('acc', 'anna@example.test')");
  for (const [thread, type, content] of rows) {
    await db.execute("INSERT INTO ai_cache (id, account_id, thread_id, type, content) VALUES ($1, 'acc', $2, $3, $4)", [
      `${thread}-${type}`,
      thread,
      type,
      content,
    ]);
  }
}

function deferred() {
  let resolve: (text: string) => void = () => undefined;
  let reject: (err: unknown) => void = () => undefined;
  const promise = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const cta = () => screen.getByRole("button", { name: /Summarize thread|Summarizing…/ });

beforeEach(() => {
  activateCatalogue("en");
  summarizeCalls.mockClear();
});

describe("ThreadSummary", () => {
  it("shows a summary made earlier without asking the AI, and hiding it leaves the stored row", async () => {
    await seed([
      ["t1", "summary_v4_body", "Anna asks for the budget by Friday."],
      ["t1", "reply_draft", "not a summary"],
    ]);
    const view = render(<ThreadSummary accountId="acc" threadId="t1" />);
    const region = await screen.findByRole("region", { name: "Summary" });
    expect(region.className).toBe("v2-thread-summary is-ready");
    expect(region.querySelector(".v2-thread-summary-body")?.textContent).toBe("Anna asks for the budget by Friday.");
    expect(summarizeCalls).not.toHaveBeenCalled();

    const hide = screen.getByRole("button", { name: "Hide" });
    expect(hide.title).toBe("Hide summary");
    fireEvent.click(hide);
    expect(screen.queryByRole("region")).toBeNull();
    expect(cta().title).toBe("Summarize the thread with AI");

    const rows = await (await getDb()).select<{ n: number }>("SELECT count(*) AS n FROM ai_cache WHERE thread_id = 't1'");
    expect(rows[0]?.n).toBe(2);
    view.rerender(<ThreadSummary accountId="acc" threadId="t2" />);
    view.rerender(<ThreadSummary accountId="acc" threadId="t1" />);
    expect(await screen.findByText("Anna asks for the budget by Friday.")).toBeTruthy();
    expect(summarizeCalls).not.toHaveBeenCalled();
  });

  it("renders nothing without an account or a thread", () => {
    for (const [accountId, threadId] of [[null, "t1"], ["acc", undefined]] as const) {
      const { container, unmount } = render(<ThreadSummary accountId={accountId} threadId={threadId} />);
      expect(container.innerHTML).toBe("");
      unmount();
    }
  });

  it("points to the AI settings when no provider is set up, in the user's language", async () => {
    await seed([]);
    render(<ThreadSummary accountId="acc" threadId="t1" />);
    await act(async () => fireEvent.click(cta()));
    expect(summarizeCalls).toHaveBeenCalledWith("t1", "acc");
    // The real AI layer reads the thread and the settings before it finds no provider.
    await waitFor(() => expect(document.querySelector(".v2-thread-summary-error")?.textContent).toBe("No AI active, choose a provider in Settings → AI"));
    act(() => void activateCatalogue("sv"));
    expect(document.querySelector(".v2-thread-summary-error")?.textContent).toBe("Ingen AI aktiv, välj en leverantör i Inställningar → AI");
  });

  it("asks once while busy, then shows the answer, or the AI layer's own message for other failures", async () => {
    await seed([]);
    const first = deferred();
    summarizeCalls.mockReturnValueOnce(first.promise);
    render(<ThreadSummary accountId="acc" threadId="t1" />);
    const button = cta();
    fireEvent.click(button);
    fireEvent.click(button);
    expect(summarizeCalls).toHaveBeenCalledTimes(1);
    expect(cta().textContent).toBe("Summarizing…");
    expect((cta() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => first.reject(new Error("RATE_LIMITED: try again in a minute")));
    expect(document.querySelector(".v2-thread-summary-error")?.textContent).toBe("RATE_LIMITED: try again in a minute");
    expect(cta().textContent).toBe("Summarize thread");

    summarizeCalls.mockResolvedValueOnce("Budget due Friday.");
    await act(async () => fireEvent.click(cta()));
    expect(screen.getByRole("region", { name: "Summary" }).textContent).toBe("Budget due Friday.");
    expect(document.querySelector(".v2-thread-summary-error")).toBeNull();
  });

  it.each([
    [new AiError("NOT_CONFIGURED", "OpenAI API key not configured"), "No AI active, choose a provider in Settings → AI"],
    ["NOT_CONFIGURED", "No AI active, choose a provider in Settings → AI"],
    [new AiError("AUTH_ERROR", "The API key was refused"), "The API key was refused"],
    ["the host went away", "the host went away"],
  ])("shows %j as %j", async (failure, shown) => {
    await seed([]);
    summarizeCalls.mockRejectedValueOnce(failure);
    render(<ThreadSummary accountId="acc" threadId="t1" />);
    await act(async () => fireEvent.click(cta()));
    expect(document.querySelector(".v2-thread-summary-error")?.textContent).toBe(shown);
  });

  it("never shows an answer or a failure under a thread it was not asked for", async () => {
    await seed([
      ["t1", "summary_v4_body", "Thread one, from the cache."],
      ["t2", "summary_v4_body", "Thread two, from the cache."],
    ]);
    const passedBy = render(<ThreadSummary accountId="acc" threadId="t1" />);
    passedBy.rerender(<ThreadSummary accountId="acc" threadId="t5" />);
    await act(() => backgroundSettledForTests());
    expect(screen.queryByRole("region")).toBeNull();
    passedBy.unmount();

    const late = deferred();
    const lateFailure = deferred();
    summarizeCalls.mockReturnValueOnce(late.promise).mockReturnValueOnce(lateFailure.promise);
    const view = render(<ThreadSummary accountId="acc" threadId="t1" />);
    fireEvent.click(cta());

    view.rerender(<ThreadSummary accountId="acc" threadId="t2" />);
    expect(await screen.findByText("Thread two, from the cache.")).toBeTruthy();
    await act(async () => late.resolve("Thread one's summary"));
    expect(screen.queryByText("Thread one's summary")).toBeNull();
    expect(screen.getByText("Thread two, from the cache.")).toBeTruthy();

    view.rerender(<ThreadSummary accountId="acc" threadId="t3" />);
    fireEvent.click(cta());
    view.rerender(<ThreadSummary accountId="acc" threadId="t4" />);
    expect((cta() as HTMLButtonElement).disabled).toBe(false);
    await act(async () => lateFailure.reject(new Error("NOT_CONFIGURED")));
    expect(document.querySelector(".v2-thread-summary-error")).toBeNull();
    expect(cta().textContent).toBe("Summarize thread");
  });

  it("stays quiet to the user when the cache cannot be read, and says so on the console", async () => {
    await (await getDb()).execute("DROP TABLE ai_cache");
    render(<ThreadSummary accountId="acc" threadId="t1" />);
    await waitFor(() => expect(console_.lines.some((l) => l.startsWith("[ThreadSummary] cache read failed:"))).toBe(true));
    expect(cta().textContent).toBe("Summarize thread");
    expect(document.querySelector(".v2-thread-summary-error")).toBeNull();
  });
});
