import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import {
  createMailNote,
  deleteMailNote,
  getMailNote,
  listMailNotes,
  updateMailNote,
  type MailNote,
} from "../../core/data/mailNotes";
import { CatalogueProvider } from "../../locales";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { monthNameShort } from "../shared/dates";
import { formatNoteTime, MailNotesPanel } from "./MailNotesPanel";

useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 10_000 });
afterEach(cleanup);

const ACC = "acc-notes";
const THREAD = "thread-1";

const exec = (sql: string, params: unknown[] = []) => batchExecute([{ sql, params }]);
const rows = async () => (await getDb()).select<MailNote>("SELECT * FROM mail_notes ORDER BY rowid");

describe("mail notes data", () => {
  it("stores a note with the database's clock for both times and reads it back", async () => {
    const before = Math.floor(Date.now() / 1000);
    const note = await createMailNote(ACC, THREAD, "m-a", "Ringde lönekontoret");
    expect(note).toMatchObject({ account_id: ACC, thread_id: THREAD, message_id: "m-a", body: "Ringde lönekontoret" });
    expect(note.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(note.updated_at).toBe(note.created_at);
    expect(Math.abs(note.created_at - before)).toBeLessThanOrEqual(2);
    expect(await getMailNote(note.id)).toEqual(note);
    expect(await getMailNote("no-such-note")).toBeNull();
  });

  it("answers the inserted values with zero times when the row cannot be read back", async () => {
    await exec("CREATE TRIGGER swallow AFTER INSERT ON mail_notes BEGIN DELETE FROM mail_notes WHERE id = NEW.id; END");
    const note = await createMailNote(ACC, THREAD, null, "Borta");
    expect(note).toEqual({ id: note.id, account_id: ACC, thread_id: THREAD, message_id: null, body: "Borta", created_at: 0, updated_at: 0 });
  });

  it("lists the conversation's notes and the message's own, newest first, ties by insertion", async () => {
    const put = (id: string, account: string, thread: string, message: string | null, created: number) =>
      exec("INSERT INTO mail_notes VALUES ($1, $2, $3, $4, $5, $6, $6)", [id, account, thread, message, id, created]);
    await put("thread-old", ACC, THREAD, null, 100);
    await put("a-mid", ACC, THREAD, "m-a", 200);
    await put("b-mid", ACC, THREAD, "m-b", 200);
    await put("thread-tie", ACC, THREAD, null, 200);
    await put("other-thread", ACC, "thread-2", null, 300);
    await put("other-account", "acc-2", THREAD, null, 300);

    const ids = async (message: string | null) => (await listMailNotes(ACC, THREAD, message)).map((n) => n.id);
    expect(await ids("m-a")).toEqual(["thread-tie", "a-mid", "thread-old"]);
    expect(await ids("m-b")).toEqual(["thread-tie", "b-mid", "thread-old"]);
    // No message: only what belongs to the whole conversation.
    expect(await ids(null)).toEqual(["thread-tie", "thread-old"]);
  });

  it("moves a note between the message and the conversation, and deletes it", async () => {
    const note = await createMailNote(ACC, THREAD, "m-a", "Först");
    await updateMailNote(note.id, "Sedan", null);
    expect(await getMailNote(note.id)).toMatchObject({ body: "Sedan", message_id: null, created_at: note.created_at });
    await updateMailNote(note.id, "Sist", "m-b");
    expect((await listMailNotes(ACC, THREAD, "m-b")).map((n) => n.body)).toEqual(["Sist"]);
    expect(await listMailNotes(ACC, THREAD, "m-a")).toEqual([]);
    await deleteMailNote(note.id);
    expect(await rows()).toEqual([]);
  });
});

describe("formatNoteTime", () => {
  it.each([
    [new Date(2026, 5, 7, 9, 5), `7 ${monthNameShort(5)} 09:05`],
    [new Date(2026, 11, 31, 23, 59), `31 ${monthNameShort(11)} 23:59`],
    [new Date(2026, 0, 1, 0, 0), `1 ${monthNameShort(0)} 00:00`],
  ])("%s → %s", (at, text) => {
    expect(formatNoteTime(at.getTime() / 1000)).toBe(text);
  });
});

describe("MailNotesPanel on the real schema", () => {
  const show = (messageId: string, accountId: string | null = ACC) =>
    render(
      <CatalogueProvider>
        <MailNotesPanel accountId={accountId} threadId={THREAD} messageId={messageId} />
      </CatalogueProvider>,
    );
  const field = () => screen.getByPlaceholderText('Add a note… e.g. "Emailed payroll on 17/6"');
  const write = (text: string) => fireEvent.change(field(), { target: { value: text } });
  const noteRows = () => Array.from(document.querySelectorAll(".v2-note-row"));
  const bodies = () => noteRows().map((row) => row.querySelector(".v2-note-body")?.textContent);
  const rowOf = (body: string) => noteRows().find((row) => row.querySelector(".v2-note-body")?.textContent === body) as HTMLElement;
  const saveButton = () => document.querySelector<HTMLButtonElement>(".v2-notes-save")!;

  async function saveNote(text: string, scope: "This email" | "Whole conversation" = "This email"): Promise<void> {
    const count = noteRows().length;
    write(text);
    fireEvent.click(screen.getByRole("button", { name: scope }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(noteRows()).toHaveLength(count + 1));
  }

  it("starts composing without notes, focused, with the empty text and no cancel", async () => {
    show("m-a");
    await waitFor(() => expect(document.activeElement).toBe(field()));
    expect(screen.getByText("No notes yet, what you write here is logged privately on the email.")).toBeTruthy();
    expect(document.querySelector(".v2-notes-cancel")).toBeNull();
    expect(document.querySelector(".v2-notes-loggbok-label")).toBeNull();
    expect(screen.getByRole("button", { name: "This email" }).className).toContain("is-active");
    // Escape with nothing to go back to leaves the text alone.
    write("utkast");
    const escape = fireEvent.keyDown(field(), { key: "Escape" });
    expect(escape).toBe(true);
    expect((field() as HTMLTextAreaElement).value).toBe("utkast");
  });

  it.each([
    ["nothing", ""],
    ["blanks and line breaks", "  \n\t "],
  ])("cannot save %s, by button or by keys", async (_case, text) => {
    show("m-a");
    await waitFor(() => field());
    write(text);
    expect(saveButton().disabled).toBe(true);
    fireEvent.keyDown(field(), { key: "Enter", ctrlKey: true });
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(await rows()).toEqual([]);
  });

  it("shows a conversation note for every message, and a message note only for its own", async () => {
    const first = show("m-a");
    await waitFor(() => field());
    await saveNote("  Mejlade lön 17/6  ", "Whole conversation");
    fireEvent.click(screen.getByRole("button", { name: "Add note" }));
    await saveNote("Bara A");
    expect(bodies()).toHaveLength(2);
    expect((await rows()).map((r) => [r.body, r.message_id])).toEqual([
      ["Mejlade lön 17/6", null],
      ["Bara A", "m-a"],
    ]);
    expect(document.querySelector(".v2-notes-loggbok-label")?.textContent).toBe("Log 2");
    expect(within(rowOf("Bara A")).getByText("This email")).toBeTruthy();
    expect(within(rowOf("Mejlade lön 17/6")).getByText("Whole conversation")).toBeTruthy();
    first.unmount();

    show("m-b");
    await waitFor(() => expect(bodies()).toEqual(["Mejlade lön 17/6"]));
    expect(document.querySelector(".v2-notes-input")).toBeNull();
    expect(document.querySelector(".v2-notes-list")?.className).not.toContain("has-overflow");
  });

  it("moves a note onto the whole conversation when its scope is switched while editing", async () => {
    show("m-a");
    await waitFor(() => field());
    await saveNote("Ringde Anna");
    fireEvent.click(within(rowOf("Ringde Anna")).getByRole("button", { name: "Edit" }));
    expect((field() as HTMLTextAreaElement).value).toBe("Ringde Anna");
    expect(rowOf("Ringde Anna").className).toContain("is-editing");
    expect(screen.getByRole("button", { name: "This email" }).className).toContain("is-active");
    fireEvent.click(screen.getByRole("button", { name: "Whole conversation" }));
    write("Ringde Anna igen");
    fireEvent.click(screen.getByRole("button", { name: "Save change" }));
    await waitFor(() => expect(bodies()).toEqual(["Ringde Anna igen"]));
    expect((await rows()).map((r) => r.message_id)).toEqual([null]);
    expect(within(rowOf("Ringde Anna igen")).getByText("Whole conversation")).toBeTruthy();
    expect(document.querySelector(".v2-notes-input")).toBeNull();
  });

  it('marks a note "edited" only when the change came more than a second after it was written', async () => {
    show("m-a");
    await waitFor(() => field());
    await saveNote("Snabb");
    const edit = async (from: string, to: string) => {
      fireEvent.click(within(rowOf(from)).getByRole("button", { name: "Edit" }));
      write(to);
      fireEvent.keyDown(field(), { key: "Enter", metaKey: true });
      await waitFor(() => expect(bodies()).toContain(to));
    };
    // Saved and changed at once: at most one clock second apart.
    await edit("Snabb", "Snabb rättad");
    expect(rowOf("Snabb rättad").textContent).not.toContain("edited");

    // The same note as if written two seconds before the next change.
    await exec("UPDATE mail_notes SET created_at = created_at - 2, updated_at = updated_at - 2");
    await edit("Snabb rättad", "Senare");
    expect(within(rowOf("Senare")).getByText("edited")).toBeTruthy();
    const [row] = await rows();
    expect(row!.updated_at - row!.created_at).toBeGreaterThanOrEqual(2);
  });

  it("cancels back to the list with Escape or Cancel, and removes a note at once", async () => {
    show("m-a");
    await waitFor(() => field());
    await saveNote("Ett");
    for (const text of ["Två", "Tre"]) {
      fireEvent.click(screen.getByRole("button", { name: "Add note" }));
      await saveNote(text);
    }
    expect(document.querySelector(".v2-notes-list")?.className).toContain("has-overflow");

    fireEvent.click(screen.getByRole("button", { name: "Add note" }));
    write("halvfärdig");
    const escape = fireEvent.keyDown(field(), { key: "Escape" });
    expect(escape).toBe(false);
    expect(document.querySelector(".v2-notes-input")).toBeNull();

    fireEvent.click(within(rowOf("Ett")).getByRole("button", { name: "Edit" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.querySelector(".v2-notes-input")).toBeNull();
    expect(document.querySelector(".is-editing")).toBeNull();

    fireEvent.click(within(rowOf("Ett")).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(bodies()).not.toContain("Ett"));
    expect((await rows()).map((r) => r.body).sort()).toEqual(["Tre", "Två"].sort());
  });

  it("keeps the list as it was when a write fails", async () => {
    show("m-a");
    await waitFor(() => field());
    await saveNote("Kvar");
    await exec("CREATE TRIGGER refuse BEFORE DELETE ON mail_notes BEGIN SELECT RAISE(ABORT, 'read only'); END");
    const failures: unknown[] = [];
    const onRejection = (reason: unknown) => failures.push(reason);
    process.on("unhandledRejection", onRejection);
    try {
      fireEvent.click(within(rowOf("Kvar")).getByRole("button", { name: "Remove" }));
      await waitFor(() => expect(failures).toHaveLength(1));
    } finally {
      process.off("unhandledRejection", onRejection);
    }
    expect(String(failures[0])).toContain("read only");
    expect(bodies()).toEqual(["Kvar"]);
  });

  it("writes nothing without an account", async () => {
    show("m-a", null);
    await waitFor(() => field());
    write("Ingenstans");
    fireEvent.click(saveButton());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(await rows()).toEqual([]);
    expect((field() as HTMLTextAreaElement).value).toBe("Ingenstans");
  });
});
