/**
 * Listing, uploading and deleting in the attachments tab, against the cloud peer's REST paths.
 */
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { toastHub } from "../../core/toastHub";
import { jsonReply, useCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { TaskAttachmentsTab } from "./TaskAttachmentsTab";
import { MAX_ATTACHMENT_BYTES } from "./taskAttachments";

const cloud = useCloudPeer();
let peer: CloudPeer;

beforeEach(() => {
  peer = cloud();
  peer.signIn();
  toastHub.clear();
});
afterEach(cleanup);

const LIST = "GET /task-attachments?task_id=t-1";
const row = (id: string, filename: string, size = 2048) => ({ id, task_id: "t-1", filename, size });
const lists = () => peer.http.filter((r) => `${r.method} ${r.url}` === LIST).length;
const posts = () => peer.http.filter((r) => r.method === "POST" && r.url === "/task-attachments");
const toasts = () => toastHub.snapshot().map((t) => [t.title, t.body]);
const names = () => Array.from(document.querySelectorAll(".v2-task-attachment-name"), (n) => n.textContent);
const picker = () => screen.getByTestId<HTMLInputElement>("task-attachment-picker");
const choose = (file: File) => fireEvent.change(picker(), { target: { files: [file] } });
const sized = (bytes: number, name = "fil.bin") => new File([new Uint8Array(bytes)], name);

describe("the attachments tab", () => {
  it("lists the task's files with their sizes, again on every tasks change, and empty when listing fails", async () => {
    peer.answer(LIST, jsonReply({ attachments: [row("a1", "plan.pdf"), row("a2", "bild.png", 1023)] }), jsonReply({ attachments: [row("a1", "plan.pdf")] }), { status: 500, body: "" });
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(names()).toEqual(["plan.pdf", "bild.png"]));
    expect(Array.from(document.querySelectorAll(".v2-task-attachment-size"), (n) => n.textContent)).toEqual(["2 kB", "1023 B"]);
    act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
    await waitFor(() => expect(names()).toEqual(["plan.pdf"]));
    act(() => void window.dispatchEvent(new Event("dariv-tasks-changed")));
    await waitFor(() => expect(names()).toEqual([]));
    expect(lists()).toBe(3);
  });

  it("uploads a file of exactly 10,485,760 bytes, refuses one byte more without a request, and takes the same file twice", async () => {
    peer.answer(LIST, jsonReply({ attachments: [] }), jsonReply({ attachments: [row("a9", "stor.bin")] }));
    peer.answer("POST /task-attachments", jsonReply({ ok: true, attachment: row("a9", "stor.bin") }), jsonReply({ ok: false, error: "File exceeds 10 MB" }));
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(lists()).toBe(1));
    const exact = sized(MAX_ATTACHMENT_BYTES, "stor.bin");
    choose(exact);
    expect(picker().value).toBe("");
    const button = screen.getByRole<HTMLButtonElement>("button", { name: "Uploading…" });
    expect(button.disabled).toBe(true);
    await waitFor(() => expect(names()).toEqual(["stor.bin"]));
    const sent = JSON.parse(posts()[0]?.body ?? "{}") as { task_id: string; filename: string; data_base64: string };
    expect([sent.task_id, sent.filename, sent.data_base64.length]).toEqual(["t-1", "stor.bin", Math.ceil(MAX_ATTACHMENT_BYTES / 3) * 4]);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Attach file" }).disabled).toBe(false);

    choose(sized(MAX_ATTACHMENT_BYTES + 1));
    expect(toasts()).toEqual([["The file is too large", "Max 10 MB per attachment."]]);
    expect(posts()).toHaveLength(1);

    // The same file again, refused by the service's own count this time.
    toastHub.clear();
    choose(exact);
    await waitFor(() => expect(toasts()).toEqual([["The file is too large", "Max 10 MB per attachment."]]));
    expect(posts()).toHaveLength(2);
  });

  it("says an upload failed when the connection drops", async () => {
    peer.answer(LIST, jsonReply({ attachments: [] }));
    peer.answer("POST /task-attachments", { status: 0, drop: true });
    render(<TaskAttachmentsTab taskId="t-1" />);
    choose(sized(10));
    await waitFor(() => expect(toasts()).toEqual([["Could not upload the attachment", "Check your connection and try again."]]));
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Attach file" }).disabled).toBe(false);
  });

  it("deletes without opening, reloads on success and says so on a failure", async () => {
    peer.answer(LIST, jsonReply({ attachments: [row("a1", "plan.pdf"), row("a2", "x.pdf")] }), jsonReply({ attachments: [row("a2", "x.pdf")] }));
    peer.answer("DELETE /task-attachments/a1", jsonReply({ ok: true }));
    peer.answer("DELETE /task-attachments/a2", jsonReply({ ok: false }));
    render(<TaskAttachmentsTab taskId="t-1" />);
    await waitFor(() => expect(names()).toEqual(["plan.pdf", "x.pdf"]));
    fireEvent.click(screen.getAllByRole("button", { name: "Remove attachment" })[0] as HTMLElement);
    await waitFor(() => expect(names()).toEqual(["x.pdf"]));
    fireEvent.click(screen.getByRole("button", { name: "Remove attachment" }));
    await waitFor(() => expect(toasts()).toEqual([["Could not delete the attachment", "Check your connection and try again."]]));
    expect(peer.http.filter((r) => r.method === "GET" && r.url.startsWith("/task-attachments/"))).toEqual([]);
    expect(names()).toEqual(["x.pdf"]);
  });
});
