/**
 * A page for the thread drag's browser tests: two sidebar targets and two draggable rows in the
 * drag context; drops are recorded instead of applied.
 */
import { useDraggable } from "@dnd-kit/core";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ThreadDragContext, useDropTarget, type ThreadDragData } from "./ThreadDragContext";

declare global {
  interface Window {
    threadDragPage: typeof threadDragPage;
  }
}

const drops: Array<{ target: string; data: ThreadDragData }> = [];
const clicks: string[] = [];

function Target({ id }: { id: string }) {
  const { ref, isOver } = useDropTarget(id);
  return (
    <div ref={ref} data-target={id} data-over={isOver ? "yes" : "no"} style={{ height: 40, margin: 8, background: "#eee" }}>
      {id}
    </div>
  );
}

function Row({ id, threadIds }: { id: string; threadIds: string[] }) {
  const { setNodeRef, listeners, attributes } = useDraggable({ id, data: { threadIds, sourceLabel: "inbox" } });
  return (
    <div ref={setNodeRef} {...listeners} {...attributes} data-row={id} onClick={() => clicks.push(id)} style={{ height: 40, margin: 8, background: "#ddf" }}>
      {id}
    </div>
  );
}

const root = createRoot(document.body.appendChild(document.createElement("div")));
flushSync(() =>
  root.render(
    <ThreadDragContext onDrop={(target, data) => drops.push({ target, data })}>
      <div style={{ display: "flex", gap: 40 }}>
        <div style={{ width: 200 }}>
          <Target id="trash" />
          <Target id="L1" />
        </div>
        <div style={{ width: 300 }}>
          <Row id="one" threadIds={["t1"]} />
          <Row id="two" threadIds={["t2", "t3"]} />
        </div>
      </div>
    </ThreadDragContext>,
  ),
);

const threadDragPage = {
  drops: () => drops,
  clicks: () => clicks,
};
window.threadDragPage = threadDragPage;
