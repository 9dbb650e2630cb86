import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useLabelStore } from "../../stores/labelStore";
import { useThreadStore } from "../../stores/threadStore";
import { labelsOf, scriptedProvider, seedThread, type ScriptedProvider } from "../../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { threadRecord } from "../../testing/threadRecords";
import { MoveDialog } from "./MoveDialog";

useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 5_000 });

const A = "a1";
const label = (id: string, name: string) => ({ id, accountId: A, name, type: "user", colorBg: null, colorFg: null, sortOrder: 0 }) as never;
let provider: ScriptedProvider;

async function account(kind: string) {
  await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, 'me@own.se', $2)", [A, kind]);
  useAccountStore.setState({
    accounts: [{ id: A, email: "me@own.se", displayName: null, avatarUrl: null, isActive: true, provider: kind }],
    activeAccountId: A,
  });
}

beforeEach(() => {
  provider = scriptedProvider();
  setEmailProviderForTests(A, provider);
  useLabelStore.setState({ labels: [label("L1", "Kunder"), label("L2", "Fina INköp"), label("L3", " rum")] });
});
afterEach(() => {
  cleanup();
  clearEmailProvidersForTests();
});

const rows = () => Array.from(document.querySelectorAll("[role=option]")).map((o) => o.querySelector(".flex-1")!.textContent);
const selected = () => document.querySelector("[role=option][aria-selected=true] .flex-1")?.textContent;
const field = () => screen.getByPlaceholderText("Move to...");

describe("filtering and keys", () => {
  beforeEach(() => account("gmail_api"));

  it.each([
    ["", ["Inbox", "Archive", "Trash", "Spam", "Kunder", "Fina INköp", " rum"]],
    ["   ", ["Inbox", "Archive", "Trash", "Spam", "Kunder", "Fina INköp", " rum"]],
    ["in", ["Inbox", "Fina INköp"]],
    [" r", [" rum"]],
    ["zz", []],
  ])("query %j", async (query, expected) => {
    render(<MoveDialog isOpen threadIds={["t1"]} onClose={() => undefined} />);
    fireEvent.change(field(), { target: { value: query } });
    expect(rows()).toEqual(expected);
    if (expected.length === 0) expect(screen.getByText("No matching folders or labels")).toBeTruthy();
    else expect(selected()).toBe(expected[0]);
  });

  it("keeps the highlight at both ends", () => {
    render(<MoveDialog isOpen threadIds={["t1"]} onClose={() => undefined} />);
    fireEvent.keyDown(field(), { key: "ArrowUp" });
    expect(selected()).toBe("Inbox");
    for (let i = 0; i < 10; i += 1) fireEvent.keyDown(field(), { key: "ArrowDown" });
    expect(selected()).toBe(" rum");
    expect(screen.getAllByText("System")).toHaveLength(4);
  });

  it("does nothing without threads and stays open", () => {
    const onClose = vi.fn();
    render(<MoveDialog isOpen threadIds={[]} onClose={onClose} />);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("moving", () => {
  it("a Gmail thread to a label gains it and leaves the inbox; to the inbox keeps its labels", async () => {
    await account("gmail_api");
    await seedThread({ threadId: "g1", labels: ["INBOX"] });
    await seedThread({ threadId: "g2", labels: ["L1"] });
    const threads = [threadRecord("g1", { accountId: A, labelIds: ["INBOX"] }), threadRecord("g2", { accountId: A, labelIds: ["L1"] })];
    useThreadStore.getState().setThreads(threads);
    const done = vi.fn();
    window.addEventListener("dariv-sync-done", done);
    const onClose = vi.fn();
    const view = render(<MoveDialog isOpen threadIds={["g1", "g2"]} onClose={onClose} />);
    fireEvent.change(field(), { target: { value: "Lev" } });
    fireEvent.change(field(), { target: { value: "Kund" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onClose).toHaveBeenCalledTimes(1);
    await waitFor(async () => expect([await labelsOf("g1"), await labelsOf("g2")]).toEqual([["L1"], ["L1"]]));
    await waitFor(() => expect(done).toHaveBeenCalled());
    view.unmount();
    render(<MoveDialog isOpen threadIds={["g2"]} onClose={() => undefined} />);
    fireEvent.click(screen.getByText("Inbox"));
    await waitFor(async () => expect(await labelsOf("g2")).toEqual(["INBOX", "L1"]));
    window.removeEventListener("dariv-sync-done", done);
  });

  it.each([
    ["imap", "Kunder", ["moveToFolder", "L1"]],
    ["imap", "Inbox", ["moveToFolder", "INBOX"]],
    ["office365_api", "Kunder", ["moveToFolder", "L1"]],
  ])("a %s thread moved to %s moves on the server", async (kind, target, [method, folder]) => {
    await account(kind);
    await seedThread({ threadId: "t1", labels: ["INBOX"], messages: [["t1-m1", null]] });
    useThreadStore.getState().setThreads([threadRecord("t1", { accountId: A })]);
    render(<MoveDialog isOpen threadIds={["t1"]} onClose={() => undefined} />);
    fireEvent.click(screen.getByText(target));
    await waitFor(() => expect(provider.calls.some((c) => c.method === method)).toBe(true));
    expect(provider.calls.find((c) => c.method === method)!.args).toEqual(["t1", ["t1-m1"], folder]);
  });
});
