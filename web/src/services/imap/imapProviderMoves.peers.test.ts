/**
 * The IMAP provider's moves through `dariv-hostd` against the Dovecot peer, with MOVE and with the
 * copy-and-expunge road of a server without it: each checked by where the messages are on the
 * server afterwards, not by the commands alone. (The other operations are in imapProvider.peers.test.ts.)
 */
import { describe, expect, it, vi } from "vitest";
import { captureConsole } from "../../testing/harness";
import { ImapProvider } from "./imapProvider";
import { ACC, storeLabelRows, unavailable, uniqueSubject, useAccount, useProviderSmtp, type Action } from "./__fixtures__/providerAccount";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

captureConsole();
const smtp = useProviderSmtp();

interface MoveCase {
  label: string;
  /** Label rows to store instead of the listed folders. */
  labels?: Array<[string, string, string | null]>;
  /** Folder per planted message, in the order their ids are passed. */
  planted: string[];
  act: Action;
  /** Source and destination of each move command, in order. */
  moves: Array<[string, string]>;
  /** Where each planted message is afterwards. */
  after: string[];
}

const MOVE_CASES: MoveCase[] = [
  {
    label: "archive from INBOX and Sent, one already archived",
    planted: ["INBOX", "Sent", "INBOX", "Archive"],
    act: (p, ids) => p.archive("t", ids),
    moves: [
      ["INBOX", "Archive"],
      ["Sent", "Archive"],
    ],
    after: ["Archive", "Archive", "Archive", "Archive"],
  },
  { label: "archive of no messages", planted: [], act: (p) => p.archive("t", []), moves: [], after: [] },
  {
    label: "archive where every folder lives under INBOX and none is an archive",
    labels: [
      ["INBOX", "INBOX", null],
      ["SENT", "INBOX.Sent", null],
      ["DRAFT", "INBOX.Drafts", null],
    ],
    planted: ["INBOX"],
    act: (p, ids) => p.archive("t", ids),
    moves: [["INBOX", "INBOX.Archive"]],
    after: ["INBOX.Archive"],
  },
  {
    label: "archive with no archive folder among INBOX, Sent and Drafts",
    labels: [
      ["INBOX", "INBOX", null],
      ["SENT", "Sent", "\\Sent"],
      ["DRAFT", "Drafts", "\\Drafts"],
    ],
    planted: ["INBOX", "Sent"],
    act: (p, ids) => p.archive("t", [...ids, "not-an-imap-id"]),
    moves: [
      ["INBOX", "Archive"],
      ["Sent", "Archive"],
    ],
    after: ["Archive", "Archive"],
  },
  { label: "trash", planted: ["INBOX"], act: (p, ids) => p.trash("t", ids), moves: [["INBOX", "Trash"]], after: ["Trash"] },
  {
    label: "spam, on a server without a junk folder",
    planted: ["INBOX"],
    act: (p, ids) => p.spam("t", ids, true),
    moves: [["INBOX", "Junk"]],
    after: ["Junk"],
  },
  {
    label: "not spam: back to INBOX, what is there stays",
    planted: ["Trash", "INBOX"],
    act: (p, ids) => p.spam("t", ids, false),
    moves: [["Trash", "INBOX"]],
    after: ["INBOX", "INBOX"],
  },
  {
    label: "to a folder by its label",
    planted: ["INBOX"],
    act: (p, ids) => p.moveToFolder("t", ids, "folder-Work Items"),
    moves: [["INBOX", "Work Items"]],
    after: ["Work Items"],
  },
  {
    label: "to a folder without a label row, named by its id",
    planted: ["INBOX"],
    act: (p, ids) => p.moveToFolder("t", ids, "folder-Projekt X"),
    moves: [["INBOX", "Projekt X"]],
    after: ["Projekt X"],
  },
];

describe.skipIf(unavailable).each([
  ["MOVE", [] as string[]],
  ["copy, \\Deleted and expunge", ["--no-move"]],
])("moves on a server with %s", (_road, args) => {
  const account = useAccount(args, smtp);

  it.each(MOVE_CASES.map((c) => [c.label, c] as const))("%s", async (_label, c) => {
    if (c.labels) await storeLabelRows(c.labels);
    const subjects = c.planted.map(() => uniqueSubject("move"));
    const ids: string[] = [];
    for (const [i, folder] of c.planted.entries()) ids.push(await account.plant(folder, subjects[i]!));

    const from = account.peer().bridge.calls.length;
    await c.act(new ImapProvider(ACC), ids);
    const commands = account.commandsSince(from);
    const moves = commands
      .filter((x) => x.name === "imap_move_messages")
      .map((x) => {
        const a = x.args as { folder: string; destination: string };
        return [a.folder, a.destination];
      });
    expect(moves).toEqual(c.moves);
    if (c.planted.length === 0) expect(commands).toEqual([]);
    for (const [i, subject] of subjects.entries()) expect(await account.foldersOf(subject)).toEqual([c.after[i]]);
  });
});

