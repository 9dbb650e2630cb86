/**
 * The inline-image cache, its shared downloads and its limiter. The provider here is scripted: the
 * order in which downloads start and end, and how many run at once, cannot be steered on a real
 * server. The road through the real host and Dovecot is in useInlineImages.peers.test.tsx.
 */
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import type { AttachmentData, EmailProvider } from "../../services/emailProviders";
import { inlineImageCacheSnapshot, useInlineImages } from "./useInlineImages";
import type { ThreadMessage, V2Attachment } from "./useThreadMessages";
import { debugLog } from "../../core/debugLog";

interface Pending {
  messageId: string;
  attachmentId: string;
  resolve(data: string): void;
  reject(error: unknown): void;
}

const started: Pending[] = [];
let running = 0;
let mostAtOnce = 0;

const provider = {
  fetchAttachment(messageId: string, attachmentId: string): Promise<AttachmentData> {
    running += 1;
    mostAtOnce = Math.max(mostAtOnce, running);
    return new Promise<AttachmentData>((resolve, reject) => {
      started.push({
        messageId,
        attachmentId,
        resolve: (data) => {
          running -= 1;
          resolve({ data, size: 0 });
        },
        reject: (e) => {
          running -= 1;
          reject(e);
        },
      });
    });
  },
} as unknown as EmailProvider;

vi.mock("../../services/emailProviders", () => ({ getEmailProvider: async () => provider }));

const blobs = new Map<string, Blob>();
const revoked: string[] = [];
let urlSerial = 0;

beforeEach(() => {
  started.length = 0;
  running = 0;
  mostAtOnce = 0;
  revoked.length = 0;
  debugLog.clear();
  // The page's own object URLs, counted: which were made for which bytes, which were given back.
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:test/${(urlSerial += 1)}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => {
    revoked.push(url);
  });
});

afterEach(async () => {
  await backgroundSettledForTests();
  vi.restoreAllMocks();
});

let serial = 0;
function message(attachments: Array<Partial<V2Attachment>>): ThreadMessage {
  serial += 1;
  return {
    id: `msg-${serial}`,
    attachments: attachments.map((a, i) => ({
      id: `att-${serial}-${i}`,
      name: `bild${i}.png`,
      size: 10,
      providerAttachmentId: `part-${i}`,
      mimeType: "image/png",
      contentId: `<img${i}@x>`,
      isInline: true,
      ...a,
    })),
  } as ThreadMessage;
}

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

async function finish(index: number, data = b64([1, 2, 3])) {
  await waitFor(() => expect(started.length).toBeGreaterThan(index));
  await act(async () => started[index]!.resolve(data));
}

describe("useInlineImages", () => {
  it("downloads an image once for two cards and keeps it until the last card goes", async () => {
    const m = message([{ contentId: "<logo@firma.se>" }]);
    const pane = renderHook(() => useInlineImages("acc", m));
    const popout = renderHook(() => useInlineImages("acc", m));
    await finish(0);
    await waitFor(() => expect(pane.result.current.get("logo@firma.se")).toMatch(/^blob:/));
    await waitFor(() => expect(popout.result.current.get("logo@firma.se")).toBe(pane.result.current.get("logo@firma.se")));
    expect(started).toHaveLength(1);
    const url = pane.result.current.get("logo@firma.se")!;
    expect(inlineImageCacheSnapshot().get(`acc|${m.id}|part-0`)).toBe(2);

    popout.unmount();
    expect(revoked).toEqual([]);
    // A third card opened now takes the cached image without a download.
    const third = renderHook(() => useInlineImages("acc", m));
    await waitFor(() => expect(third.result.current.get("logo@firma.se")).toBe(url));
    expect(started).toHaveLength(1);
    third.unmount();
    pane.unmount();
    expect(revoked).toEqual([url]);
    expect(inlineImageCacheSnapshot().has(`acc|${m.id}|part-0`)).toBe(false);
  });

  it("maps content ids without their brackets and skips what cannot be fetched", async () => {
    const m = message([
      { contentId: "<a@x>" },
      { contentId: "b@x", providerAttachmentId: "part-b", mimeType: "" },
      { contentId: "<c@x>", providerAttachmentId: null },
      { contentId: "<d@x>", isInline: false },
      { contentId: null },
    ]);
    const card = renderHook(() => useInlineImages("acc", m));
    await finish(0);
    // URL-safe base64, as Gmail sends it.
    await finish(1, "-_8");
    await waitFor(() => expect([...card.result.current.keys()].sort()).toEqual(["a@x", "b@x"]));
    expect(started.map((s) => s.attachmentId)).toEqual(["part-0", "part-b"]);
    const b = blobs.get(card.result.current.get("b@x")!)!;
    expect(b.type).toBe("application/octet-stream");
    expect([...new Uint8Array(await b.arrayBuffer())]).toEqual([0xfb, 0xff]);
    card.unmount();
  });

  it("publishes nothing for a card that moved on, and gives back what its run took", async () => {
    const first = message([{}, {}]);
    const second = message([{}]);
    let shown: ThreadMessage = first;
    const card = renderHook(() => useInlineImages("acc", shown));
    await waitFor(() => expect(started).toHaveLength(2));
    await finish(0);
    shown = second;
    card.rerender();
    await finish(1);
    await finish(2);
    await waitFor(() => expect([...card.result.current.values()]).toHaveLength(1));
    await backgroundSettledForTests();
    // Both images of the first message were made and both given back; the map never showed them.
    const firstUrls = [...blobs.keys()].slice(-3, -1);
    expect(revoked.sort()).toEqual(firstUrls.sort());
    expect([...inlineImageCacheSnapshot().keys()].filter((k) => k.includes(first.id))).toEqual([]);
    expect(card.result.current.get("img0@x")).toBe([...blobs.keys()].at(-1));
    card.unmount();
  });

  it("runs at most four downloads at once, in the order asked, a failure freeing its slot", async () => {
    const failures = () => debugLog.snapshot().filter((entry) => entry.kind === "error").map((entry) => [entry.label, entry.data]);
    const a = message([{}, {}, {}]);
    const b = message([{}, {}, {}]);
    const cardA = renderHook(() => useInlineImages("acc", a));
    const cardB = renderHook(() => useInlineImages("acc", b));
    await waitFor(() => expect(started).toHaveLength(4));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started).toHaveLength(4);
    await act(async () => started[1]!.reject("NO such part"));
    await waitFor(() => expect(started).toHaveLength(5));
    for (const i of [0, 2, 3, 4]) await finish(i);
    await finish(5);
    expect(mostAtOnce).toBe(4);
    expect(started.map((s) => `${s.messageId}/${s.attachmentId}`)).toEqual([
      ...[0, 1, 2].map((i) => `${a.id}/part-${i}`),
      ...[0, 1, 2].map((i) => `${b.id}/part-${i}`),
    ]);
    await waitFor(() => expect(cardB.result.current.size).toBe(3));
    await waitFor(() => expect(cardA.result.current.size).toBe(2));
    expect(failures()).toEqual([["Inline image fetch failed", { name: "bild1.png", error: "NO such part" }]]);
    cardA.unmount();
    cardB.unmount();
  });

  it("downloads nothing for a collapsed card", async () => {
    const m = message([{}]);
    const card = renderHook(() => useInlineImages(null, m));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started).toEqual([]);
    expect(card.result.current.size).toBe(0);
    card.unmount();
  });
});
