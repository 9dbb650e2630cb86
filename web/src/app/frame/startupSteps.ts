import type { CloudUser } from "../settings/CloudSignInScreen";

export interface CloudSession {
  /** True until the stored user has been read. */
  loading: boolean;
  user: CloudUser | null;
  signIn(user: CloudUser): void;
}

const STILL_LOADING: CloudSession = { loading: true, user: null, signIn: () => undefined };

// Placeholder: the cloud session arrives later; until then the stored user is "still loading".
export function useCloudSession(): CloudSession {
  return STILL_LOADING;
}

// Placeholder: the release-notes check arrives with the frame's start-up; until then nothing is due.
export function useWhatsNewCheck(_signedIn: boolean): void {}
