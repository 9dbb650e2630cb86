import { toastHub } from "../../core/toastHub";
import { useComposerStore } from "../../stores/composerStore";
import { splitByAttachmentBudget } from "../files/fileTypes";
import { readFileAsBase64 } from "../files/readFile";

export const SIZE_LIMIT_WARNING = "Attachment size limit exceeded (24MB)";

/**
 * Adds chosen or dropped files to the composer within the 24 MiB total, in order, stopping at the
 * first that does not fit; the refused ones are named to the user. A file that cannot be read ends
 * the choice there; files added before it stay.
 */
export async function attachFiles(files: readonly File[]): Promise<void> {
  const attachedBytes = useComposerStore.getState().attachments.reduce((sum, a) => sum + a.size, 0);
  const { accepted, refused } = splitByAttachmentBudget(files, attachedBytes);
  if (refused.length > 0) {
    console.warn(SIZE_LIMIT_WARNING);
    toastHub.push({ kind: "error", title: SIZE_LIMIT_WARNING, body: `Not attached: ${refused.map((f) => f.name).join(", ")}` });
  }
  for (const file of accepted) {
    const content = await readFileAsBase64(file);
    useComposerStore.getState().addAttachment({
      id: crypto.randomUUID(),
      file,
      filename: file.name,
      mimeType: file.type || "application/octet-stream",
      size: file.size,
      content,
    });
  }
}
