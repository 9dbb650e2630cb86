/**
 * The signed-in cloud account, kept in the settings so that it survives a restart (the token
 * itself lives with the REST channel). The main window hydrates it at start-up.
 */
import { create } from "zustand";
import { getSetting, setSetting } from "../core/settings/settings";
import type { CloudUser } from "../services/cloud/accountApi";
import { setCloudAccountCountReader } from "../services/cloud/cloudSocket";
import { setTeamTasksUserReader } from "../services/cloud/teamTasks";
import { useAccountStore } from "./accountStore";

export type { CloudUser } from "../services/cloud/accountApi";

const SETTING = "dariv_account";

interface CloudUserState {
  user: CloudUser | null;
  /** True until the stored user has been read. */
  loading: boolean;
  hydrate(): Promise<void>;
  setUser(user: CloudUser): Promise<void>;
  clearUser(): Promise<void>;
}

function storedUser(text: string | null): CloudUser | null {
  if (!text) return null;
  const parsed: unknown = JSON.parse(text);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  if (typeof record.id !== "string" || typeof record.email !== "string") return null;
  return {
    id: record.id,
    email: record.email,
    ...(typeof record.displayName === "string" ? { displayName: record.displayName } : {}),
  };
}

export const useCloudUserStore = create<CloudUserState>()((set) => ({
  user: null,
  loading: true,
  hydrate: async () => {
    let user: CloudUser | null = null;
    try {
      user = storedUser(await getSetting(SETTING));
    } catch {
      // An unreadable setting is no signed-in user; signing in again writes a good one.
    }
    set({ user, loading: false });
  },
  setUser: async (user) => {
    await setSetting(SETTING, JSON.stringify(user));
    set({ user, loading: false });
  },
  clearUser: async () => {
    await setSetting(SETTING, "");
    set({ user: null, loading: false });
  },
}));

// The session's heartbeat tells the service how many mail accounts this installation has.
setCloudAccountCountReader(() => useAccountStore.getState().accounts.length);

// Pruning team tasks keeps those the signed-in user created or is assigned.
setTeamTasksUserReader(() => useCloudUserStore.getState().user?.id ?? null);
