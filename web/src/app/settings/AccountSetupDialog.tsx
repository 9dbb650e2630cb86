export interface AccountSetupDialogProps {
  onClose(): void;
  /** Runs after the new account has been added to the account store, last in its list. */
  onSuccess(): void;
}

// Placeholder: the account setup dialog arrives later.
export function AccountSetupDialog(_props: AccountSetupDialogProps) {
  return null;
}
