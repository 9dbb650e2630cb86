import { create } from "zustand";
import { getAccount } from "../core/accounts/accounts";
import {
  deleteLabel as deleteLabelRow,
  getLabel,
  getLabelsForAccount,
  isHiddenLabelId,
  toLabel,
  updateLabelSortOrder,
  upsertLabel,
  upsertServiceLabel,
  type Label,
  type LabelColor,
} from "../core/data/labels";
import { getEmailProvider } from "../services/emailProviders";
import { getGmailClient, type GmailLabel } from "../services/google/gmailClients";

export type { Label, LabelColor } from "../core/data/labels";

export interface LabelChanges {
  name: string;
  /** null removes the colour. */
  color: LabelColor | null;
}

interface LabelState {
  labels: Label[];
  isLoading: boolean;
  loadLabels(accountId: string): Promise<void>;
  clearLabels(): void;
  createLabel(accountId: string, name: string, color?: LabelColor): Promise<void>;
  updateLabel(accountId: string, labelId: string, changes: LabelChanges): Promise<void>;
  deleteLabel(accountId: string, labelId: string): Promise<void>;
  reorderLabels(accountId: string, labelIds: readonly string[]): Promise<void>;
}

// Only the Gmail service keeps label colours itself; every other provider knows folders alone,
// so their colours live in the local row.
async function isGmailAccount(accountId: string): Promise<boolean> {
  return (await getAccount(accountId))?.provider === "gmail_api";
}

function storeGmailLabel(accountId: string, answer: GmailLabel): Promise<void> {
  return upsertServiceLabel(accountId, answer);
}

export const useLabelStore = create<LabelState>()((set, get) => ({
  labels: [],
  isLoading: false,

  loadLabels: async (accountId) => {
    set({ isLoading: true });
    try {
      const rows = await getLabelsForAccount(accountId);
      set({ labels: rows.filter((r) => !isHiddenLabelId(r.id)).map(toLabel), isLoading: false });
    } catch (e) {
      // The sidebar keeps what it showed rather than going blank on a failed read.
      console.error("Failed to load labels:", e);
      set({ isLoading: false });
    }
  },

  clearLabels: () => set({ labels: [], isLoading: false }),

  createLabel: async (accountId, name, color) => {
    if (await isGmailAccount(accountId)) {
      const client = await getGmailClient(accountId);
      await storeGmailLabel(accountId, await client.createLabel(name, color));
    } else {
      const provider = await getEmailProvider(accountId);
      const folder = await provider.createFolder(name);
      await upsertLabel({
        id: folder.id,
        accountId,
        name: folder.name,
        type: "user",
        colorBg: color?.backgroundColor ?? null,
        colorFg: color?.textColor ?? null,
        imapFolderPath: folder.path,
      });
    }
    await get().loadLabels(accountId);
  },

  updateLabel: async (accountId, labelId, { name, color }) => {
    if (await isGmailAccount(accountId)) {
      const client = await getGmailClient(accountId);
      await storeGmailLabel(accountId, await client.updateLabel(labelId, { name, color }));
    } else {
      const row = await getLabel(accountId, labelId);
      if (row?.name !== name) await (await getEmailProvider(accountId)).renameFolder(labelId, name);
      // The folder columns are left NULL and so keep what the sync engine stored.
      await upsertLabel({
        id: labelId,
        accountId,
        name,
        type: row?.type ?? "user",
        colorBg: color?.backgroundColor ?? null,
        colorFg: color?.textColor ?? null,
      });
    }
    await get().loadLabels(accountId);
  },

  deleteLabel: async (accountId, labelId) => {
    if (await isGmailAccount(accountId)) await (await getGmailClient(accountId)).deleteLabel(labelId);
    else await (await getEmailProvider(accountId)).deleteFolder(labelId);
    await deleteLabelRow(accountId, labelId);
    await get().loadLabels(accountId);
  },

  reorderLabels: async (accountId, labelIds) => {
    await updateLabelSortOrder(
      accountId,
      labelIds.map((id, i) => ({ id, sortOrder: i })),
    );
    await get().loadLabels(accountId);
  },
}));
