/**
 * Typed recipient text and the chips it becomes: what the recipient field accepts as an address,
 * and how chips travel on to the send path and the clipboard.
 */
import type { Recipient } from "./composeRecords";
import { formatRecipient } from "./sending/sendHelpers";

/** One chip of a recipient field. */
export type { Recipient };

/** One "@", a "." somewhere after it, and no white space, angle brackets, commas or semicolons. */
export const ADDRESS_PATTERN = /^[^\s<>@,;]+@[^\s<>@,;]+\.[^\s<>@,;]+$/;

export const isValidAddress = (text: string): boolean => ADDRESS_PATTERN.test(text);

// A display name (anything, even holding "<" or ">" inside quotes) before one bracketed address.
const NAME_AND_ADDRESS = /^(.*?)\s*<([^<>]*)>\s*$/s;

function unquoted(name: string): string {
  let out = name.trim();
  const quoted = out.length >= 2 && out.startsWith('"') && out.endsWith('"');
  if (out.startsWith('"')) out = out.slice(1);
  if (out.endsWith('"')) out = out.slice(0, -1);
  // A pasted header writes a quote or backslash inside a quoted name as \" or \\.
  if (quoted) out = out.replace(/\\(["\\])/g, "$1");
  return out.trim();
}

/**
 * The recipient typed text stands for, or null: `Name <address>` (the name may be in double
 * quotes, which are dropped) or a bare address, which is named by its part before "@". One
 * trailing "," or ";" is ignored.
 */
export function parseRecipientInput(text: string): Recipient | null {
  let s = text.trim();
  if (s.endsWith(",") || s.endsWith(";")) s = s.slice(0, -1).trim();
  if (s === "") return null;
  const m = NAME_AND_ADDRESS.exec(s);
  if (m) {
    const email = (m[2] ?? "").trim();
    if (!isValidAddress(email)) return null;
    const name = unquoted(m[1] ?? "");
    return { name: name === "" ? email : name, email };
  }
  if (!isValidAddress(s)) return null;
  return { name: s.slice(0, s.indexOf("@")), email: s };
}

/** Whether the list already holds the address, compared without letter case. */
export function hasRecipient(list: readonly Recipient[], email: string): boolean {
  const wanted = email.toLowerCase();
  return list.some((r) => r.email.toLowerCase() === wanted);
}

/**
 * The chips as one address-list text for a send request: "Name <address>" for a named chip,
 * the bare address otherwise, joined by ", ". A name holding a separator or another special
 * character is written as a quoted string, so the list splits back into the same recipients.
 */
export function recipientListText(list: readonly Recipient[]): string {
  return list.map((r) => formatRecipient(r.name, r.email)).join(", ");
}

/** The chip as the user copies it: "name <address>", or the address alone without a name. */
export function nameAndAddressText(r: Recipient): string {
  return r.name.trim() === "" ? r.email : `${r.name} <${r.email}>`;
}
