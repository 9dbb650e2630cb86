import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DbMessage } from "../../core/data/messages";
import { useComposerStore } from "../../stores/composerStore";
import * as ai from "./threadAiServices";
import { SmartRepliesPanel, ThreadSummaryPanel } from "./ThreadAiPanels";

// The AI layer stands in: the panels' behaviour around it is what is tested here.
vi.mock("./threadAiServices", () => ({
  isAiAvailable: vi.fn(),
  summarizeThread: vi.fn(),
  clearSummaryCache: vi.fn(async () => undefined),
  generateSmartReplies: vi.fn(),
  deleteAiCache: vi.fn(async () => undefined),
}));

configure({ asyncUtilTimeout: 3_000 });

const message = (id: string, over: Partial<DbMessage> = {}) =>
  ({ id, thread_id: "t1", account_id: "a1", from_address: "asa@kund.se", reply_to: null, subject: "Offert", date: 1, ...over }) as DbMessage;
const one = [message("m1")];
const two = [message("m1"), message("m2", { reply_to: "svar@kund.se", subject: "Re: Offert" })];

beforeEach(() => {
  vi.mocked(ai.isAiAvailable).mockReset().mockResolvedValue(true);
  vi.mocked(ai.summarizeThread).mockReset().mockResolvedValue("Åsa vill ha en offert.");
  vi.mocked(ai.generateSmartReplies).mockReset().mockResolvedValue(["Tack, jag återkommer.", "Låter bra!", "Kan vi ses på fredag?"]);
  useComposerStore.getState().closeComposer();
});
afterEach(cleanup);

function both(messages: DbMessage[], noReply = false) {
  return render(
    <>
      <ThreadSummaryPanel threadId="t1" accountId="a1" messages={messages} />
      <SmartRepliesPanel threadId="t1" accountId="a1" messages={messages} noReply={noReply} />
    </>,
  );
}

describe("which panels show", () => {
  it.each([
    ["one message: quick replies, no summary", one, false, true, false, true],
    ["a no-reply last sender: summary, no quick replies", two, true, true, true, false],
    ["AI off: neither takes any space", two, false, false, false, false],
  ])("%s", async (_, messages, noReply, available, summary, replies) => {
    vi.mocked(ai.isAiAvailable).mockResolvedValue(available);
    const { container } = both(messages, noReply);
    await waitFor(() => expect(ai.isAiAvailable).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 50));
    expect(!!container.querySelector("[data-ai-summary]")).toBe(summary);
    expect(!!container.querySelector("[data-smart-replies]")).toBe(replies);
    if (!summary && !replies) expect(container.innerHTML).toBe("");
    // A thread of one message never asks on behalf of the summary.
    expect(vi.mocked(ai.isAiAvailable).mock.calls.length).toBe(messages.length >= 2 ? 2 : 1);
  });
});

describe("summary", () => {
  it("generates once; collapsed it keeps the summary; refreshing while collapsed clears the cache and stays collapsed", async () => {
    both(two);
    await screen.findByText("Åsa vill ha en offert.");
    fireEvent.click(screen.getByText("AI Summary"));
    expect(screen.queryByText("Åsa vill ha en offert.")).toBeNull();
    vi.mocked(ai.summarizeThread).mockResolvedValue("Ny sammanfattning.");
    fireEvent.click(screen.getByTitle("Refresh summary"));
    await waitFor(() => expect(ai.summarizeThread).toHaveBeenCalledTimes(2));
    expect(ai.clearSummaryCache).toHaveBeenCalledWith("a1", "t1");
    expect(screen.queryByText("Ny sammanfattning.")).toBeNull();
    fireEvent.click(screen.getByText("AI Summary"));
    expect(screen.getByText("Ny sammanfattning.")).toBeTruthy();
  });

  it("a failed generation is logged, leaves the header, and is not retried", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.mocked(ai.summarizeThread).mockRejectedValue(new Error("model down"));
    const view = both(two);
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to summarize thread:", expect.any(Error)));
    view.rerender(
      <>
        <ThreadSummaryPanel threadId="t1" accountId="a1" messages={[...two]} />
        <SmartRepliesPanel threadId="t1" accountId="a1" messages={[...two]} noReply={false} />
      </>,
    );
    await new Promise((r) => setTimeout(r, 50));
    expect(ai.summarizeThread).toHaveBeenCalledTimes(1);
    expect(screen.getByText("AI Summary")).toBeTruthy();
  });
});

describe("quick replies", () => {
  it("a chip answers the last message's reply-to address with the text in a paragraph, the subject's prefix not doubled", async () => {
    both(two);
    fireEvent.click(await screen.findByText("Kan vi ses på fredag?"));
    const c = useComposerStore.getState();
    expect([c.isOpen, c.mode, c.to, c.subject, c.bodyHtml, c.threadId, c.inReplyToMessageId]).toEqual([
      true,
      "reply",
      ["svar@kund.se"],
      "Re: Offert",
      "<p>Kan vi ses på fredag?</p>",
      "t1",
      "m2",
    ]);
  });

  it("refresh drops the cached suggestions first", async () => {
    both(one);
    await screen.findByText("Låter bra!");
    vi.mocked(ai.generateSmartReplies).mockResolvedValue(["Nej tack."]);
    fireEvent.click(screen.getByTitle("Refresh suggestions"));
    await screen.findByText("Nej tack.");
    expect(ai.deleteAiCache).toHaveBeenCalledWith("a1", "t1", "smart_replies");
    expect(screen.queryByText("Låter bra!")).toBeNull();
  });
});
