import type { CloudUser } from "../../services/cloud/accountApi";

export type { CloudUser } from "../../services/cloud/accountApi";

export interface CloudSignInScreenProps {
  onComplete(user: CloudUser): void;
}

// Placeholder: the cloud sign-in screen arrives with the cloud session.
export function CloudSignInScreen(_props: CloudSignInScreenProps) {
  return null;
}
