/**
 * Export, print and message source of the thread view through `dariv-hostd`: the .eml file as the
 * host writes it where the save dialog was answered, the print document handed to the host, and
 * a message's raw source from Dovecot with its copy button. The dialog and the clipboard answer
 * as a user's desktop would.
 */
import fs from "node:fs";
import path from "node:path";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getMessagesForThread } from "../../core/data/messages";
import { clearAllProviders } from "../../services/emailProviders";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { UserAndHost } from "../../testing/userAndHost";
import { MessageSourceDialog } from "./MessageSourceDialog";
import { exportFileName, exportThread, printThread, threadEml } from "./threadExport";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });
configure({ asyncUtilTimeout: 30_000 });

const unavailable = imapPeersUnavailable();
const ACC = "acc-export";
const T0 = Date.UTC(2025, 4, 6, 9, 0, 0);
const RAW = ["From: Åsa <asa@example.se>", "To: dariv@example.test", "Subject: Källkod", "Message-ID: <src-1@example.se>", "Date: Tue, 06 May 2025 09:00:00 +0000", "", "Rad ett", ""].join("\r\n");

let bridge: UserAndHost;
const makeHost = async () => {
  const inner = await migratedHostd();
  bridge = new UserAndHost(inner.bridge);
  return { bridge, dataDir: inner.dataDir, close: () => inner.close() };
};

describe.skipIf(!!unavailable)("the thread view's export, print and source", () => {
  let dovecot: DovecotPeer | undefined;
  beforeAll(async () => {
    dovecot = await startDovecotPeer([], { folders: [{ name: "Arkiv", messages: [{ text: RAW }] }] });
  });
  afterAll(() => dovecot?.stop());
  const db = useDbPeer(makeHost);
  captureConsole();

  beforeEach(async () => {
    clearAllProviders();
    const d = dovecot!;
    await batchExecute([peerAccountStatement(ACC, "dariv@example.test", d, d.plain)]);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const insert = (id: string, date: number, cols: { subject?: string | null; html?: string | null; text?: string | null; cc?: string | null; name?: string | null }) => ({
    sql: `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, subject, date, body_html, body_text)
          VALUES ($1, $2, 't1', 'asa@example.se', $3, 'bo@example.se', $4, $5, $6, $7, $8)`,
    params: [id, ACC, cols.name ?? null, cols.cc ?? null, cols.subject ?? null, date, cols.html ?? null, cols.text ?? null],
  });

  it("writes the three messages in date order to the chosen file, each with its own header block", async () => {
    // Stored out of order: the thread's read puts them in date order.
    await batchExecute([
      insert("m3", T0 + 2 * 60_000, { subject: "Re: Plan", text: "Tredje\nrad två" }),
      insert("m1", T0, { subject: "Plan", html: "<p>Första</p>", cc: "cc@example.se", name: "Åsa" }),
      insert("m2", T0 + 60_000, { subject: "Re: Plan", html: "<p>Andra</p>" }),
    ]);
    const chosen = path.join(db().dataDir, "tråd.eml");
    bridge.user.handle("plugin:dialog|save", () => chosen);
    await exportThread("Plan för året", await getMessagesForThread(ACC, "t1"));
    expect(bridge.user.calls.map((c) => c.args)).toEqual([{ defaultPath: "Plan_f_r__ret.eml", filters: [{ name: "Email", extensions: ["eml"] }] }]);
    const parts = fs.readFileSync(chosen, "utf8").split("\r\n\r\nFrom: ");
    expect(parts).toHaveLength(3);
    const [first, second, third] = parts.map((p, i) => (i === 0 ? p : `From: ${p}`));
    expect(first!.split("\r\n")).toEqual([
      "From: Åsa <asa@example.se>",
      "To: bo@example.se",
      "Cc: cc@example.se",
      "Subject: Plan",
      `Date: ${new Date(T0).toUTCString()}`,
      "Message-ID: <m1>",
      "MIME-Version: 1.0",
      "Content-Type: text/html; charset=UTF-8",
      "",
      "<p>Första</p>",
    ]);
    expect(second).not.toContain("Cc: ");
    expect(second).toContain("Message-ID: <m2>");
    expect(third).toContain("Content-Type: text/plain; charset=UTF-8\r\n\r\nTredje\nrad två");
  });

  it("a cancelled dialog writes nothing and reports nothing", async () => {
    await batchExecute([insert("m1", T0, { subject: "Plan", html: "<p>x</p>" })]);
    bridge.user.handle("plugin:dialog|save", () => null);
    await exportThread("Plan", await getMessagesForThread(ACC, "t1"));
    expect(bridge.calls.filter((c) => c.name.startsWith("plugin:fs|write"))).toEqual([]);
  });

  it("hands the host a sanitised print document with the messages in order", async () => {
    await batchExecute([
      insert("m1", T0, { subject: "Plan", html: '<p onclick="x()">Första<script>alert(1)</script></p>', name: "Åsa" }),
      insert("m2", T0 + 60_000, { subject: "Plan", text: "Andra <b>" }),
      insert("m3", T0 + 120_000, { subject: "Plan", html: "<p>Tredje</p>" }),
    ]);
    const printed: Array<{ html: string; title: string }> = [];
    bridge.user.handle("plugin:print|print_html", (args) => {
      printed.push(args as { html: string; title: string });
      return true;
    });
    await printThread(null, await getMessagesForThread(ACC, "t1"));
    expect(printed).toHaveLength(1);
    const { html, title } = printed[0]!;
    expect(title).toBe("Email");
    expect(html.match(/<title>[^<]*<\/title>/g)).toEqual(["<title>Email</title>"]);
    expect(html).toContain("<h1>(No subject)</h1>");
    expect(html).not.toMatch(/<script|onclick/);
    const order = ["Första", "Andra &lt;b&gt;", "Tredje"].map((text) => html.indexOf(text));
    expect(order.every((at, i) => at > 0 && (i === 0 || at > order[i - 1]!))).toBe(true);
    expect(html).toContain("<strong>From:</strong> Åsa &lt;asa@example.se&gt;");
  });

  it("shows the raw source from the server, and Copy turns to Copied for 2 s", async () => {
    bridge.user.handle("plugin:clipboard|write_text", () => null);
    render(<MessageSourceDialog isOpen messageId={`imap-${ACC}-Arkiv-1`} accountId={ACC} onClose={() => undefined} />);
    expect(screen.getByText("Loading message source...")).toBeTruthy();
    await waitFor(() => expect(document.querySelector("[data-message-source]")?.textContent).toContain("Subject: Källkod"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(screen.getByTitle("Copy to clipboard"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTitle("Copy to clipboard").textContent).toBe("Copied");
    const copied = bridge.user.calls.find((c) => c.name === "plugin:clipboard|write_text")!.args as { text: string };
    expect(copied.text).toContain("Message-ID: <src-1@example.se>");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1999);
    });
    expect(screen.getByTitle("Copy to clipboard").textContent).toBe("Copied");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByTitle("Copy to clipboard").textContent).toBe("Copy");
  });

  it("shows the provider's error for a message the server does not have", async () => {
    render(<MessageSourceDialog isOpen messageId={`imap-${ACC}-Arkiv-99`} accountId={ACC} onClose={() => undefined} />);
    expect(await screen.findByText(/^Failed to load message source: /)).toBeTruthy();
  });
});

describe("export file names", () => {
  it.each([
    [null, "email.eml"],
    ["", "email.eml"],
    ["Möte i Göteborg", "M_te_i_G_teborg.eml"],
    ["Re: a/b-c_d", "Re__a_b-c_d.eml"],
  ])("%s → %s", (subject, name) => expect(exportFileName(subject)).toBe(name));

  it("joins messages with an empty line, CR LF throughout", () => {
    const m = { id: "x", from_address: null, from_name: null, to_addresses: null, cc_addresses: null, subject: null, date: 0, body_html: null, body_text: null } as never;
    expect(threadEml([m, m])).toBe(
      ["From: ", "To: ", "Subject: ", `Date: ${new Date(0).toUTCString()}`, "Message-ID: <x>", "MIME-Version: 1.0", "Content-Type: text/html; charset=UTF-8", "", ""].join("\r\n") +
        "\r\n\r\n" +
        ["From: ", "To: ", "Subject: ", `Date: ${new Date(0).toUTCString()}`, "Message-ID: <x>", "MIME-Version: 1.0", "Content-Type: text/html; charset=UTF-8", "", ""].join("\r\n"),
    );
  });
});
