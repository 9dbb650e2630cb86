/**
 * The AI panels around a thread's messages: a summary of a conversation above them and three
 * quick replies below. Each asks once whether AI is usable, generates once (the AI layer caches
 * per thread), and regenerates only when the reader asks.
 */
import { ChevronDown, ChevronUp, RefreshCw, Sparkles } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { DbMessage } from "../../core/data/messages";
import { useComposerStore } from "../../stores/composerStore";
import { prefixedSubject } from "../composer/composerMessage";
import { escapeHtml } from "../sanitize/escapeHtml";
import { clearSummaryCache, deleteAiCache, generateSmartReplies, isAiAvailable, summarizeThread } from "./threadAiServices";

interface PanelProps {
  threadId: string;
  accountId: string;
  messages: readonly DbMessage[];
}

const BOX = "mx-4 my-2 p-3 rounded-lg bg-accent/5 border border-accent/20";

const Spinner = () => <span className="inline-block w-3 h-3 rounded-full border-2 border-accent/30 border-t-accent animate-spin" />;

/** Availability asked once per panel, and only when `wanted`. */
function useAiAvailable(wanted: boolean): boolean {
  const [available, setAvailable] = useState(false);
  const asked = useRef(false);
  useEffect(() => {
    if (!wanted || asked.current) return;
    asked.current = true;
    isAiAvailable()
      .then(setAvailable)
      .catch(() => setAvailable(false));
  }, [wanted]);
  return available;
}

/**
 * One generated result: made automatically once when `ready`, made again by `refresh`.
 * `forget` drops the cached result first.
 */
function useGenerated<T>(ready: boolean, generate: () => Promise<T>, forget: () => Promise<void>, failures: [string, string]) {
  const [value, setValue] = useState<T | null>(null);
  const [loading, setLoading] = useState(false);
  const running = useRef(false);
  const tried = useRef(false);
  useEffect(() => {
    if (!ready || value !== null || running.current || tried.current) return;
    running.current = true;
    tried.current = true;
    setLoading(true);
    generate()
      .then(setValue)
      .catch((error: unknown) => console.error(failures[0], error))
      .finally(() => {
        running.current = false;
        setLoading(false);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per panel
  }, [ready]);
  const refresh = async () => {
    setLoading(true);
    try {
      await forget();
      setValue(null);
      setValue(await generate());
    } catch (error) {
      console.error(failures[1], error);
    } finally {
      setLoading(false);
    }
  };
  return { value, loading, refresh };
}

export function ThreadSummaryPanel({ threadId, accountId, messages }: PanelProps) {
  const enough = messages.length >= 2;
  const available = useAiAvailable(enough);
  const [collapsed, setCollapsed] = useState(false);
  const { value: summary, loading, refresh } = useGenerated(
    available && enough,
    () => summarizeThread(threadId, accountId, messages),
    () => clearSummaryCache(accountId, threadId),
    ["Failed to summarize thread:", "Failed to refresh summary:"],
  );
  if (!available || !enough) return null;

  const onRefresh = (event: MouseEvent | KeyboardEvent) => {
    event.stopPropagation();
    if ("key" in event) {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
    }
    void refresh();
  };

  return (
    <div className={BOX} data-ai-summary>
      <button type="button" className="w-full flex items-center gap-1.5 text-left" onClick={() => setCollapsed(!collapsed)}>
        <Sparkles size={14} className="text-accent" />
        <span className="text-xs font-medium text-text-primary flex-1">AI Summary</span>
        {summary !== null && (
          <span role="button" tabIndex={0} title="Refresh summary" className="p-0.5 rounded hover:bg-bg-hover text-text-tertiary" onClick={onRefresh} onKeyDown={onRefresh}>
            <RefreshCw size={12} className={loading ? "animate-spin" : undefined} />
          </span>
        )}
        {collapsed ? <ChevronDown size={14} className="text-text-tertiary" /> : <ChevronUp size={14} className="text-text-tertiary" />}
      </button>
      {!collapsed && (
        <div className="mt-2">
          {loading && summary === null ? (
            <div className="flex items-center gap-2 text-xs text-text-tertiary">
              <Spinner />
              Generating summary...
            </div>
          ) : (
            summary !== null && <p className="text-xs leading-relaxed text-text-secondary">{summary}</p>
          )}
        </div>
      )}
    </div>
  );
}

export function SmartRepliesPanel({ threadId, accountId, messages, noReply }: PanelProps & { noReply: boolean }) {
  const available = useAiAvailable(true);
  const shown = available && messages.length > 0 && !noReply;
  const { value: replies, loading, refresh } = useGenerated(
    shown,
    () => generateSmartReplies(threadId, accountId, messages),
    () => deleteAiCache(accountId, threadId, "smart_replies"),
    ["Failed to generate smart replies:", "Failed to refresh smart replies:"],
  );
  if (!shown) return null;
  const last = messages[messages.length - 1]!;

  const answer = (text: string) => {
    const target = last.reply_to || last.from_address;
    useComposerStore.getState().openComposer({
      mode: "reply",
      to: target ? [target] : [],
      subject: prefixedSubject("Re: ", last.subject),
      bodyHtml: `<p>${escapeHtml(text)}</p>`,
      threadId: last.thread_id,
      inReplyToMessageId: last.id,
    });
  };

  return (
    <div className={BOX} data-smart-replies>
      <div className="flex items-center gap-1.5">
        <Sparkles size={14} className="text-accent" />
        <span className="text-xs font-medium text-text-primary flex-1">Quick Replies</span>
        <button type="button" title="Refresh suggestions" className="p-0.5 rounded hover:bg-bg-hover text-text-tertiary" onClick={() => void refresh()}>
          <RefreshCw size={12} className={loading ? "animate-spin" : undefined} />
        </button>
      </div>
      {loading && !replies?.length ? (
        <div className="flex items-center gap-2 mt-2 text-xs text-text-tertiary">
          <Spinner />
          Generating suggestions...
        </div>
      ) : (
        replies &&
        replies.length > 0 && (
          <div className="flex flex-wrap gap-2 mt-2">
            {replies.map((text) => (
              <button
                key={text}
                type="button"
                title={text}
                onClick={() => answer(text)}
                className="max-w-[280px] truncate px-3 py-1 rounded-full text-xs border border-accent/30 bg-bg-primary text-text-primary hover:bg-bg-hover"
              >
                {text}
              </button>
            ))}
          </div>
        )
      )}
    </div>
  );
}
