// @vitest-environment node
import { describe, expect, it } from "vitest";
import { threadingCorpus } from "./__fixtures__/threadingCorpus";
import { threadMessages, type ThreadableMessage, type ThreadGroup } from "./imapThreading";
import { ThreadNeighbourhoods } from "./threadNeighbourhoods";

const m = (id: string, fields: Partial<ThreadableMessage> = {}): ThreadableMessage => ({
  id,
  messageId: `${id}@x`,
  inReplyTo: null,
  references: null,
  subject: null,
  date: 0,
  ...fields,
});

const key = (g: ThreadGroup) => `${g.threadId}:${g.messageIds.join(",")}`;

/**
 * Adds `messages` chunk by chunk; after each chunk, threading the chunk's neighbourhoods must give
 * exactly the groups that threading everything so far gives for the messages it covers.
 */
function checkAgainstWholeThreading(messages: readonly ThreadableMessage[], chunk: number, drop: (i: number) => boolean = () => false) {
  const hoods = new ThreadNeighbourhoods();
  const kept: ThreadableMessage[] = [];
  let compared = 0;
  for (let start = 0, i = 0; start < messages.length; start += chunk, i += 1) {
    const part = messages.slice(start, start + chunk);
    for (const message of part) {
      kept.push(message);
      hoods.add(message);
    }
    if (drop(i)) {
      hoods.drop(kept.splice(kept.length - part.length, part.length));
      continue;
    }
    const around = hoods.around(part);
    const whole = threadMessages(kept);
    const covered = new Set(around.map((r) => r.id));
    const expected = whole.filter((g) => g.messageIds.some((id) => covered.has(id))).map(key).sort();
    expect(threadMessages(around).map(key).sort()).toEqual(expected);
    // Everything the chunk belongs to is covered.
    for (const message of part) expect(covered.has(message.id)).toBe(true);
    compared += 1;
  }
  return compared;
}

describe("ThreadNeighbourhoods", () => {
  it.each([1, 7, 25, 200])("threads the shared corpus in chunks of %i as the whole run does", (chunk) => {
    const corpus = threadingCorpus();
    expect(checkAgainstWholeThreading(corpus, chunk)).toBeGreaterThan(0);
    // Newest first, as the inbox arrives.
    expect(checkAgainstWholeThreading([...corpus].reverse(), chunk)).toBeGreaterThan(0);
  });

  it("leaves out what a failed chunk brought, and threads the rest as the whole run does", () => {
    const corpus = threadingCorpus();
    expect(checkAgainstWholeThreading(corpus, 25, (i) => i % 3 === 1)).toBeGreaterThan(0);
  });

  it.each<[string, ThreadableMessage[], string[], string[]]>([
    ["a reply reaches its parent by In-Reply-To", [m("a"), m("b", { inReplyTo: "<a@x>" }), m("c")], ["b"], ["a", "b"]],
    ["a reference named only by others joins them", [m("a", { references: "<r@x>" }), m("b", { references: "<r@x>" }), m("c")], ["b"], ["a", "b"]],
    ["one subject, whatever the prefixes", [m("a", { subject: "Plans" }), m("b", { subject: "Re: [list] Plans" }), m("c", { subject: "Other" })], ["b"], ["a", "b"]],
    ["a copy shares its identifier", [m("a"), m("a2", { messageId: "a@x" }), m("c")], ["a2"], ["a", "a2"]],
    ["a chain of links, in the order added", [m("a", { subject: "S" }), m("b", { references: "<q@x>" }), m("c", { subject: "S", references: "<q@x>" })], ["b"], ["a", "b", "c"]],
    ["nothing shared", [m("a", { subject: "S" }), m("b", { subject: "T" })], ["b"], ["b"]],
    ["a subject that normalises to nothing joins nothing", [m("a", { subject: "Re:" }), m("b", { subject: "Re: " })], ["b"], ["b"]],
  ])("%s", (_label, messages, chunkIds, expected) => {
    const hoods = new ThreadNeighbourhoods();
    for (const message of messages) hoods.add(message);
    const chunk = messages.filter((x) => chunkIds.includes(x.id));
    expect(hoods.around(chunk).map((x) => x.id)).toEqual(expected);
  });
});
