import { hostAppDataFiles, hostSecretWrapper, type AppDataFiles, type SecretWrapper } from "../../host";

const KEY_FILE = "dariv.key";
const LEGACY_KEY_FILE = "zibe.key";

let storage: { wrapper: SecretWrapper; files: AppDataFiles } = { wrapper: hostSecretWrapper, files: hostAppDataFiles };
let key: CryptoKey | null = null;
let loading: Promise<CryptoKey> | null = null;

/** Replaces where the key file lives and how it is wrapped (tests, or a host without the services). */
export function configureKeyStorage(wrapper: SecretWrapper, files: AppDataFiles): void {
  storage = { wrapper, files };
  key = null;
  loading = null;
}

/** Test seam: forget the loaded key and go back to the host's services, as a new window would. */
export function resetCryptoForTests(): void {
  configureKeyStorage(hostSecretWrapper, hostAppDataFiles);
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function readWrappedKey(): Promise<string> {
  const wrapped = (await storage.files.readText(KEY_FILE)).trim();
  return storage.wrapper.unprotect(wrapped);
}

// The key file is created exclusively: when two windows start on a new profile together, the
// one that loses the race takes the winner's key instead of writing a second one, which would
// leave the first window's encrypted values unreadable.
async function storeNewKey(rawB64: string): Promise<{ rawB64: string; created: boolean }> {
  const wrapped = await storage.wrapper.protect(rawB64);
  try {
    await storage.files.ensureDir();
  } catch {
    // The folder normally exists; if it really cannot be made, the write below says so.
  }
  if (await storage.files.createExclusive(KEY_FILE, wrapped)) return { rawB64, created: true };
  return { rawB64: await readWrappedKey(), created: false };
}

async function loadRawKey(): Promise<string> {
  const { files } = storage;
  if (await files.exists(KEY_FILE)) return readWrappedKey();
  if (await files.exists(LEGACY_KEY_FILE)) {
    const legacy = (await files.readText(LEGACY_KEY_FILE)).trim();
    const stored = await storeNewKey(legacy);
    if (stored.created) {
      try {
        await files.remove(LEGACY_KEY_FILE);
      } catch (e) {
        console.warn("[crypto] Could not remove legacy zibe.key (non-fatal):", e);
      }
      console.log("[crypto] Migrated zibe.key (plain) → dariv.key (DPAPI-wrapped)");
    }
    return stored.rawB64;
  }
  const fresh = crypto.getRandomValues(new Uint8Array(32));
  return (await storeNewKey(toBase64(fresh))).rawB64;
}

async function loadKey(): Promise<CryptoKey> {
  const rawB64 = await loadRawKey();
  // Not extractable: script running in the page can use the key but never read it out.
  return crypto.subtle.importKey("raw", fromBase64(rawB64), { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
}

/** The window's encryption key, loaded once; concurrent callers share one load. */
export async function getCryptoKey(): Promise<CryptoKey> {
  if (key) return key;
  loading ??= loadKey().then(
    (loaded) => {
      key = loaded;
      loading = null;
      return loaded;
    },
    (e: unknown) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

/** "b64(iv):b64(ciphertext + tag)" with a fresh 12-byte vector each time. */
export async function encryptValue(plain: string): Promise<string> {
  const k = await getCryptoKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, k, new TextEncoder().encode(plain));
  return `${toBase64(iv)}:${toBase64(new Uint8Array(sealed))}`;
}

export async function decryptValue(stored: string): Promise<string> {
  const k = await getCryptoKey();
  const parts = stored.split(":");
  if (parts.length !== 2 || !parts[0] || !parts[1]) throw new Error("Invalid encrypted value format");
  const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: fromBase64(parts[0]) }, k, fromBase64(parts[1]));
  return new TextDecoder().decode(plain);
}

/** True for text in the stored form: two base64 parts, the first a 12-byte vector. */
export function isEncryptedValue(text: string): boolean {
  const parts = text.split(":");
  if (parts.length !== 2) return false;
  try {
    // atob is the platform's forgiving base64 decoding.
    atob(parts[0] as string);
    atob(parts[1] as string);
  } catch {
    return false;
  }
  return (parts[0] as string).length === 16;
}
