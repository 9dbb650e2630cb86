import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import {
  cleanAttachmentName,
  messageCopyFolder,
  temporaryCopyPath,
  writeMessageAttachmentCopy,
  writeTemporaryCopy,
} from "./attachmentFolder";

describe("attachment copy names", () => {
  it.each([
    ["Faktura 2024.pdf", "Faktura 2024.pdf"],
    ["../../.bashrc", ".._.._.bashrc"],
    ["a/b\\c.txt", "a_b_c.txt"],
    ['what?:*"<>|.png', "what_______.png"],
    ["rapport\u202e\u0000\u001b\u009b.exe", "rapport\u202e.exe"],
    ["evil\nname.pdf", "evilname.pdf"],
    [".", "bilaga"],
    ["..", "bilaga"],
    ["", "bilaga"],
    ["\u0007\u0008", "bilaga"],
  ])("%j becomes %j", (name, expected) => {
    expect(cleanAttachmentName(name)).toBe(expected);
  });

  it("cuts a long name to 255 bytes on a character boundary, keeping its extension", () => {
    const long = "å".repeat(300) + ".pdf";
    const clean = cleanAttachmentName(long);
    expect(new TextEncoder().encode(clean).length).toBeLessThanOrEqual(255);
    expect(clean.endsWith(".pdf")).toBe(true);
    expect(clean.slice(0, -4)).toMatch(/^å+$/);
    expect(cleanAttachmentName("x".repeat(255))).toBe("x".repeat(255));
  });

  it("gives every message a folder of its own, even when provider ids share a long start", () => {
    // Graph ids of one mailbox begin alike for far longer than any readable cut.
    const a = "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEtMDACLTAwCgBGAAADx1";
    const b = "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEtMDACLTAwCgBGAAADx2";
    const folders = new Set([messageCopyFolder("acc-1", a), messageCopyFolder("acc-1", b), messageCopyFolder("acc-2", a)]);
    expect(folders.size).toBe(3);
    expect(messageCopyFolder("acc-1", a)).toBe(messageCopyFolder("acc-1", a));
    expect(messageCopyFolder("acc-1", "<x@y.se>")).toMatch(/^_x_y_se_-[0-9a-f]{16}$/);
  });
});

const hostd = hostdPath();

describe.skipIf(!hostd)("temporary copies through the host", () => {
  let host: HostdBridge;
  let runtime: string;
  const saved = process.env.XDG_RUNTIME_DIR;

  beforeAll(() => {
    runtime = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-run-"));
    // The host reads where its private folder lies when it starts.
    process.env.XDG_RUNTIME_DIR = runtime;
    host = new HostdBridge(hostd!);
    if (saved === undefined) delete process.env.XDG_RUNTIME_DIR;
    else process.env.XDG_RUNTIME_DIR = saved;
  });

  beforeEach(() => setBridgeForTests(host));

  afterAll(async () => {
    await host.close();
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  const mode = (p: string) => fs.lstatSync(p).mode & 0o777;

  it("keeps two messages' attachments of one name apart, readable by the user alone", async () => {
    const first = await writeMessageAttachmentCopy({
      accountId: "acc-1",
      messageId: "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEtMDACLTAw-1",
      name: "faktura.pdf",
      bytes: new TextEncoder().encode("first"),
    });
    const second = await writeMessageAttachmentCopy({
      accountId: "acc-1",
      messageId: "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEtMDACLTAw-2",
      name: "faktura.pdf",
      bytes: new TextEncoder().encode("second"),
    });
    expect(first).not.toBe(second);
    expect(fs.readFileSync(first, "utf8")).toBe("first");
    expect(fs.readFileSync(second, "utf8")).toBe("second");
    const folder = path.join(runtime, "dariv-attachments");
    expect(path.dirname(path.dirname(first))).toBe(fs.realpathSync(folder));
    expect([mode(folder), mode(path.dirname(first)), mode(first)]).toEqual([0o700, 0o700, 0o600]);
  });

  it("replaces a link planted at the copy's name instead of writing through it", async () => {
    const outside = path.join(runtime, "victim.txt");
    fs.writeFileSync(outside, "untouched");
    const target = await temporaryCopyPath(["inline-images"], "bild-1.png");
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.symlinkSync(outside, target);
    const written = await writeTemporaryCopy(["inline-images"], "bild-1.png", new Uint8Array([137, 80, 78, 71]));
    expect(fs.realpathSync(written)).toBe(fs.realpathSync(target));
    expect(fs.readFileSync(outside, "utf8")).toBe("untouched");
    expect(fs.lstatSync(target).isSymbolicLink()).toBe(false);
    expect([...fs.readFileSync(target)]).toEqual([137, 80, 78, 71]);
    expect(mode(target)).toBe(0o600);
  });

  it("cleans hostile names before the host sees them", async () => {
    const written = await writeTemporaryCopy(["..", "a/b"], "../../escape.txt", new Uint8Array([1]));
    expect(path.relative(fs.realpathSync(path.join(runtime, "dariv-attachments")), written)).toBe(
      path.join("bilaga", "a_b", ".._.._escape.txt"),
    );
  });
});
