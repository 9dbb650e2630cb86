import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fitMenu, ThreadContextMenu, type ThreadContextMenuProps } from "./ThreadContextMenu";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const ACTIONS = ["onReply", "onReplyAll", "onForward", "onMove", "onSnooze", "onUnsnooze", "onMarkUnread", "onArchive", "onTrash"] as const;

function menu(patch: Partial<ThreadContextMenuProps> = {}) {
  const props: ThreadContextMenuProps = {
    state: { threadId: "t1", x: 300, y: 200 },
    onClose: vi.fn(),
    onReply: vi.fn(),
    onReplyAll: vi.fn(),
    onForward: vi.fn(),
    onMove: vi.fn(),
    onSnooze: vi.fn(),
    onUnsnooze: vi.fn(),
    onMarkUnread: vi.fn(),
    onArchive: vi.fn(),
    onTrash: vi.fn(),
    hasLinkedTask: false,
    ...patch,
  };
  render(<ThreadContextMenu {...props} />);
  return props;
}

const items = () =>
  screen.queryAllByRole("menuitem").map((b) => [b.querySelector(".v2-ctx-label")?.textContent, b.querySelector("kbd")?.textContent]);

describe("where the menu is drawn", () => {
  it.each([
    { name: "100 px from the right of a 1200 px window", at: [1100, 100], window: [1200, 800], drawn: { x: 972, y: 100 } },
    { name: "near the top-left corner", at: [2, 3], window: [1200, 800], drawn: { x: 8, y: 8 } },
    { name: "near the bottom", at: [400, 700], window: [1200, 800], drawn: { x: 400, y: 512 } },
    { name: "in a window smaller than the menu", at: [50, 50], window: [200, 200], drawn: { x: 8, y: 8 } },
  ])("$name", ({ at, window: [w, h], drawn }) => {
    expect(fitMenu(at[0]!, at[1]!, w!, h!)).toEqual(drawn);
  });

  it("places the menu element at the fitted point", () => {
    vi.stubGlobal("innerWidth", 1200);
    vi.stubGlobal("innerHeight", 800);
    menu({ state: { threadId: "t1", x: 1100, y: 100 } });
    const el = screen.getByRole("menu", { name: "Thread actions" });
    expect([el.style.left, el.style.top]).toEqual(["972px", "100px"]);
    expect(el.className).toBe("v2-ctx-menu v2-anim-in");
    vi.unstubAllGlobals();
  });
});

describe("what the menu offers", () => {
  it("for one thread: the entries in order with their key hints, the reply entries marked for the pop-out", () => {
    menu();
    expect(items()).toEqual([
      ["Reply", "r"],
      ["Reply all", "a"],
      ["Forward", "f"],
      ["Move", "m"],
      ["Snooze", "h"],
      ["Mark unread", "⇧U"],
      ["Archive", "e"],
      ["Remove", "#"],
    ]);
    expect(document.querySelectorAll(".v2-ctx-popout")).toHaveLength(3);
    expect(screen.getAllByRole("separator")).toHaveLength(2);
    expect(screen.getByText("Remove").closest("button")?.className).toBe("v2-ctx-item is-danger");
  });

  it.each([
    { name: "in the snoozed view Remove snooze takes Snooze's place under h", patch: { isSnoozedView: true }, entry: ["Remove snooze", "h"] },
    { name: "a task entry when the frame offers one", patch: { onCreateTask: vi.fn() }, entry: ["Create task", "t"] },
    { name: "the linked task when there is one", patch: { onCreateTask: vi.fn(), hasLinkedTask: true }, entry: ["Show linked task", "t"] },
  ])("$name", ({ patch, entry }) => {
    menu(patch);
    expect(items()).toContainEqual(entry);
    if (patch.isSnoozedView) expect(items().map(([label]) => label)).not.toContain("Snooze");
  });

  it("for three selected threads: the heading and the two bulk entries", () => {
    const props = menu({ multiCount: 3 });
    expect(document.querySelector(".v2-ctx-header")?.textContent).toBe("3 threads selected");
    expect(items()).toEqual([
      ["Archive 3 threads", "e"],
      ["Delete 3 threads", "#"],
    ]);
    fireEvent.click(screen.getByText("Delete 3 threads"));
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onTrash).toHaveBeenCalledTimes(1);
  });

  it("runs each entry's action after closing, and keeps the click from the list behind", () => {
    const behind = vi.fn();
    document.body.addEventListener("click", behind);
    const props = menu({ isSnoozedView: true });
    const labels: Array<[string, (typeof ACTIONS)[number]]> = [
      ["Reply", "onReply"],
      ["Reply all", "onReplyAll"],
      ["Forward", "onForward"],
      ["Move", "onMove"],
      ["Remove snooze", "onUnsnooze"],
      ["Mark unread", "onMarkUnread"],
      ["Archive", "onArchive"],
      ["Remove", "onTrash"],
    ];
    for (const [label, action] of labels) {
      fireEvent.click(screen.getByText(label));
      expect(props[action]).toHaveBeenCalledTimes(1);
    }
    expect(props.onSnooze).not.toHaveBeenCalled();
    expect(props.onClose).toHaveBeenCalledTimes(labels.length);
    expect(behind).not.toHaveBeenCalled();
    document.body.removeEventListener("click", behind);
  });
});

describe("how the menu closes", () => {
  it("not by the press that opened it, but by a later press outside; a press inside keeps it", () => {
    const props = menu();
    fireEvent.mouseDown(document.body);
    expect(props.onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersToNextFrame());
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("by Escape, which no other listener sees", () => {
    const other = vi.fn();
    window.addEventListener("keydown", other);
    const props = menu();
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
    expect(other).not.toHaveBeenCalled();
    window.removeEventListener("keydown", other);
  });

  it("draws nothing and listens to nothing while closed", () => {
    const onClose = vi.fn();
    const { container } = render(
      <ThreadContextMenu
        state={null}
        onClose={onClose}
        onReply={vi.fn()}
        onReplyAll={vi.fn()}
        onForward={vi.fn()}
        onMove={vi.fn()}
        onSnooze={vi.fn()}
        hasLinkedTask={false}
        onMarkUnread={vi.fn()}
        onArchive={vi.fn()}
        onTrash={vi.fn()}
      />,
    );
    act(() => vi.advanceTimersToNextFrame());
    fireEvent.mouseDown(document.body);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(container.innerHTML).toBe("");
    expect(onClose).not.toHaveBeenCalled();
  });
});
