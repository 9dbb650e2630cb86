/**
 * Which messages of a run threading could ever join, kept up to date as the messages arrive.
 * Threading links a message to the identifiers it names (its own, its References and In-Reply-To)
 * and joins conversations whose roots share a normalised subject; two messages that share neither
 * an identifier nor a subject, directly or through others, never meet. Threading the messages of
 * one neighbourhood alone therefore gives the groups that threading everything gives for them, so
 * the inbox's threads can be brought up to date after each chunk without threading the whole
 * inbox again.
 */
import { normalizeThreadSubject, parseMessageIdList, type ThreadableMessage } from "./imapThreading";

// Identifiers and subjects in one key space; "<" and "=" keep them apart.
const identifierKey = (id: string) => `<${id}`;
const subjectKey = (subject: string) => `=${subject}`;

export class ThreadNeighbourhoods {
  private readonly parent = new Map<string, string>();
  private readonly members = new Map<string, ThreadableMessage[]>();
  private readonly order = new Map<ThreadableMessage, number>();
  private readonly dropped = new Set<ThreadableMessage>();

  private find(key: string): string {
    let root = key;
    for (let up = this.parent.get(root); up !== undefined; up = this.parent.get(root)) root = up;
    for (let at = key; at !== root; ) {
      const up = this.parent.get(at) as string;
      this.parent.set(at, root);
      at = up;
    }
    return root;
  }

  private join(a: string, b: string): string {
    let big = this.find(a);
    let small = this.find(b);
    if (big === small) return big;
    if ((this.members.get(big)?.length ?? 0) < (this.members.get(small)?.length ?? 0)) [big, small] = [small, big];
    this.parent.set(small, big);
    const moving = this.members.get(small);
    if (moving) {
      const into = this.members.get(big);
      if (into) for (const m of moving) into.push(m);
      else this.members.set(big, moving);
      this.members.delete(small);
    }
    return big;
  }

  /** Adds a message after every message added before it. */
  add(message: ThreadableMessage): void {
    this.order.set(message, this.order.size);
    let root = this.find(identifierKey(message.messageId));
    for (const id of parseMessageIdList(message.references)) root = this.join(root, identifierKey(id));
    for (const id of parseMessageIdList(message.inReplyTo)) root = this.join(root, identifierKey(id));
    const subject = normalizeThreadSubject(message.subject);
    if (subject !== "") root = this.join(root, subjectKey(subject));
    const list = this.members.get(root);
    if (list) list.push(message);
    else this.members.set(root, [message]);
  }

  /** Takes messages out again (their store failed); what they joined may stay joined. */
  drop(messages: Iterable<ThreadableMessage>): void {
    for (const m of messages) this.dropped.add(m);
  }

  /** Every message that shares a neighbourhood with one of `messages`, in the order they were added. */
  around(messages: Iterable<ThreadableMessage>): ThreadableMessage[] {
    const roots = new Set<string>();
    for (const m of messages) roots.add(this.find(identifierKey(m.messageId)));
    const out: ThreadableMessage[] = [];
    for (const root of roots) for (const m of this.members.get(root) ?? []) if (!this.dropped.has(m)) out.push(m);
    return out.sort((a, b) => (this.order.get(a) as number) - (this.order.get(b) as number));
  }
}
