import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CatalogueProvider } from "../../../locales";
import { useTimeZone } from "../../../testing/timeZone";
import { AttachmentChip } from "./AttachmentChip";
import { QuotedOriginal, quotedHtml, type QuotedOriginalSource } from "./QuotedOriginal";
import { ScheduleSendMenu } from "./ScheduleSendMenu";
import { customScheduleLabel } from "./scheduleSendOptions";
import { SendButton, type SendMode } from "./SendButton";
import { UnsubscribeConfirm } from "./UnsubscribeConfirm";

useTimeZone("Europe/Stockholm");

describe("SendButton", () => {
  const more = () => screen.getByRole("button", { name: "More send options" });

  it("sends with the main part and lists the three modes in the menu", () => {
    const onSend = vi.fn<(mode: SendMode) => void>();
    render(<SendButton disabled={false} scheduleLabel={null} onSend={onSend} />);
    fireEvent.click(screen.getByRole("button", { name: /^Send/ }));
    fireEvent.click(more());
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      "SendCtrl+Enter",
      "Send & archiveCtrl+E",
      "Send & snoozeCtrl+H",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: /Send & snooze/ }));
    expect(onSend.mock.calls).toEqual([["send"], ["send-snooze"]]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("reads the pending schedule and still reports a plain send", () => {
    const onSend = vi.fn();
    render(<SendButton disabled={false} scheduleLabel="Imorgon 08:00" onSend={onSend} />);
    const main = screen.getByRole("button", { name: /Send Imorgon 08:00/ });
    fireEvent.click(main);
    expect(onSend).toHaveBeenCalledWith("send");
  });

  it("when disabled, neither sends nor opens its menu", () => {
    const onSend = vi.fn();
    render(<SendButton disabled scheduleLabel={null} onSend={onSend} />);
    // Clicks reach the parts even past the disabled attribute (a custom event), and must still do nothing.
    for (const part of screen.getAllByRole("button")) {
      part.removeAttribute("disabled");
      fireEvent.click(part);
    }
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes a menu opened before it became disabled on a choice, without sending", () => {
    const onSend = vi.fn();
    const { rerender } = render(<SendButton disabled={false} scheduleLabel={null} onSend={onSend} />);
    fireEvent.click(more());
    rerender(<SendButton disabled scheduleLabel={null} onSend={onSend} />);
    fireEvent.click(screen.getByRole("menuitem", { name: /Send & archive/ }));
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes its menu on Escape anywhere and on a press outside, but not on a press inside", () => {
    render(
      <>
        <p>outside</p>
        <SendButton disabled={false} scheduleLabel={null} onSend={() => undefined} />
      </>,
    );
    fireEvent.click(more());
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(more());
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("ScheduleSendMenu", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    // Monday 8 June 2026, 07:00.
    vi.setSystemTime(new Date(2026, 5, 8, 7, 0));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("reports a quick option's moment and label", () => {
    const onPick = vi.fn();
    render(<ScheduleSendMenu onPick={onPick} />);
    expect(screen.getByRole("menu", { name: "Schedule send" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: /Monday 08:00/ }));
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 5, 15, 8, 0).getTime(), "Monday 08:00");
  });

  it("asks for a date and time of one's own and schedules exactly then", () => {
    const onPick = vi.fn();
    render(<ScheduleSendMenu onPick={onPick} />);
    fireEvent.click(screen.getByRole("menuitem", { name: /Pick a date/ }));
    expect(onPick).not.toHaveBeenCalled();
    const field = screen.getByLabelText<HTMLInputElement>("Date and time");
    expect(field.type).toBe("datetime-local");
    // Proposed a week ahead, until the user picks.
    expect(field.value).toBe("2026-06-15T07:00");
    const schedule = screen.getByRole<HTMLButtonElement>("button", { name: "Schedule" });

    fireEvent.change(field, { target: { value: "2026-06-08T06:30" } });
    expect(schedule.disabled).toBe(true);
    fireEvent.click(schedule);
    expect(onPick).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: "2026-07-01T13:45" } });
    fireEvent.click(schedule);
    expect(onPick).toHaveBeenCalledTimes(1);
    const [at, label] = onPick.mock.calls[0]!;
    expect(at).toBe(new Date(2026, 6, 1, 13, 45).getTime());
    expect(label).toBe(customScheduleLabel(new Date(2026, 6, 1, 13, 45)));
  });
});

describe("QuotedOriginal", () => {
  const orig = (over: Partial<QuotedOriginalSource>): QuotedOriginalSource => ({
    bodyHtml: null,
    bodyText: null,
    fullDateLabel: null,
    dateLabel: "12 Jun",
    fromName: null,
    fromEmail: "ada@example.com",
    ...over,
  });

  it("shows plain text with its line breaks, collapses to a pill named by the mode, and expands again", () => {
    const { rerender } = render(
      <QuotedOriginal orig={orig({ bodyText: "Line one\nLine two" })} accountId={null} message={null} mode="forward" />,
    );
    expect(screen.getByText("On 12 Jun, ada@example.com wrote")).toBeTruthy();
    const body = screen.getByText(/Line one/);
    expect(body.textContent).toBe("Line one\nLine two");
    expect(body.classList.contains("v2-quoted-text")).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(screen.queryByText(/Line one/)).toBeNull();
    expect(screen.getByRole("button", { name: "Show original" })).toBeTruthy();

    rerender(<QuotedOriginal orig={orig({ bodyText: "Line one" })} accountId={null} message={null} mode="reply" />);
    fireEvent.click(screen.getByRole("button", { name: "Show quoted message" }));
    expect(screen.getByText("Line one")).toBeTruthy();
  });

  it("prefers the full date and the sender's name, and shows mail HTML sanitised", () => {
    render(
      <QuotedOriginal
        orig={orig({
          fullDateLabel: "Fri 12 Jun 2026, 09:14",
          fromName: "Ada Lovelace",
          bodyHtml: '<p onclick="steal()">Hello <b>there</b></p><script>steal()</script>',
          bodyText: "ignored",
        })}
        accountId={null}
        message={null}
        mode="replyAll"
      />,
    );
    expect(screen.getByText("On Fri 12 Jun 2026, 09:14, Ada Lovelace wrote")).toBeTruthy();
    const body = document.querySelector(".v2-quoted-body")!;
    expect(body.innerHTML).toBe("<p>Hello <b>there</b></p>");
    expect(screen.queryByText("ignored")).toBeNull();
  });

  it("puts inline images in place of cid references, blanks the unknown ones and holds back remote ones", () => {
    const html = quotedHtml('<img src="cid:logo@x"><img src="cid:gone@x"><img src="https://t.example/p.gif">', new Map([["logo@x", "blob:logo"]]));
    const srcs = [...new DOMParser().parseFromString(html, "text/html").images].map((i) => i.getAttribute("src") ?? "");
    expect(srcs[0]).toBe("blob:logo");
    expect(srcs[1]).toMatch(/^data:image\//);
    expect(srcs).toHaveLength(3);
    expect(srcs[2]).not.toContain("t.example");
  });
});

describe("AttachmentChip", () => {
  it("opens on a click of the chip, removes on its x without opening, and says so in its tool tips", () => {
    const onOpen = vi.fn();
    const onRemove = vi.fn();
    render(<AttachmentChip name="report.PDF" mime="" size={1536} onOpen={onOpen} onRemove={onRemove} />);
    const remove = screen.getByRole("button", { name: "Remove report.PDF" });
    expect(remove.title).toBe("Remove attachment");
    fireEvent.click(remove);
    expect(onRemove).toHaveBeenCalledTimes(1);
    expect(onOpen).not.toHaveBeenCalled();

    const chip = screen.getByTitle("report.PDF (2 kB) · Click to open");
    fireEvent.click(chip);
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(screen.getByText("2 kB")).toBeTruthy();
  });

  it("without onOpen or size: no click hint, no size, no button role", () => {
    render(<AttachmentChip name="notes" mime="" onRemove={() => undefined} />);
    const chip = screen.getByTitle("notes");
    expect(chip.getAttribute("role")).toBeNull();
    expect(chip.classList.contains("is-openable")).toBe(false);
  });
});

describe("UnsubscribeConfirm", () => {
  function deferred() {
    let resolve!: () => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  it("asks first, and claims the request sent only once it succeeded", async () => {
    const pending = deferred();
    const onConfirm = vi.fn(() => pending.promise);
    render(<UnsubscribeConfirm target="news@shop.example" onConfirm={onConfirm} />, { wrapper: CatalogueProvider });
    const chip = screen.getByRole("button", { name: "Unsubscribe" });
    expect(chip.title).toBe("Unsubscribe (u)");
    fireEvent.click(chip);
    expect(screen.getByText("news@shop.example").tagName).toBe("B");
    expect(document.body.textContent).toContain("Unsubscribe from news@shop.example?");

    const yes = screen.getByRole("button", { name: "Yes, send" });
    fireEvent.click(yes);
    fireEvent.click(yes);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(document.body.textContent).not.toContain("Unsubscribe sent to");

    await act(async () => pending.resolve());
    expect(document.body.textContent).toBe("Unsubscribe sent to news@shop.example.");
  });

  it("returns to its start with the reason when the request failed, and may be tried again", async () => {
    const onConfirm = vi.fn().mockRejectedValueOnce(new Error("HTTP 500")).mockResolvedValueOnce(undefined);
    render(<UnsubscribeConfirm target="news@shop.example" onConfirm={onConfirm} />, { wrapper: CatalogueProvider });
    fireEvent.click(screen.getByRole("button", { name: "Unsubscribe" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Yes, send" })));
    expect(screen.getByRole("alert").textContent).toBe("Unsubscribe failed: HTTP 500");
    expect(document.body.textContent).not.toContain("Unsubscribe sent to");

    fireEvent.click(screen.getByRole("button", { name: "Unsubscribe" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Yes, send" })));
    expect(document.body.textContent).toBe("Unsubscribe sent to news@shop.example.");
  });

  it("goes back without sending on Cancel", () => {
    const onConfirm = vi.fn();
    render(<UnsubscribeConfirm target="a@b.example" onConfirm={onConfirm} />, { wrapper: CatalogueProvider });
    fireEvent.click(screen.getByRole("button", { name: "Unsubscribe" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Unsubscribe" })).toBeTruthy();
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

