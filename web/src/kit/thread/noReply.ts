/** Senders that say in their address that no answer will be read. */
export const NO_REPLY_LOCAL_PARTS: readonly string[] = [
  "noreply",
  "no-reply",
  "no_reply",
  "donotreply",
  "do-not-reply",
  "do_not_reply",
  "mailer-daemon",
];

/** Compared whole: "noreply-news@" is a list that may well take answers. */
export function isNoReplyAddress(address: string | null | undefined): boolean {
  if (!address) return false;
  const at = address.indexOf("@");
  const local = (at < 0 ? address : address.slice(0, at)).trim().toLowerCase();
  return NO_REPLY_LOCAL_PARTS.includes(local);
}
