import { memo, useEffect, useSyncExternalStore, type CSSProperties } from "react";
import { avatarColor, avatarInitials } from "./avatarLook";
import { getCachedPhoto, requestPhoto, subscribePhotoCache, withLogoTheme } from "../../core/photoCache";
import { useDarkUi } from "../../kit/useDarkUi";

export type AvatarSize = "md" | "sm" | "xs";

export interface AvatarProps {
  email: string;
  name?: string;
  /** The account through which the photo is looked up; without it only a cached photo shows. */
  accountId?: string;
  size?: AvatarSize;
  style?: CSSProperties;
}

const SIZE_CLASS: Readonly<Record<AvatarSize, string>> = {
  md: "v2-avatar",
  sm: "v2-avatar v2-avatar-sm",
  xs: "v2-avatar v2-avatar-xs",
};

const IMAGE: CSSProperties = { width: "100%", height: "100%", objectFit: "cover", display: "block" };

/**
 * A round avatar: the contact's photo when the photo cache has one (a company logo drawn for the
 * current theme), else the initials in white on the address's colour.
 */
function AvatarView({ email, name, accountId, size = "md", style }: AvatarProps) {
  const photo = useSyncExternalStore(
    subscribePhotoCache,
    () => getCachedPhoto(email),
    () => undefined,
  );
  const dark = useDarkUi();

  useEffect(() => {
    // The cache ignores an address it holds or is already looking up, so asking again is cheap.
    if (email && accountId) requestPhoto(accountId, email);
  }, [email, accountId]);

  const className = SIZE_CLASS[size];
  if (photo) {
    // An avatar handed to another address (a list row filled with another thread) gets a new image
    // element: one whose source merely changed would go on showing the last person's photo until
    // the new one has loaded. A change of theme keeps the element, and the old logo until the new.
    return (
      <span className={className} style={{ ...style, background: "transparent" }}>
        <img key={email} src={withLogoTheme(photo, dark ? "dark" : "light")} alt="" loading="lazy" decoding="async" style={IMAGE} />
      </span>
    );
  }
  return (
    <span className={className} style={{ background: avatarColor(email), color: "#fff", ...style }}>
      {avatarInitials(name ?? "", email)}
    </span>
  );
}

export const Avatar = memo(AvatarView);
