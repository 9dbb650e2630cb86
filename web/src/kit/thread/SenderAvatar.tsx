/** The round sender badge of the earlier lists and message headers. */
import { Check } from "lucide-react";
import { useEffect, useSyncExternalStore } from "react";
import { getCachedPhoto, requestPhoto, subscribePhotoCache, withLogoTheme } from "../../core/photoCache";
import type { EmailDensity } from "../../stores/uiStore";
import { useDarkUi } from "../useDarkUi";

const SIZES: Record<EmailDensity, { px: number; text: string; check: number }> = {
  compact: { px: 28, text: "text-xs", check: 14 },
  default: { px: 36, text: "text-sm", check: 16 },
  spacious: { px: 40, text: "text-sm", check: 16 },
};

export interface SenderAvatarProps {
  email?: string | null;
  name?: string | null;
  size?: EmailDensity;
  accountId?: string | null;
  isMultiSelected?: boolean;
  isRead?: boolean;
}

export const avatarInitial = (name?: string | null, email?: string | null) => ((name || "").trim()[0] ?? (email || "").trim()[0] ?? "?").toUpperCase();

export function SenderAvatar({ email, name, size = "default", accountId, isMultiSelected = false, isRead = false }: SenderAvatarProps) {
  const dark = useDarkUi();
  const photo = useSyncExternalStore(subscribePhotoCache, () => (email ? getCachedPhoto(email) : undefined));
  const look = SIZES[size];
  useEffect(() => {
    if (email && accountId && !isMultiSelected) requestPhoto(accountId, email);
  }, [email, accountId, isMultiSelected]);

  const box = { width: look.px, height: look.px };
  if (isMultiSelected) {
    return (
      <span className="shrink-0 rounded-full bg-accent text-white flex items-center justify-center" style={box} data-avatar="selected">
        <Check size={look.check} />
      </span>
    );
  }
  if (photo) {
    return <img src={withLogoTheme(photo, dark ? "dark" : "light")} alt="" className="shrink-0 rounded-full object-cover" style={box} />;
  }
  return (
    <span
      className={`shrink-0 rounded-full flex items-center justify-center font-medium text-white ${look.text} ${isRead ? "bg-text-tertiary" : "bg-accent"}`}
      style={box}
      data-avatar="initial"
    >
      {avatarInitial(name, email)}
    </span>
  );
}
