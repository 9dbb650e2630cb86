/**
 * The support chat against the cloud peer's session, and its log package read through the real
 * host from a real log folder.
 */
import fs from "node:fs";
import path from "node:path";
import { gunzipSync } from "node:zlib";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WebSocket as WsClient } from "ws";
import { appLogDir, homeDir } from "../../host/path";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { resetCloudSocketForTests, type CloudSocketConstructor } from "../../services/cloud/cloudSocket";
import { useCloudPeer, type PeerFrame } from "../../testing/cloudPeer";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useSupportChatStore } from "../list/supportChatStore";
import { SupportChatDock } from "./SupportChatDock";
import {
  buildSupportLogAttachment,
  maskEmailAddresses,
  packageKb,
  redactForSupport,
  supportLogFileName,
  tailAtLineStart,
} from "./supportLog";

useDbPeer(migratedHostd);
const cloud = useCloudPeer();

let logDir: string;
beforeEach(async () => {
  activateCatalogue("en");
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  useSupportChatStore.setState({ isOpen: false, isMinimized: false, openNonce: 0 });
  logDir = await appLogDir();
  fs.mkdirSync(logDir, { recursive: true });
});
afterEach(() => resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor));

/** Lines of `width` characters (newline included), numbered, `total` characters in all. */
function lines(total: number, width = 100, tag = "L"): string {
  let out = "";
  for (let i = 0; out.length < total; i += 1) out += `${tag}${i} `.padEnd(width - 1, "x") + "\n";
  return out.slice(0, total);
}
/** The element once it is there. */
const shown = (selector: string) =>
  waitFor(() => {
    const element = document.querySelector(selector);
    if (!element) throw new Error(`no ${selector} yet`);
    return element;
  });
const writeLog = (name: string, text: string) => fs.writeFileSync(path.join(logDir, name), text);

describe("the log package", () => {
  it.each([
    { what: "a text at the limit", length: 400_000, whole: true },
    { what: "one character over", length: 400_001, whole: false },
  ])("$what: sent whole $whole", ({ length, whole }) => {
    const text = lines(length);
    const tail = tailAtLineStart(text);
    if (whole) expect(tail).toBe(text);
    else {
      // The cut lands inside the first line; the package begins with the next whole one.
      expect(tail).toBe(text.slice(text.indexOf("\n", length - 400_000) + 1));
      expect(tail.startsWith("L1 ")).toBe(true);
    }
  });

  it.each([
    ["mail to ann.b+x@mail.example.org failed", "mail to ***@*** failed"],
    ["from: <bo_b%1@ex-ample.co.uk>", "from: <***@***>"],
    ["a lone @ stays", "a lone @ stays"],
    ["no tld: root@localhost", "no tld: root@localhost"],
  ])("masks %j as %j", (text, masked) => expect(maskEmailAddresses(text)).toBe(masked));

  it.each([
    ["Authorization: Bearer eyJhbGciOi.J9.x-y_z", "Authorization: Bearer ***"],
    ["GET /cb?code=4/0AQST&state=s1", "GET /cb?code=***&state=s1"],
    ["token refresh access_token=ya29.abc&expires_in=3599", "token refresh access_token=***&expires_in=3599"],
    ['{"refresh_token": "1//0gX", "id_token":"eyJ", "client_secret" : "GOCSPX-1"}', '{"refresh_token": "***", "id_token":"***", "client_secret" : "***"}'],
    ["imap login password=hunter2 user", "imap login password=*** user"],
    ["errcode=5 unicode=ok", "errcode=5 unicode=ok"],
    ["key sk-proj-ABCDEFGHIJKLMNOP1234 used", "key sk-*** used"],
    ["google AIzaSyA1234567890abcdefghijklmnopqrstuv", "google AIza***"],
    ["gh ghp_0123456789abcdefghijABCDEFGHIJ012345", "gh ghp_***"],
    ["gh github_pat_11ABCDEFG0123456789_abcdefghij", "gh github_pat_***"],
    ["opened /home/ann/.local/share/app/dariv.db", "opened ~/.local/share/app/dariv.db"],
  ])("redacts %j as %j", (text, redacted) => expect(redactForSupport(text, "/home/ann")).toBe(redacted));

  it("leaves paths alone when the home folder is the root", () => {
    expect(redactForSupport("/var/log/x", "/")).toBe("/var/log/x");
  });

  it("sends the current log whole behind the last whole lines of the newest rotated one, redacted and gzipped", async () => {
    const home = await homeDir();
    writeLog("dariv_20261201-080000.log", lines(500_000, 100, "OLD"));
    writeLog("dariv_20261215-235959.log", lines(500_000, 100, "R"));
    writeLog("dariv.log", lines(50_000 - 60, 100, "C") + `mail ann@example.org at ${home}/x access_token=abc\n`);
    const pkg = await buildSupportLogAttachment(new Date(2026, 11, 16, 9, 5));
    expect(pkg.filename).toBe("dariv-log-20261216-0905.log");
    expect(pkg.text.length).toBeLessThanOrEqual(400_000);
    expect(pkg.text.startsWith("R")).toBe(true);
    expect(pkg.text).not.toContain("OLD");
    const current = pkg.text.slice(pkg.text.indexOf("C0 "));
    expect(current.startsWith(lines(50_000 - 60, 100, "C"))).toBe(true);
    expect(pkg.text.endsWith("mail ***@*** at ~/x access_token=***\n")).toBe(true);
    // Nothing in the rotated part is a cut line.
    expect(pkg.text.slice(0, pkg.text.indexOf("C0 ")).length).toBeGreaterThan(349_800);
    const unzipped = gunzipSync(Buffer.from(pkg.gzipBase64, "base64")).toString("utf8");
    expect(unzipped).toBe(pkg.text);
    expect(pkg.gzipBytes).toBe(Buffer.from(pkg.gzipBase64, "base64").length);
  });

  it("takes a long current log alone", async () => {
    writeLog("dariv_20261215-235959.log", lines(1000, 100, "R"));
    writeLog("dariv.log", lines(150_000, 100, "C"));
    expect((await buildSupportLogAttachment()).text).toBe(lines(150_000, 100, "C"));
  });

  it.each([
    { what: "no log files", files: {} },
    { what: "white space only", files: { "dariv.log": "\n  \n" } },
    { what: "files of another program", files: { "other.log": "x\n", "darivx_1.log": "y\n" } },
  ])("fails with no log content for $what", async ({ files }) => {
    for (const [name, text] of Object.entries(files)) writeLog(name, text);
    await expect(buildSupportLogAttachment()).rejects.toThrow("no log content");
  });

  it.each([
    [300, 1],
    [1536, 2],
    [0, 1],
  ])("a %i-byte package is shown as %i KB", (bytes, kb) => expect(packageKb(bytes)).toBe(kb));

  it("names the file by local time", () => {
    expect(supportLogFileName(new Date(2026, 0, 2, 3, 4))).toBe("dariv-log-20260102-0304.log");
  });
});

describe("the dock", () => {
  function mount() {
    return render(
      <CatalogueProvider>
        <SupportChatDock />
      </CatalogueProvider>,
    );
  }
  const open = () => act(() => useSupportChatStore.getState().open());
  const types = () => cloud().requests.map((f) => f.type);
  const messages = () => [...document.querySelectorAll(".v2-support-msg:not(.v2-support-typing)")].map((m) => `${m.className.split("v2-support-msg-")[1]}:${m.textContent}`);
  const GREETING = "ai:Hi, I am Dariv Support.";
  const write = (text: string) => {
    fireEvent.change(screen.getByPlaceholderText("Write your message…"), { target: { value: text } });
    fireEvent.keyDown(screen.getByPlaceholderText("Write your message…"), { key: "Enter" });
  };
  const noOpenChat = () => cloud().handle("support_list", () => ({ type: "support_list", open_chat: null }));

  it("draws nothing while closed", () => {
    mount();
    expect(document.querySelector(".v2-support-dock")).toBeNull();
  });

  it("starts a new chat, and a restored minimised chat offers to continue or start anew", async () => {
    noOpenChat();
    cloud().handle("support_send", ({ frame }) => ({ type: "support_reply", chat_id: "c-1", message: { content: `re: ${String(frame.content)}` } }));
    mount();
    open();
    await waitFor(() => expect(types()).toEqual(["support_list"]));
    expect(messages().map((m) => m.slice(0, GREETING.length))).toEqual([GREETING]);
    write("  My inbox is empty  ");
    await waitFor(() => expect(messages().slice(1)).toEqual(["user:My inbox is empty", "ai:re: My inbox is empty"]));
    expect(cloud().requests[1]).toMatchObject({ type: "support_send", chat_id: null, content: "My inbox is empty" });

    // The footer's button on an open chat changes nothing.
    const nonce = useSupportChatStore.getState().openNonce;
    open();
    expect(useSupportChatStore.getState().openNonce).toBe(nonce);

    act(() => useSupportChatStore.getState().minimize());
    expect((document.querySelector(".v2-support-dock") as HTMLElement).style.display).toBe("none");
    open();
    expect(await screen.findByText("Do you want to continue your current chat or start a new one?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(messages().slice(1)).toEqual(["user:My inbox is empty", "ai:re: My inbox is empty"]);
    write("again");
    await waitFor(() => expect(cloud().requests.at(-1)).toMatchObject({ type: "support_send", chat_id: "c-1" }));

    act(() => useSupportChatStore.getState().close());
    open();
    fireEvent.click(await screen.findByRole("button", { name: "New chat" }));
    expect(messages().map((m) => m.slice(0, GREETING.length))).toEqual([GREETING]);
  });

  it("continues the service's open chat with its history, dropping other senders", async () => {
    cloud().handle("support_list", () => ({ type: "support_list", open_chat: { id: "c-9" } }));
    cloud().handle("support_history", () => ({
      type: "support_history",
      messages: [
        { sender: "user", content: "hello" },
        { sender: "system", content: "ticket opened internally" },
        { sender: "ai", content: "hi there" },
      ],
    }));
    mount();
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(messages()).toEqual(["user:hello", "ai:hi there"]));
    expect(cloud().requests.at(-1)).toMatchObject({ type: "support_history", chat_id: "c-9" });
  });

  it.each([
    { code: "rate_limited", text: "You have reached today's limit for support messages. Try again tomorrow." },
    { code: "ai_unavailable", text: "Support is not available right now. Please try again later." },
    { code: "unauthenticated", text: "You need to log in again to reach support." },
    { code: "something_new", text: "Something went wrong. Please try again in a moment." },
    { code: null, text: "Could not reach support right now. Please try again in a moment." },
  ])("a send answered $code shows $text and keeps the message", async ({ code, text }) => {
    noOpenChat();
    cloud().handle("support_send", ({ session, requestId }) => {
      if (code) return { type: "support_error", error: code };
      session.send({ type: "error", request_id: requestId, message: "boom" } as PeerFrame);
      return null;
    });
    mount();
    open();
    await waitFor(() => expect(types()).toEqual(["support_list"]));
    write("help");
    expect((await shown(".v2-support-error")).textContent).toBe(text);
    expect(messages().slice(1)).toEqual(["user:help"]);
  });

  it.each([
    { answer: { type: "support_error", error: "too_many_attachments" }, text: "No more files can be attached in this chat." },
    { answer: { type: "support_error", error: "too_big" }, text: "Could not attach the file. Please try again in a moment." },
    { answer: { type: "support_attached", chat_id: "c-1" }, text: null },
  ])("attaching a ticket's diagnostics answered $answer.type $answer.error", async ({ answer, text }) => {
    writeLog("dariv.log", "short line from ann@example.org\n".repeat(3).slice(0, 200));
    noOpenChat();
    cloud().handle("support_send", () => ({ type: "support_reply", chat_id: "c-1", message: { content: "Sorry!" }, ticket: { category: "bug" } }));
    cloud().handle("support_attach_log", () => answer);
    mount();
    open();
    await waitFor(() => expect(types()).toEqual(["support_list"]));
    write("it crashed");
    expect(await screen.findByText("Ticket created: Bug. We are looking into it.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Attach diagnostics so we can see/ }));
    const note = await shown(".v2-support-attach-note");
    expect(note.textContent?.endsWith(" (1 KB)")).toBe(true);
    expect(document.querySelector(".v2-support-attach-preview")?.textContent).toBe("short line from ***@***\n".repeat(3).slice(0, 200).replace(/[^\n]*$/, "") + "short line from ***@***\n".repeat(3).slice(0, 200).replace(/^([^\n]*\n)*/, ""));
    fireEvent.click(screen.getByRole("button", { name: "Send to support" }));
    await waitFor(() => expect(types().at(-1)).toBe("support_attach_log"));
    const sent = cloud().requests.at(-1)!;
    expect(sent).toMatchObject({ chat_id: "c-1", filename: expect.stringMatching(/^dariv-log-\d{8}-\d{4}\.log$/) });
    expect(gunzipSync(Buffer.from(String(sent.data), "base64")).toString()).toContain("short line from ***@***");
    if (text) {
      expect((await shown(".v2-support-error")).textContent).toBe(text);
      expect(document.querySelector(".v2-support-attach-overlay")).not.toBeNull();
    } else {
      await waitFor(() => expect(messages().at(-1)).toBe(`user:Attached diagnostics: ${String(sent.filename)}`));
      expect(document.querySelector(".v2-support-attach-overlay")).toBeNull();
    }
  });

  it("says so when there is no log to attach", async () => {
    noOpenChat();
    mount();
    open();
    await waitFor(() => expect(types()).toEqual(["support_list"]));
    fireEvent.click(screen.getByRole("button", { name: "Attach diagnostics" }));
    expect((await shown(".v2-support-error")).textContent).toBe("No log file found to attach.");
  });
});
