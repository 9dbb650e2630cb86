/** A looked-up picture: its address, null when none was found, undefined while not looked up. */
export type CachedPhoto = string | null | undefined;

// Placeholder: the contact photo cache arrives with the background services; until then no
// address has a picture and nothing is looked up.
export function getCachedPhoto(_email: string): CachedPhoto {
  return undefined;
}

// Placeholder: see getCachedPhoto.
export function requestPhoto(_accountId: string, _email: string): void {}

// Placeholder: see getCachedPhoto; the cache never changes, so no listener is ever called.
export function subscribePhotoCache(_listener: () => void): () => void {
  return () => undefined;
}

// Placeholder: the company-logo service arrives with the photo cache; until then no address is one
// of its pictures, and every address is returned as it is.
export function setLogoTheme(url: string, _theme: "light" | "dark"): string {
  return url;
}
export const withLogoTheme = setLogoTheme;

// Placeholder: see getCachedPhoto; with nothing looked up there is no lookup to hold back.
export function markPhotoFetchBusy(_ms = 400): void {}
