/**
 * Who a reply goes to and what its subject says. The reply window, the send code and the quick
 * reply's recipient summary all answer the same message the same way, so the rules live here once.
 */
import { normalizeEmail } from "../../core/data/addresses";
import type { Recipient } from "./composeRecords";

/** An address as a message header gave it; the name may be missing. */
export interface HeaderRecipient {
  name: string | null;
  email: string;
}

export type ReplyRecipientMode = "reply" | "replyAll";

export interface ReplyRecipientsInput<R extends HeaderRecipient = HeaderRecipient> {
  from: R;
  to: readonly R[];
  cc: readonly R[];
  replyTo: readonly R[];
  myEmail?: string | null;
  mode: ReplyRecipientMode;
}

export interface ReplyRecipients<R extends HeaderRecipient = HeaderRecipient> {
  to: R[];
  cc: R[];
  repliedToOwnMessage: boolean;
}

/**
 * The entries worth addressing, in order: each real address once (compared lower-cased and
 * trimmed) and none of `excluded`. The kept entries are the caller's own objects.
 */
export function filterAddresses<R extends HeaderRecipient>(list: readonly R[], excluded: ReadonlySet<string> = new Set()): R[] {
  const seen = new Set<string>();
  const kept: R[] = [];
  for (const entry of list) {
    const address = normalizeEmail(entry.email ?? "");
    if (address === "" || !address.includes("@") || seen.has(address) || excluded.has(address)) continue;
    seen.add(address);
    kept.push(entry);
  }
  return kept;
}

export function computeReplyRecipients<R extends HeaderRecipient>({
  from,
  to,
  cc,
  replyTo,
  myEmail,
  mode,
}: ReplyRecipientsInput<R>): ReplyRecipients<R> {
  const me = normalizeEmail(myEmail ?? "");
  const excluded = new Set(me === "" ? [] : [me]);
  const toList = filterAddresses(to, excluded);
  const ccList = filterAddresses(cc, excluded);
  const own = me !== "" && normalizeEmail(from.email ?? "") === me;
  const notIn = (chosen: readonly R[]) => {
    const taken = new Set(chosen.map((r) => normalizeEmail(r.email)));
    return ccList.filter((r) => !taken.has(normalizeEmail(r.email)));
  };

  // Answering one's own message continues the conversation with the people it went to.
  if (own && toList.length > 0) {
    return { to: toList, cc: mode === "replyAll" ? notIn(toList) : [], repliedToOwnMessage: true };
  }
  const filteredReplyTo = filterAddresses(replyTo, excluded);
  // The sender is the last resort even when its address looks wrong: the user sees it and can fix it.
  const targets = filteredReplyTo.length > 0 ? filteredReplyTo : [from];
  if (mode === "reply") return { to: targets, cc: [], repliedToOwnMessage: own };
  const all = filterAddresses([...targets, ...toList], excluded);
  const finalTo = all.length > 0 ? all : [from];
  return { to: finalTo, cc: notIn(finalTo), repliedToOwnMessage: own };
}

const REPLY_PREFIX = /^\s*(?:sv|re|vb|fw|fwd)\s*:\s*/i;

/** The subject without one leading reply or forward prefix; a second prefix stays. */
export function stripOneReplyPrefix(subject: string): string {
  return subject.replace(REPLY_PREFIX, "").trim();
}

export type ReplyWindowMode = ReplyRecipientMode | "forward";

/** What a reply tab starts with, taken from the message answered. */
export interface ReplyTabFields {
  to: Recipient[];
  cc: Recipient[];
  subject: string;
}

/** The recipients and subject a tab of the reply window computes; every entry gets a name. */
export function replyTabFields(
  original: {
    subject: string;
    fromName: string | null;
    fromEmail: string;
    toRecipients: readonly HeaderRecipient[];
    ccRecipients: readonly HeaderRecipient[];
    replyToRecipients: readonly HeaderRecipient[];
  },
  mode: ReplyWindowMode,
  selfEmail: string | null | undefined,
): ReplyTabFields {
  const base = stripOneReplyPrefix(original.subject);
  if (mode === "forward") return { to: [], cc: [], subject: `VB: ${base}` };
  const named = (r: HeaderRecipient): Recipient => ({ name: r.name || r.email, email: r.email });
  const result = computeReplyRecipients({
    from: { name: original.fromName || original.fromEmail, email: original.fromEmail },
    to: original.toRecipients,
    cc: original.ccRecipients,
    replyTo: original.replyToRecipients,
    myEmail: selfEmail,
    mode,
  });
  return { to: result.to.map(named), cc: result.cc.map(named), subject: `SV: ${base}` };
}
