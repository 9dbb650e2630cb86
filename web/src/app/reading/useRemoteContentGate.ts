/**
 * Whether each message of the open thread may load remote images and styles, and how many loads
 * the cards held back. Until the setting and the allow-list have answered, everything waits: a
 * moment of missing images is better than a tracking request the reader never agreed to.
 */
import { useCallback, useEffect, useMemo, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { normalizeEmail } from "../../core/data/addresses";
import { addAllowlistedSender, getAllowlistedSenders, remoteImagesBlocked } from "../../core/data/imageAllowlist";
import type { ThreadMessage } from "./threadMessages";

export interface RemoteContentGate {
  remoteAllowed(message: ThreadMessage): boolean;
  /** The cards' report of what they held back; stable across renders. */
  onHeldBack(messageId: string, count: number): void;
  /** Remote loads held back in messages that are still gated. */
  heldBackCount: number;
  /** Lifts the gate for this thread until another thread is opened. */
  loadImages(): void;
  /** Allow-lists the senders of the held-back messages, then lifts the gate for them. */
  alwaysLoadFromSenders(): Promise<void>;
}

interface ThreadScoped<T> {
  key: string;
  value: T;
}

export function useRemoteContentGate(
  accountId: string | null,
  threadId: string | null,
  messages: readonly ThreadMessage[],
): RemoteContentGate {
  const threadKey = `${accountId ?? ""}\u0000${threadId ?? ""}`;
  // Unknown until read; treated as blocked.
  const [blocked, setBlocked] = useState<boolean | null>(null);
  const [allowed, setAllowed] = useState<ThreadScoped<ReadonlySet<string>>>({ key: "", value: new Set() });
  const [loadedThread, setLoadedThread] = useState<string | null>(null);
  const [heldBack, setHeldBack] = useState<ThreadScoped<ReadonlyMap<string, number>>>({ key: "", value: new Map() });

  const senders = useMemo(() => {
    const seen = new Set<string>();
    for (const message of messages) if (message.from.email) seen.add(normalizeEmail(message.from.email));
    return [...seen].sort();
  }, [messages]);
  const sendersKey = senders.join("\n");

  useEffect(() => {
    let live = true;
    startedInBackground(
      remoteImagesBlocked()
        .then((value) => live && setBlocked(value))
        .catch(() => live && setBlocked(true)),
    );
    return () => {
      live = false;
    };
  }, [threadKey]);

  const readAllowed = useCallback(async (): Promise<ReadonlySet<string>> => {
    if (!accountId || senders.length === 0) return new Set();
    return getAllowlistedSenders(accountId, senders);
  }, [accountId, sendersKey]);

  useEffect(() => {
    let live = true;
    const key = threadKey;
    startedInBackground(
      readAllowed()
        .then((value) => live && setAllowed({ key, value }))
        .catch(() => live && setAllowed({ key, value: new Set() })),
    );
    return () => {
      live = false;
    };
  }, [threadKey, readAllowed]);

  const allowedSenders = allowed.key === threadKey ? allowed.value : null;
  const threadLoaded = loadedThread === threadKey;

  const remoteAllowed = useCallback(
    (message: ThreadMessage): boolean => {
      if (blocked === false || threadLoaded) return true;
      if (blocked === null || allowedSenders === null) return false;
      return allowedSenders.has(normalizeEmail(message.from.email));
    },
    [blocked, threadLoaded, allowedSenders],
  );

  const onHeldBack = useCallback(
    (messageId: string, count: number) => {
      setHeldBack((current) => {
        const base = current.key === threadKey ? current.value : new Map<string, number>();
        if ((base.get(messageId) ?? 0) === count && current.key === threadKey) return current;
        const next = new Map(base);
        if (count > 0) next.set(messageId, count);
        else next.delete(messageId);
        return { key: threadKey, value: next };
      });
    },
    [threadKey],
  );

  const counts = heldBack.key === threadKey ? heldBack.value : null;
  let heldBackCount = 0;
  const gatedSenders = new Set<string>();
  if (counts) {
    for (const message of messages) {
      const count = counts.get(message.id) ?? 0;
      if (count === 0 || remoteAllowed(message)) continue;
      heldBackCount += count;
      if (message.from.email) gatedSenders.add(message.from.email);
    }
  }
  const gatedKey = [...gatedSenders].join("\n");

  const loadImages = useCallback(() => setLoadedThread(threadKey), [threadKey]);

  const alwaysLoadFromSenders = useCallback(async () => {
    if (!accountId) return;
    const addresses = gatedKey === "" ? [] : gatedKey.split("\n");
    // A failed insert leaves the gate as it was: nothing was stored, so nothing is promised.
    await Promise.all(addresses.map((address) => addAllowlistedSender(accountId, address)));
    const value = await readAllowed();
    setAllowed({ key: threadKey, value });
  }, [accountId, threadKey, gatedKey, readAllowed]);

  return { remoteAllowed, onHeldBack, heldBackCount, loadImages, alwaysLoadFromSenders };
}
