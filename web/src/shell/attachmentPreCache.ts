/** The job that fills the attachment cache in the background, with this window's providers. */
import { jobSwitch } from "../core/jobs/periodicJob";
import { PRECACHE_INTERVAL_MS, preCacheRecentAttachments } from "../core/files/attachmentCache";
import { getEmailProvider } from "../services/emailProviders";
import { useUiStore } from "../stores/uiStore";

const job = jobSwitch(
  "AttachmentPreCache",
  () =>
    preCacheRecentAttachments({
      isOnline: () => useUiStore.getState().isOnline,
      fetchAttachment: async (accountId, messageId, attachmentId) =>
        (await getEmailProvider(accountId)).fetchAttachment(messageId, attachmentId),
    }),
  PRECACHE_INTERVAL_MS,
);

export const startAttachmentPreCache = job.start;
export const stopAttachmentPreCache = job.stop;
