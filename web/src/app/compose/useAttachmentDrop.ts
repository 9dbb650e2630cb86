import { useCallback, useMemo, useRef, useState, type DragEvent } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { errorMessage } from "../../core/errors/classifyError";
import { toastHub } from "../../core/toastHub";
import { useT } from "../../locales";
import { draggedAttachmentToFile, parseAttachmentDragPayload } from "./attachmentFiles";
import { ATTACHMENT_DRAG_TYPE } from "./composeRecords";

/** The composer's own adding of files: its size limits and error texts apply to drops too. */
export type AddFiles = (files: File[]) => unknown;

export interface AttachmentDropHandlers {
  onDragEnter(event: DragEvent): void;
  onDragOver(event: DragEvent): void;
  onDragLeave(event: DragEvent): void;
  onDrop(event: DragEvent): void;
}

const typesOf = (event: DragEvent): readonly string[] => Array.from(event.dataTransfer?.types ?? []);

// Text, links and threads dragged over a composer are left alone: the element is then no drop
// target and the editor inside handles them as usual.
const isAcceptable = (types: readonly string[]) => types.includes("Files") || types.includes(ATTACHMENT_DRAG_TYPE);

/**
 * Files from the desktop and stored attachments dragged from inside the window, both handed to
 * `addFiles`; `isDragging` says while an acceptable drag is over the composer.
 */
export function useAttachmentDrop(addFiles: AddFiles): { isDragging: boolean; dropHandlers: AttachmentDropHandlers } {
  const t = useT();
  const [isDragging, setIsDragging] = useState(false);
  // Enter and leave fire for every child the pointer crosses; only the count tells when it
  // really left the composer.
  const depth = useRef(0);
  const latest = useRef({ addFiles, t });
  latest.current = { addFiles, t };

  const attachDragged = useCallback(async (text: string) => {
    try {
      const file = await draggedAttachmentToFile(parseAttachmentDragPayload(text));
      await latest.current.addFiles([file]);
    } catch (error) {
      toastHub.push({ kind: "error", title: latest.current.t("E-68i6"), body: errorMessage(error) });
    }
  }, []);

  const dropHandlers = useMemo<AttachmentDropHandlers>(
    () => ({
      onDragEnter(event) {
        if (!isAcceptable(typesOf(event))) return;
        event.preventDefault();
        depth.current += 1;
        setIsDragging(true);
      },
      onDragOver(event) {
        if (!isAcceptable(typesOf(event))) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
      },
      onDragLeave(event) {
        if (!isAcceptable(typesOf(event))) return;
        event.preventDefault();
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setIsDragging(false);
      },
      onDrop(event) {
        const types = typesOf(event);
        if (!isAcceptable(types)) return;
        event.preventDefault();
        depth.current = 0;
        setIsDragging(false);
        // A stored attachment's drag may list files as well; the stored attachment is what the
        // user dragged.
        if (types.includes(ATTACHMENT_DRAG_TYPE)) {
          // The drag data can be read only while the drop event runs.
          const text = event.dataTransfer.getData(ATTACHMENT_DRAG_TYPE);
          if (text) startedInBackground(attachDragged(text));
          return;
        }
        const files = Array.from(event.dataTransfer.files);
        if (files.length > 0) latest.current.addFiles(files);
      },
    }),
    [attachDragged],
  );

  return { isDragging, dropHandlers };
}
