import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { captureConsole, newWindow, useSqliteHost } from "../../testing/harness";
import { runMigrations } from "../db/runMigrations";
import { decryptValue, encryptValue, getCryptoKey, isEncryptedValue } from "./crypto";
import { getAllSettings, getSecureSetting, getSetting, setSecureSetting, setSetting } from "./settings";

const host = useSqliteHost();
const log = captureConsole();

const file = (name: string) => path.join(host().dataDir, name);

/** Seals text under a raw key outside the application, as another window or release would. */
function sealWith(rawKey: Buffer, text: string): string {
  const iv = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", rawKey, iv);
  const ct = Buffer.concat([cipher.update(text, "utf8"), cipher.final(), cipher.getAuthTag()]);
  return `${iv.toString("base64")}:${ct.toString("base64")}`;
}

function openWith(rawKey: Buffer, stored: string): string {
  const [iv, ct] = stored.split(":").map((p) => Buffer.from(p, "base64")) as [Buffer, Buffer];
  const decipher = createDecipheriv("aes-256-gcm", rawKey, iv);
  decipher.setAuthTag(ct.subarray(ct.length - 16));
  return Buffer.concat([decipher.update(ct.subarray(0, ct.length - 16)), decipher.final()]).toString("utf8");
}

async function wrapForThisUser(rawKey: Buffer): Promise<string> {
  return String(await host().invoke("dpapi_protect", JSON.stringify({ plaintextB64: rawKey.toString("base64") })));
}

const storedValue = async (key: string) => (await getSetting(key)) ?? "";

describe("settings", () => {
  it("keeps one row per key with the last value, and reads absent keys as null", async () => {
    await runMigrations();
    await setSetting("read_filter", "unread");
    await setSetting("read_filter", "read");
    expect(await getSetting("read_filter")).toBe("read");
    expect(await getSetting("never_set")).toBeNull();
    const all = await getAllSettings();
    expect(all.read_filter).toBe("read");
    expect(all.theme).toBe("system");
  });

  it("reads an empty value as empty text, and as null when it is a secret", async () => {
    await runMigrations();
    await setSetting("claude_api_key", "");
    expect(await getSetting("claude_api_key")).toBe("");
    expect(await getSecureSetting("claude_api_key")).toBeNull();
    expect(await getSecureSetting("openai_api_key")).toBeNull();
  });
});

describe("encryption", () => {
  it("stores b64(12-byte iv):b64(ciphertext + 16-byte tag), fresh each time, both decrypting", async () => {
    await runMigrations();
    const plain = "sk-test-ü€";
    const a = await encryptValue(plain);
    const b = await encryptValue(plain);
    expect(a).not.toBe(b);
    const [iv, ct] = a.split(":") as [string, string];
    expect(iv).toHaveLength(16);
    expect(Buffer.from(iv, "base64")).toHaveLength(12);
    expect(Buffer.from(ct, "base64")).toHaveLength(Buffer.byteLength(plain) + 16);
    expect(await decryptValue(a)).toBe(plain);
    expect(await decryptValue(b)).toBe(plain);
    expect(isEncryptedValue(a)).toBe(true);

    await setSecureSetting("gemini_api_key", plain);
    expect(isEncryptedValue(await storedValue("gemini_api_key"))).toBe(true);
    expect(await getSecureSetting("gemini_api_key")).toBe(plain);
  });

  it.each<[string, string, boolean]>([
    ["no colon", "plain-api-key", false],
    ["three parts", "AAAAAAAAAAAAAAAA:AAAA:AAAA", false],
    ["a first part that is not 16 characters", "AAAAAAAA:AAAAAAAA", false],
    ["a character outside base64", "AAAAAAAAAAAAAAA!:AAAA", false],
    ["a length of 4n+1", "AAAAAAAAAAAAAAAA:AAAAA", false],
    ["the stored form", "AAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAA==", true],
    ["padding left out", "AAAAAAAAAAAAAAAA:AAAAAA", true],
    ["a URL with a port", "http://host:8080", false],
  ])("isEncryptedValue: %s", (_label, text, expected) => {
    expect(isEncryptedValue(text)).toBe(expected);
  });

  it.each(["a:b:c", ":AAAA", "AAAAAAAAAAAAAAAA:", "no-colon"])("decryptValue refuses %j", async (text) => {
    await expect(decryptValue(text)).rejects.toThrow("Invalid encrypted value format");
  });
});

describe("getSecureSetting", () => {
  it("answers a value stored in the clear as it is, and seals it in the database", async () => {
    await runMigrations();
    await setSetting("openai_api_key", "sk-plain");
    expect(await getSecureSetting("openai_api_key")).toBe("sk-plain");
    const stored = await storedValue("openai_api_key");
    expect(isEncryptedValue(stored)).toBe(true);
    expect(await decryptValue(stored)).toBe("sk-plain");
    expect(await getSecureSetting("openai_api_key")).toBe("sk-plain");
  });

  it("answers a value that looks sealed but will not decrypt as the stored text, and leaves it", async () => {
    await runMigrations();
    const foreign = sealWith(randomBytes(32), "someone else's");
    await setSetting("claude_api_key", foreign);
    expect(await getSecureSetting("claude_api_key")).toBe(foreign);
    expect(await storedValue("claude_api_key")).toBe(foreign);
  });

  it("never overwrites a newer value while sealing an old plain one", async () => {
    await runMigrations();
    await setSetting("copilot_api_key", "old");
    host().before("db_execute_batch", async (args) => {
      if (JSON.stringify(args).includes("UPDATE settings SET value")) {
        // Another window saves a new secret between this window's read and its sealing.
        const direct = host().openDirect();
        direct.prepare("UPDATE settings SET value = 'newer' WHERE key = 'copilot_api_key'").run();
        direct.close();
      }
    });
    expect(await getSecureSetting("copilot_api_key")).toBe("old");
    expect(await storedValue("copilot_api_key")).toBe("newer");
  });
});

describe("the key file", () => {
  it("is created wrapped on first use, and a later window reads the same key", async () => {
    await runMigrations();
    expect(fs.existsSync(file("dariv.key"))).toBe(false);
    const sealed = await encryptValue("secret");
    const wrapped = fs.readFileSync(file("dariv.key"), "utf8");
    const raw = Buffer.from(
      String(await host().invoke("dpapi_unprotect", JSON.stringify({ ciphertextB64: wrapped }))),
      "base64",
    );
    expect(raw).toHaveLength(32);
    // The file holds the wrapped blob, never the key itself.
    expect(wrapped).not.toContain(raw.toString("base64"));
    expect(openWith(raw, sealed)).toBe("secret");

    newWindow();
    expect(await decryptValue(sealed)).toBe("secret");
    expect(fs.readFileSync(file("dariv.key"), "utf8")).toBe(wrapped);
  });

  it("takes over a plain zibe.key: wraps it into dariv.key and removes it", async () => {
    const raw = randomBytes(32);
    fs.writeFileSync(file("zibe.key"), `  ${raw.toString("base64")}\n`);
    expect(await decryptValue(sealWith(raw, "from the earlier release"))).toBe("from the earlier release");
    expect(fs.existsSync(file("zibe.key"))).toBe(false);
    expect(fs.existsSync(file("dariv.key"))).toBe(true);
    expect(log.lines).toContain("[crypto] Migrated zibe.key (plain) → dariv.key (DPAPI-wrapped)");
    newWindow();
    expect(await decryptValue(sealWith(raw, "again"))).toBe("again");
  });

  it("warns but carries on when zibe.key cannot be removed", async () => {
    const raw = randomBytes(32);
    fs.writeFileSync(file("zibe.key"), raw.toString("base64"));
    host().failNext("plugin:fs|remove", "permission denied");
    expect(await decryptValue(sealWith(raw, "x"))).toBe("x");
    expect(log.lines).toContain("[crypto] Could not remove legacy zibe.key (non-fatal): permission denied");
  });

  it("prefers dariv.key and leaves zibe.key alone when both exist", async () => {
    const current = randomBytes(32);
    fs.writeFileSync(file("dariv.key"), await wrapForThisUser(current));
    fs.writeFileSync(file("zibe.key"), randomBytes(32).toString("base64"));
    expect(await decryptValue(sealWith(current, "current"))).toBe("current");
    expect(fs.existsSync(file("zibe.key"))).toBe(true);
  });

  it("uses the key of a window that created dariv.key first instead of writing a second", async () => {
    const winner = randomBytes(32);
    host().before("plugin:fs|write_text_file", async () => {
      if (!fs.existsSync(file("dariv.key"))) fs.writeFileSync(file("dariv.key"), await wrapForThisUser(winner));
    });
    const sealed = await encryptValue("shared");
    expect(openWith(winner, sealed)).toBe("shared");
  });

  it("loads once for concurrent callers, and again after a failed load", async () => {
    host().failNext("dpapi_protect", "CryptProtectData: no secret service");
    await expect(getCryptoKey()).rejects.toBe("CryptProtectData: no secret service");
    expect(fs.existsSync(file("dariv.key"))).toBe(false);
    const [a, b] = await Promise.all([getCryptoKey(), getCryptoKey()]);
    expect(a).toBe(b);
    expect(a.extractable).toBe(false);
    expect(host().count("dpapi_protect")).toBe(2);
  });

  it("is never replaced when it cannot be unwrapped; secrets then read as stored", async () => {
    await runMigrations();
    host().userKey = randomBytes(32);
    fs.writeFileSync(file("dariv.key"), await wrapForThisUser(randomBytes(32)));
    host().userKey = randomBytes(32); // the profile moved to another user
    const before = fs.readFileSync(file("dariv.key"), "utf8");
    const stored = sealWith(randomBytes(32), "x");
    await setSetting("claude_api_key", stored);

    await expect(encryptValue("y")).rejects.toMatch(/^CryptUnprotectData: /);
    expect(await getSecureSetting("claude_api_key")).toBe(stored);
    await setSetting("openai_api_key", "plain");
    expect(await getSecureSetting("openai_api_key")).toBe("plain");
    expect(await storedValue("openai_api_key")).toBe("plain");
    expect(fs.readFileSync(file("dariv.key"), "utf8")).toBe(before);
  });
});
