/** The signed-in user of the cloud account. */
export interface CloudUser {
  id: string;
  email: string;
}

export interface CloudSignInScreenProps {
  onComplete(user: CloudUser): void;
}

// Placeholder: the cloud sign-in screen arrives with the cloud session.
export function CloudSignInScreen(_props: CloudSignInScreenProps) {
  return null;
}
