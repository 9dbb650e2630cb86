/**
 * Groups the IMAP messages of one sync run into conversations.
 *
 * Messages are joined by their Message-ID, References and In-Reply-To headers; conversations the
 * headers leave apart are joined by their normalised subject. A conversation is named after the
 * identifier at its root alone, so two runs that see different parts of it name it alike without
 * reading the database. Those names are stored as thread ids for good: any change to what this
 * module groups or how it names a group re-threads users' mail (the golden test pins both).
 *
 * Reference chains can be thousands of messages deep, so every walk here is a loop, never a
 * recursion.
 */

/** One message as threading sees it. */
export interface ThreadableMessage {
  /** The local message id. */
  id: string;
  /** The Message-ID without angle brackets, or the synthetic identifier of a message without one. */
  messageId: string;
  /** Header text, read by `parseMessageIdList`: ids in "<…>", or one bare local@domain id. */
  inReplyTo: string | null;
  references: string | null;
  subject: string | null;
  /** Milliseconds since the epoch; 0 when the message's date could not be read. */
  date: number;
}

export interface ThreadNode {
  /** The identifier the node stands for. */
  messageId: string;
  /** The message carrying this identifier, or null when the identifier is only referenced. */
  message: ThreadableMessage | null;
  parent: ThreadNode | null;
  children: ThreadNode[];
}

export interface ThreadGroup {
  /** "imap-thread-" and the hash of the root identifier. */
  threadId: string;
  /** Local ids of the group's messages, oldest first. */
  messageIds: string[];
}

const THREAD_ID_PREFIX = "imap-thread-";

/**
 * The value without its comments: "(…)", which may nest and hold "\)", outside quoted strings.
 * Each comment leaves a blank, so it cannot join the words around it.
 */
function withoutComments(text: string): string {
  let out = "";
  let depth = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i] as string;
    if (c === "\\" && (quoted || depth > 0) && i + 1 < text.length) {
      if (depth === 0) out += text.slice(i, i + 2);
      i += 1;
    } else if (depth > 0) {
      if (c === "(") depth += 1;
      else if (c === ")") depth -= 1;
    } else if (c === '"') {
      quoted = !quoted;
      out += c;
    } else if (c === "(" && !quoted) {
      depth = 1;
      out += " ";
    } else {
      out += c;
    }
  }
  return out;
}

/** One local@domain identifier written without brackets: nothing a sentence or a list would hold. */
const BARE_MESSAGE_ID = /^[^\s<>()[\],;:"\\@]+@[^\s<>()[\],;:"\\@]+$/;

/**
 * The identifiers a References or In-Reply-To text lists, in order, duplicates kept: each one in
 * "<…>", or, without brackets, the whole value when it is one local@domain token. Anything else
 * names no message: older mailers write prose here ("Your message of Tue, 3 Dec …"), whose words,
 * taken for identifiers, would join unrelated conversations under thread ids stored for good.
 */
export function parseMessageIdList(text: string | null | undefined): string[] {
  if (!text) return [];
  const value = withoutComments(text);
  const ids: string[] = [];
  let from = 0;
  for (;;) {
    const open = value.indexOf("<", from);
    if (open < 0) break;
    const close = value.indexOf(">", open + 1);
    if (close < 0) {
      // A value cut before its last ">", as the host's parser reads it: the id if it is whole.
      const rest = value.slice(open + 1).trim();
      if (BARE_MESSAGE_ID.test(rest)) ids.push(rest);
      break;
    }
    const id = value.slice(open + 1, close).trim();
    if (id !== "") ids.push(id);
    from = close + 1;
  }
  if (ids.length > 0) return ids;
  const bare = value.trim();
  return BARE_MESSAGE_ID.test(bare) ? [bare] : [];
}

/**
 * The host's identifier list (the ids of a References field, brackets removed, one blank between
 * them) as header text: each id in brackets, so that `parseMessageIdList` reads them all.
 */
export function hostMessageIdList(list: string | null | undefined): string | null {
  if (!list) return null;
  const ids = list.split(" ").filter((id) => id !== "");
  return ids.length > 0 ? ids.map((id) => `<${id}>`).join(" ") : null;
}

/**
 * The stored References of a message as a reply carries them on: "<…>" ids as they are, and a
 * blank-separated local@domain token (rows stored before brackets were kept) put in brackets.
 * Other words are dropped: such rows may hold an older mailer's prose, which no References field
 * of ours should repeat.
 */
export function storedReferences(stored: string | null | undefined): string[] {
  const ids: string[] = [];
  for (const piece of (stored ?? "").split(/\s+/)) {
    if (/^<[^<>\s]+>$/.test(piece)) ids.push(piece);
    else if (BARE_MESSAGE_ID.test(piece)) ids.push(`<${piece}>`);
  }
  return ids;
}

const LIST_TAG = /^\[[^\]]*\]\s*/;
const REPLY_OR_FORWARD = /^(?:re|fwd|fw)\s*:\s*/i;

/**
 * The subject without leading list tags and reply or forward prefixes. Case is kept, and numbered
 * or translated prefixes ("Re[2]:", "SV:", "AW:") stay: each would need its own rule, and any new
 * rule changes which conversations are joined.
 */
export function normalizeThreadSubject(subject: string | null | undefined): string {
  if (!subject) return "";
  let s = subject.trim();
  for (;;) {
    const before = s;
    s = s.replace(LIST_TAG, "");
    s = s.replace(REPLY_OR_FORWARD, "");
    if (s === before) break;
  }
  return s.trim();
}

/** djb2 over UTF-16 code units, kept to 32 bits after every step, in lower-case hexadecimal. */
export function djb2Hex(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i += 1) {
    h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  }
  return h.toString(16);
}

export function makeImapThreadId(identifier: string): string {
  return THREAD_ID_PREFIX + djb2Hex(identifier);
}

/**
 * Makes `child` a child of `parent`, moving it from a former parent. Refused when it would close a
 * loop (child is parent or one of its ancestors) and a no-op when parent already is its parent.
 */
export function linkChild(parent: ThreadNode, child: ThreadNode): void {
  if (child === parent || child.parent === parent) return;
  // An ancestor of parent has at least one child, so a childless node cannot close a loop; this
  // spares the walk up a deep chain for the common case of a new message under its last reference.
  if (child.children.length > 0) {
    for (let up = parent.parent; up !== null; up = up.parent) if (up === child) return;
  }
  const former = child.parent;
  if (former !== null) {
    const at = former.children.indexOf(child);
    if (at >= 0) former.children.splice(at, 1);
  }
  child.parent = parent;
  parent.children.push(child);
}

// The early threading of an initial sync threads the same message records again after every
// chunk, with reference lists as long as their conversations. What each record's headers say is
// worked out once per record and header text, and identifiers become small numbers, so a pass
// finds a node by array index instead of hashing the same long strings again.
const interned = new Map<string, number>();
const internedNames: string[] = [];
let internEpoch = 0;
// Dropped and begun again past this size, so a long-running window does not keep every identifier
// it ever threaded; records' cached numbers from before are then worked out again.
const INTERN_LIMIT = 1_000_000;

function intern(id: string): number {
  let n = interned.get(id);
  if (n === undefined) {
    n = internedNames.length;
    internedNames.push(id);
    interned.set(id, n);
  }
  return n;
}

interface ParsedHeaders {
  messageId: string;
  references: string | null;
  inReplyTo: string | null;
  subject: string | null;
  epoch: number;
  ownNumber: number;
  referenceNumbers: readonly number[];
  normalizedSubject: string | null;
}
const parsedHeaders = new WeakMap<ThreadableMessage, ParsedHeaders>();

function headersOf(message: ThreadableMessage): ParsedHeaders {
  let parsed = parsedHeaders.get(message);
  if (
    parsed === undefined ||
    parsed.epoch !== internEpoch ||
    parsed.messageId !== message.messageId ||
    parsed.references !== message.references ||
    parsed.inReplyTo !== message.inReplyTo ||
    parsed.subject !== message.subject
  ) {
    const list = parseMessageIdList(message.references);
    for (const id of parseMessageIdList(message.inReplyTo)) if (!list.includes(id)) list.push(id);
    parsed = {
      messageId: message.messageId,
      references: message.references,
      inReplyTo: message.inReplyTo,
      subject: message.subject,
      epoch: internEpoch,
      ownNumber: intern(message.messageId),
      referenceNumbers: list.map(intern),
      normalizedSubject: null,
    };
    parsedHeaders.set(message, parsed);
  }
  return parsed;
}

function normalizedSubjectOf(message: ThreadableMessage): string {
  const parsed = headersOf(message);
  parsed.normalizedSubject ??= normalizeThreadSubject(message.subject);
  return parsed.normalizedSubject;
}

/**
 * The nodes of one pass: found by identifier number, listed in creation order (which decides root
 * order, and with it subject grouping and output). The slots outlive the pass but are stamped
 * with it, and cleared at its end so they hold no messages between passes.
 */
class NodeTable {
  private static slots: Array<ThreadNode | undefined> = [];
  private static stamps: number[] = [];
  private static pass = 0;
  readonly nodes: ThreadNode[] = [];
  private readonly numbers: number[] = [];
  private readonly pass: number;

  constructor() {
    NodeTable.pass += 1;
    this.pass = NodeTable.pass;
  }

  nodeFor(number: number): ThreadNode {
    if (NodeTable.stamps[number] === this.pass) return NodeTable.slots[number] as ThreadNode;
    const node: ThreadNode = { messageId: internedNames[number] as string, message: null, parent: null, children: [] };
    NodeTable.slots[number] = node;
    NodeTable.stamps[number] = this.pass;
    this.nodes.push(node);
    this.numbers.push(number);
    return node;
  }

  roots(): ThreadNode[] {
    const roots: ThreadNode[] = [];
    for (const node of this.nodes) if (node.parent === null) roots.push(node);
    return roots;
  }

  release(): void {
    for (const number of this.numbers) NodeTable.slots[number] = undefined;
  }

  static restart(): void {
    NodeTable.slots = [];
    NodeTable.stamps = [];
  }
}

/** The first non-empty message subject of the subtree, node before children, children in order. */
function subtreeSubject(root: ThreadNode): string {
  const stack: ThreadNode[] = [root];
  while (stack.length > 0) {
    const node = stack.pop() as ThreadNode;
    const message = node.message;
    if (message?.subject) return normalizedSubjectOf(message);
    for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i] as ThreadNode);
  }
  return "";
}

/**
 * Joins roots whose subtrees share a normalised subject. A root that only a reference named stays
 * on top whatever the dates: it is where the conversation began, and keeping its identifier keeps
 * the thread id that runs seeing other parts of the conversation will give it. Between two roots
 * of the same kind the older message leads; a date tie keeps the one met first.
 */
function groupRootsBySubject(roots: ThreadNode[]): void {
  const registered = new Map<string, ThreadNode>();
  for (const root of roots) {
    const subject = subtreeSubject(root);
    if (subject === "") continue;
    const earlier = registered.get(subject);
    if (earlier === undefined) {
      registered.set(subject, root);
    } else if (earlier.message === null && root.message !== null) {
      linkChild(earlier, root);
    } else if (root.message === null && earlier.message !== null) {
      linkChild(root, earlier);
      registered.set(subject, root);
    } else if ((earlier.message?.date ?? 0) <= (root.message?.date ?? 0)) {
      linkChild(earlier, root);
    } else {
      linkChild(root, earlier);
      registered.set(subject, root);
    }
  }
}

/** Messages of the subtree, node before children, skipping nodes an earlier walk of the pass saw. */
function collectMessages(root: ThreadNode, visited: Set<ThreadNode>): ThreadableMessage[] {
  const messages: ThreadableMessage[] = [];
  const stack: ThreadNode[] = [root];
  while (stack.length > 0) {
    const node = stack.pop() as ThreadNode;
    if (visited.has(node)) continue;
    visited.add(node);
    if (node.message !== null) messages.push(node.message);
    for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i] as ThreadNode);
  }
  return messages;
}

/**
 * The conversations of `messages`. Every message stands in at most one group: of several messages
 * with one identifier only the last stands in a group. Groups come in the order their roots were
 * first met.
 */
export function threadMessages(messages: readonly ThreadableMessage[]): ThreadGroup[] {
  if (internedNames.length > INTERN_LIMIT) {
    interned.clear();
    internedNames.length = 0;
    internEpoch += 1;
    NodeTable.restart();
  }
  const table = new NodeTable();

  for (const message of messages) {
    const headers = headersOf(message);
    const own = table.nodeFor(headers.ownNumber);
    own.message = message;
    let previous: ThreadNode | null = null;
    for (const number of headers.referenceNumbers) {
      const node = table.nodeFor(number);
      // A link made by an earlier reference list is kept: the first list to name a pair decides it.
      if (previous !== null && node.parent === null) linkChild(previous, node);
      previous = node;
    }
    // The message hangs under its last reference, moving from a parent guessed by another list.
    if (previous !== null && previous !== own) linkChild(previous, own);
  }

  groupRootsBySubject(table.roots());

  const groups: ThreadGroup[] = [];
  const visited = new Set<ThreadNode>();
  for (const root of table.roots()) {
    const collected = collectMessages(root, visited);
    if (collected.length === 0) continue;
    // Array sort is stable, so equal dates keep the walk order.
    collected.sort((a, b) => a.date - b.date);
    groups.push({ threadId: makeImapThreadId(root.messageId), messageIds: collected.map((m) => m.id) });
  }
  table.release();
  return groups;
}
