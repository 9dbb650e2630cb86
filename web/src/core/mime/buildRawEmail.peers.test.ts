// @vitest-environment node
/**
 * Messages built here, taken by the real peers: appended to Dovecot and read back through
 * `dariv-hostd`'s MIME parse, and sent through its SMTP client to an SMTP server.
 */
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, type DovecotPeer, type ImapConfig } from "../../testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { buildRawEmail } from "./buildRawEmail";
import type { MimeEnvironment, RawEmailInput } from "./types";
import { noiseBytes } from "../../testing/noise";
import { startSmtpPeer, type SmtpPeer } from "../../testing/smtpPeer";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });


interface ImapAttachment {
  part_id: string;
  filename: string;
  mime_type: string;
  content_id: string | null;
  is_inline: boolean;
}

interface ImapMessage {
  subject: string | null;
  from_address: string | null;
  from_name: string | null;
  to_addresses: string | null;
  cc_addresses: string | null;
  bcc_addresses: string | null;
  in_reply_to: string | null;
  body_text: string | null;
  body_html: string | null;
  attachments: ImapAttachment[];
}

const unavailable = imapPeersUnavailable();

const b64 = (bytes: Uint8Array | string) => Buffer.from(bytes).toString("base64");
const noise = noiseBytes;
const PNG = b64(noise(3000, 3));
const GIF = b64(noise(700, 5));
const LOGO = b64(noise(1200, 9));
const PDF = b64(noise(5 * 1024 * 1024, 17));

interface Case {
  label: string;
  input: RawEmailInput;
  /** The plain text the message carries. */
  text: string;
  /** Pasted images, in order, as they stand in `htmlBody` (replaced by their content ids in the message). */
  pasted?: Array<{ mimeType: string; data: string }>;
}

const people = {
  from: "Åsa Öberg <asa@example.se>",
  to: ['"Bo Ek" <bo@example.se>', "cy@example.se"],
  cc: ["Dörte Krüger <doerte@example.de>"],
  bcc: ["hidden@example.se"],
};

const CASES: Case[] = [
  {
    label: "a message without attachments",
    input: {
      ...people,
      subject: "Grüße från mötet — ännu en gång",
      htmlBody: "<p>Hej Bo,</p><p>vi ses &lt;i morgon&gt; &amp; sedan.<br>Åsa</p>",
      inReplyTo: "<earlier@example.se>",
    },
    text: "Hej Bo,\r\n\r\nvi ses <i morgon> & sedan.\r\nÅsa",
  },
  {
    label: "pasted images and an inline attachment",
    input: {
      ...people,
      subject: "Bilder",
      htmlBody: `<p>Här:<img alt="plan" src="data:image/png;base64,${PNG}"></p><img src="cid:logo@example.se">`,
      attachments: [{ filename: "logga.png", mimeType: "image/png", content: LOGO, inline: true, contentId: "<logo@example.se>" }],
    },
    text: "Här:",
    pasted: [{ mimeType: "image/png", data: PNG }],
  },
  {
    label: "a 5 MB attachment with a non-ASCII name",
    input: { ...people, subject: "Ritningar", htmlBody: "<p>Se bilagan.</p>", attachments: [{ filename: "ritningar för våning 2.pdf", mimeType: "application/pdf", content: PDF }] },
    text: "Se bilagan.",
  },
  {
    label: "pasted images and attachments",
    input: {
      ...people,
      subject: "Allt på en gång",
      htmlBody: `<p><img src="data:image/png;base64,${PNG}" width="10"><img src="data:image/gif;base64,${GIF}"></p>`,
      attachments: [
        { filename: "anteckningar.txt", mimeType: "text/plain", content: b64("Rad ett\r\nRad två\r\n") },
        { filename: "utan-id.png", mimeType: "image/png", content: LOGO, inline: true },
      ],
    },
    text: "",
    pasted: [{ mimeType: "image/png", data: PNG }, { mimeType: "image/gif", data: GIF }],
  },
];

describe.skipIf(unavailable)("messages built by buildRawEmail at real peers", () => {
  let dovecot: DovecotPeer;
  let smtp: SmtpPeer;
  let host: HostdBridge;
  let imap: ImapConfig;
  const call = <T>(name: string, args: unknown) => host.invoke(name, JSON.stringify(args)) as Promise<T>;
  const now = Date.now();
  const env: MimeEnvironment = { now: () => now, random: Math.random };

  beforeAll(async () => {
    [dovecot, smtp] = await Promise.all([startDovecotPeer(["--messages", "0"]), startSmtpPeer()]);
    host = new HostdBridge(hostdPath() as string);
    imap = imapConfigOf(dovecot);
  });
  afterAll(async () => {
    await host?.close();
    await Promise.all([dovecot?.stop(), smtp?.stop()]);
  });

  it.each(CASES.map((c) => [c.label, c] as const))("Dovecot keeps %s as built", async (_label, c) => {
    const raw = buildRawEmail(c.input, env);
    const folder = "Sent";
    await call("imap_append_message", { config: imap, folder, flags: "(\\Seen)", rawMessage: raw });
    const uids = await call<number[]>("imap_search_all_uids", { config: imap, folder });
    const uid = Math.max(...uids);
    const m = await call<ImapMessage>("imap_fetch_message_body", { config: imap, folder, uid });
    const stored = await call<string>("imap_fetch_raw_message", { config: imap, folder, uid });
    expect(stored).toBe(Buffer.from(raw, "base64url").toString("utf8"));

    expect(m.subject).toBe(c.input.subject);
    expect([m.from_name, m.from_address]).toEqual(["Åsa Öberg", "asa@example.se"]);
    expect(m.to_addresses).toBe("Bo Ek <bo@example.se>, cy@example.se");
    expect(m.cc_addresses).toBe("Dörte Krüger <doerte@example.de>");
    expect(m.bcc_addresses).toBe("hidden@example.se");
    let html = c.input.htmlBody;
    (c.pasted ?? []).forEach((p, i) => {
      html = html.replace(`data:${p.mimeType};base64,${p.data}`, `cid:inline_${now}_${i}@zentaquor`);
    });
    // Each body is followed by an empty line before its boundary, and a MIME reader keeps that line's
    // end. The host's parse leaves "\r\n\r" on a body whose closing boundary ends the message.
    const body = (s: string | null) => (s ?? "").replace(/[\r\n]+$/, "");
    expect(body(m.body_html)).toBe(html);
    expect(body(m.body_text)).toBe(c.text);

    const expected = [
      ...(c.pasted ?? []).map((p, i) => ({ filename: "attachment", mime_type: p.mimeType, content_id: `inline_${now}_${i}@zentaquor`, is_inline: true, data: p.data })),
      ...(c.input.attachments ?? [])
        .filter((a) => !a.inline || a.contentId)
        .map((a) => ({
          filename: a.filename,
          mime_type: a.mimeType,
          content_id: a.inline ? (a.contentId ?? "").replace(/^<|>$/g, "") : null,
          is_inline: !!a.inline,
          data: a.content,
        })),
    ];
    const got = await Promise.all(
      m.attachments.map(async (a) => ({
        filename: a.filename,
        mime_type: a.mime_type,
        content_id: a.content_id,
        is_inline: a.is_inline,
        data: await call<string>("imap_fetch_attachment", { config: imap, folder, uid, partId: a.part_id }),
      })),
    );
    expect(got).toEqual(expected);
  });

  it.each(CASES.map((c) => [c.label, c] as const))("the SMTP server receives %s byte for byte but the Bcc", async (_label, c) => {
    const raw = buildRawEmail(c.input, env);
    const config = { host: "127.0.0.1", port: smtp.port, security: "none", username: "user", password: "pass", auth_method: "password" };
    expect(await call("smtp_send_email", { config, rawEmail: raw })).toEqual({ success: true, message: "Email sent successfully" });
    const got = await smtp.next();
    const sent = Buffer.from(raw, "base64url").toString("latin1");
    const withoutBcc = sent.replace("Bcc: hidden@example.se\r\n", "");
    expect(withoutBcc).not.toBe(sent);
    expect(got.from).toBe("asa@example.se");
    expect(got.rcpt).toEqual(["bo@example.se", "cy@example.se", "doerte@example.de", "hidden@example.se"]);
    // The message ends without a line end; DATA must end in one, which the client adds before the final dot.
    expect(Buffer.from(got.data, "base64").toString("latin1")).toBe(`${withoutBcc}\r\n`);
  });

  it("sends a subject and a name that carry a Bcc line to no one but the listed recipients", async () => {
    const raw = buildRawEmail(
      { from: "asa@example.se", to: ["Bo\r\nBcc: spy@example.net <bo@example.se>"], subject: "Hej\r\nBcc: spy@example.net", htmlBody: "<p>x</p>" },
      env,
    );
    const config = { host: "127.0.0.1", port: smtp.port, security: "none", username: "user", password: "pass", auth_method: "password" };
    await call("smtp_send_email", { config, rawEmail: raw });
    expect((await smtp.next()).rcpt).toEqual(["bo@example.se"]);
  });
});
