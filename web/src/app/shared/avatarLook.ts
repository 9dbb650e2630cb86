/** The initials and the colour of an avatar without a photo. */

/** The avatar colours; an address always maps to the same one. */
export const AVATAR_PALETTE = ["#B4522A", "#5C7A4F", "#6B7A8F", "#A67C52", "#8A6D3B", "#4A6D7C", "#7A5C4F", "#5C5C6B"] as const;

export type AvatarColor = (typeof AVATAR_PALETTE)[number];

const firstLetter = (piece: string): string => (Array.from(piece)[0] ?? "").toUpperCase();

/**
 * One or two upper-case initials of the name (or, when it is blank, of the address), split at
 * blanks, "@" and "."; "•" when there is nothing to take them from.
 */
export function avatarInitials(name: string | null | undefined, email: string | null | undefined): string {
  const source = (name ?? "").trim() || (email ?? "");
  const pieces = source.split(/[\s@.]+/).filter((piece) => piece !== "");
  if (pieces.length === 0) return "•";
  return pieces
    .slice(0, 2)
    .map(firstLetter)
    .join("");
}

/** A palette colour from a 32-bit string hash of the seed (the address), so it never changes. */
export function avatarColor(seed: string): AvatarColor {
  let hash = 0;
  for (let i = 0; i < seed.length; i += 1) hash = (Math.imul(hash, 31) + seed.charCodeAt(i)) | 0;
  return AVATAR_PALETTE[Math.abs(hash) % AVATAR_PALETTE.length] as AvatarColor;
}
