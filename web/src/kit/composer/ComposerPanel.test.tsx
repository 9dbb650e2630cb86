import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addContact } from "../../core/data/contacts";
import { insertSignature, type SignatureAutoInsert } from "../../core/data/signatures";
import { insertTemplate } from "../../core/data/templates";
import { batchExecute } from "../../core/db/batchExecute";
import { setSetting } from "../../core/settings/settings";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore, type ComposerMode } from "../../stores/composerStore";
import { useRangeBoxes } from "../../testing/editorLayout";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import * as ai from "./aiServices";
import { ComposerPanel } from "./ComposerPanel";
import { usePendingSends } from "./pendingSends";
import { UndoSendToast } from "./UndoSendToast";

vi.mock("./aiServices", async () => (await import("./__fixtures__/aiStandIn")).aiStandIn());

useSqliteHost({ migrated: true });
captureConsole();
configure({ asyncUtilTimeout: 10_000 });

const ACC = "a1";
const ME = "me@example.se";

const editorElement = () => document.querySelector(".kc-editor .tiptap") as HTMLElement;
const editorHtml = () => editorElement().innerHTML;
// tiptap keeps its instance on the editable element.
const liveEditor = () => (editorElement() as HTMLElement & { editor: import("@tiptap/core").Editor }).editor;

async function openWith(options: Parameters<ReturnType<typeof useComposerStore.getState>["openComposer"]>[0] = {}) {
  render(
    <>
      <ComposerPanel />
      <UndoSendToast />
    </>,
  );
  act(() => useComposerStore.getState().openComposer(options));
  await waitFor(() => expect(editorElement()).toBeTruthy());
}

beforeEach(async () => {
  useComposerStore.getState().closeComposer();
  usePendingSends.setState({ sends: [] });
  await batchExecute([{ sql: "INSERT INTO accounts (id, email, display_name, provider) VALUES ($1, $2, 'Me Myself', 'imap')", params: [ACC, ME] }]);
  useAccountStore.setState({ accounts: [{ id: ACC, email: ME, displayName: "Me Myself", avatarUrl: null, isActive: true, provider: "imap" }], activeAccountId: ACC });
});
useRangeBoxes();
afterEach(() => vi.useRealTimers());

describe("sending behind the undo toast", () => {
  it("waits the configured 30 s, runs the bar for 30 s, and Undo reopens the message unsent", async () => {
    await setSetting("undo_send_delay_seconds", "30");
    await openWith({ to: ["ann@example.se"], subject: "Plan", bodyHtml: "<p>Draft text</p>" });
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(false));
    const row = await screen.findByText("Sending email...");
    expect(row.parentElement!.getAttribute("data-delay-ms")).toBe("30000");
    expect((row.parentElement!.querySelector(".kc-undo-bar") as HTMLElement).style.animationDuration).toBe("30000ms");
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await waitFor(() => expect(useComposerStore.getState().isOpen).toBe(true));
    const s = useComposerStore.getState();
    expect([s.to, s.subject, s.undoSendVisible, s.undoSendTimer]).toEqual([["ann@example.se"], "Plan", false, null]);
    await waitFor(() => expect(editorHtml()).toContain("Draft text"));
    expect(screen.queryByText("Sending email...")).toBeNull();
  });

  it("does nothing without a To recipient, Cc alone is not enough", async () => {
    await openWith({ cc: ["cc@example.se"] });
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Schedule send" })).toHaveProperty("disabled", true);
  });

  it("refuses to schedule from an alias other than the account's address", async () => {
    await openWith({ to: ["ann@example.se"] });
    act(() => useComposerStore.getState().setFromEmail("sales@example.se"));
    fireEvent.click(screen.getByRole("button", { name: "Schedule send" }));
    fireEvent.click(await screen.findByText("Tomorrow morning"));
    expect(await screen.findByText(`Scheduled messages are sent from ${ME}.`)).toBeTruthy();
    expect(useComposerStore.getState().isOpen).toBe(true);
  });

  it("refuses to pop out while attachments are present", async () => {
    await openWith({ to: ["ann@example.se"] });
    act(() =>
      useComposerStore.getState().addAttachment({ id: "x", file: new File(["a"], "a.txt"), filename: "a.txt", mimeType: "text/plain", size: 1, content: "YQ==" }),
    );
    fireEvent.click(screen.getByTitle("Open in new window"));
    expect(await screen.findByText(/Attachments cannot move to a new window/)).toBeTruthy();
    expect(useComposerStore.getState().isOpen).toBe(true);
  });
});

describe("signatures by mode", () => {
  it.each([
    ["new", "new", true],
    ["new", "reply", false],
    ["new", "forward", false],
    ["all", "reply", true],
    ["all", "forward", true],
    ["off", "new", false],
  ] as Array<[SignatureAutoInsert, ComposerMode, boolean]>)("auto-insert %s in mode %s", async (autoInsert, mode, inserted) => {
    await insertSignature({ accountId: ACC, name: "Work", bodyHtml: "<p>-- Me</p>", isDefault: true, autoInsert });
    await openWith({ mode, to: ["ann@example.se"] });
    // The alias read ends with the same batch as the signature's.
    await waitFor(() => expect(screen.getByRole("option", { name: "Work" })).toBeTruthy());
    expect(useComposerStore.getState().signatureHtml).toBe(inserted ? "<p>-- Me</p>" : "");
  });
});

describe("templates", () => {
  it("expands a shortcut with the first To contact's names, and the picker keeps placeholders", async () => {
    await addContact("ann@example.se", "Ann Maria Ek");
    await insertTemplate({ accountId: ACC, name: "Greet", subject: "Hello", bodyHtml: "<p>Hi {{first_name}} ({{last_name}})</p>", shortcut: ";gr" });
    await openWith({ to: ["ann@example.se"] });
    await waitFor(() => expect(screen.getByRole("button", { name: /Templates/ })).toBeTruthy());
    act(() => {
      liveEditor().chain().focus("end").insertContent(" ;gr").run();
    });
    await waitFor(() => expect(editorHtml()).toContain("Hi Ann (Maria Ek)"));
    expect(editorHtml()).not.toContain(";gr");
    expect(useComposerStore.getState().subject).toBe("Hello");
    // The picker inserts the body exactly as stored.
    fireEvent.click(screen.getByRole("button", { name: /Templates/ }));
    fireEvent.click(screen.getByRole("button", { name: /Greet/ }));
    await waitFor(() => expect(editorHtml()).toContain("Hi {{first_name}} ({{last_name}})"));
  });
});

describe("toolbar and AI assist with a fake AI layer", () => {
  it("Improve on an empty message sends nothing; Generate Reply needs thread messages", async () => {
    await openWith({ mode: "reply", to: ["ann@example.se"] });
    fireEvent.click(screen.getByTitle("AI Assist"));
    fireEvent.click(await screen.findByRole("button", { name: "Improve" }));
    expect(ai.transformText).not.toHaveBeenCalled();
    const generate = screen.getByRole("button", { name: "Generate Reply" });
    expect(generate).toHaveProperty("disabled", true);
    fireEvent.keyDown(screen.getByPlaceholderText("Instructions for reply (optional)..."), { key: "Enter" });
    expect(ai.generateReply).not.toHaveBeenCalled();
  });

  it("an AI answer enters through the schema and leaves nothing runnable", async () => {
    await openWith({ to: ["ann@example.se"] });
    fireEvent.click(screen.getByTitle("AI Assist"));
    fireEvent.change(await screen.findByPlaceholderText("Describe what to write..."), { target: { value: "a note" } });
    fireEvent.click(screen.getByRole("button", { name: "Generate" }));
    await waitFor(() => expect(editorHtml()).toContain("Written"));
    expect(ai.composeFromPrompt).toHaveBeenCalledWith("a note");
    expect(useComposerStore.getState().bodyHtml).not.toMatch(/script|onerror/);
    expect(editorElement().querySelector("script, [onerror]")).toBeNull();
  });

  it("shows nothing when AI is unavailable", async () => {
    vi.mocked(ai.isAiAvailable).mockResolvedValueOnce(false);
    await openWith({ to: ["ann@example.se"] });
    fireEvent.click(screen.getByTitle("AI Assist"));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(screen.queryByText("Transform:")).toBeNull();
  });

  it("Link inside a link removes it; a javascript: target is refused", async () => {
    await openWith({ to: ["ann@example.se"], bodyHtml: '<p><a href="https://example.se">site</a> and text</p>' });
    act(() => {
      liveEditor().chain().focus().setTextSelection(3).run();
    });
    fireEvent.click(screen.getByTitle("Link"));
    expect(editorElement().querySelector("a")).toBeNull();
    expect(screen.queryByText("Insert Link")).toBeNull();
    act(() => {
      liveEditor().chain().focus().setTextSelection({ from: 1, to: 5 }).run();
    });
    fireEvent.click(screen.getByTitle("Link"));
    fireEvent.change(await screen.findByPlaceholderText("https://..."), { target: { value: "javascript:alert(1)" } });
    fireEvent.click(screen.getByRole("button", { name: "Insert" }));
    expect(editorElement().querySelector("a")).toBeNull();
  });
});
