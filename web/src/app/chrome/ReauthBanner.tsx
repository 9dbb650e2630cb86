// Placeholder: the re-authentication banner arrives later.
export function ReauthBanner() {
  return null;
}
