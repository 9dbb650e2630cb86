/**
 * Dragging threads from the mail list onto the sidebar: a drop on a view or label moves or labels
 * them. Drops are applied thread by thread in order, so a failure leaves the rest untouched.
 */
import { DndContext, DragOverlay, PointerSensor, useDroppable, useSensor, useSensors, type DragEndEvent, type DragStartEvent } from "@dnd-kit/core";
import { useState, type ReactNode } from "react";
import { addThreadLabel, removeThreadLabel } from "../../actions/emailActions";
import { dropChanges } from "../../kit/frame/navItems";
import { useAccountStore } from "../../stores/accountStore";
import { useThreadStore } from "../../stores/threadStore";

/** What a thread row puts on a drag. */
export interface ThreadDragData {
  threadIds: string[];
  sourceLabel: string;
}

const isDragData = (data: unknown): data is ThreadDragData =>
  typeof data === "object" &&
  data !== null &&
  Array.isArray((data as ThreadDragData).threadIds) &&
  typeof (data as ThreadDragData).sourceLabel === "string";

export const dragCountText = (n: number) => (n === 1 ? "1 conversation" : `${n} conversations`);

// The email actions answer a refusal instead of throwing; a drop treats both alike.
async function must(result: Promise<{ success: boolean; queued?: boolean; error?: string }>): Promise<void> {
  const answer = await result;
  if (!answer.success && !answer.queued) throw new Error(answer.error ?? "action failed");
}

/** Applies a drop of `data` onto the target id; answers whether anything changed. */
export async function applyThreadDrop(targetId: string, data: ThreadDragData): Promise<boolean> {
  const accountId = useAccountStore.getState().activeAccountId;
  if (!accountId) return false;
  const { add, remove } = dropChanges(targetId, data.sourceLabel);
  if (add.length === 0 && remove.length === 0) return false;
  try {
    for (const threadId of data.threadIds) {
      for (const label of add) await must(addThreadLabel(accountId, threadId, label));
      for (const label of remove) await must(removeThreadLabel(accountId, threadId, label));
    }
  } catch (error) {
    console.error("Failed to move threads:", error);
    return false;
  }
  useThreadStore.getState().removeThreads(data.threadIds);
  return true;
}

/** Makes a sidebar row a drop target under its navigation or label id. */
export function useDropTarget(id: string) {
  const { setNodeRef, isOver } = useDroppable({ id });
  return { ref: setNodeRef, isOver };
}

export function ThreadDragContext({
  children,
  onDrop = applyThreadDrop,
}: {
  children: ReactNode;
  /** What a drop does; the frame's default changes the threads' labels. */
  onDrop?: (targetId: string, data: ThreadDragData) => unknown;
}) {
  // Plain clicks on a row must stay clicks: a drag begins only after the pointer has moved.
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 8 } }));
  const [dragging, setDragging] = useState<ThreadDragData | null>(null);

  const onDragStart = (event: DragStartEvent) => {
    const data = event.active.data.current;
    setDragging(isDragData(data) ? data : null);
  };
  const onDragEnd = (event: DragEndEvent) => {
    setDragging(null);
    const data = event.active.data.current;
    if (!event.over || !isDragData(data)) return;
    void onDrop(String(event.over.id), data);
  };

  return (
    <DndContext sensors={sensors} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragging(null)}>
      {children}
      <DragOverlay dropAnimation={null}>
        {dragging && (
          <div className="inline-block px-3 py-1.5 rounded-full bg-accent text-white text-xs font-medium shadow-lg" data-drag-pill="">
            {dragCountText(dragging.threadIds.length)}
          </div>
        )}
      </DragOverlay>
    </DndContext>
  );
}
