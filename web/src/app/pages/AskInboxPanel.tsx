/** A floating panel that answers questions about the active account's mail. */
import { ExternalLink, LoaderCircle, Send, Sparkles, X } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useAccountStore } from "../../stores/accountStore";
import { navigateToView } from "../../stores/threadNavigation";
import { answerInboxQuestion, type AskDeps, type InboxAnswer } from "./askInbox";
import { useFrameDark } from "./pageRoot";

export const ASK_FAILED = "Sorry, something went wrong. Please check your AI configuration and try again.";
const SHOWN_SOURCES = 5;

// Kept across closing and opening: the panel comes back as it was left.
interface AskState {
  question: string;
  result: InboxAnswer | null;
}

export function AskInboxPanel({ isOpen, onClose, deps }: { isOpen: boolean; onClose(): void; deps?: AskDeps }) {
  const [state, setState] = useState<AskState>({ question: "", result: null });
  const [loading, setLoading] = useState(false);
  const running = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const dark = useFrameDark();

  const submit = async () => {
    const question = state.question.trim();
    const accountId = useAccountStore.getState().activeAccountId;
    if (question === "" || !accountId || running.current) return;
    running.current = true;
    setLoading(true);
    setState((s) => ({ ...s, result: null }));
    try {
      const result = await answerInboxQuestion(question, accountId, deps);
      setState((s) => ({ ...s, result }));
    } catch (error) {
      console.error("Ask inbox failed:", error);
      setState((s) => ({ ...s, result: { answer: ASK_FAILED, sourceMessages: [] } }));
    } finally {
      running.current = false;
      setLoading(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void submit();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    }
  };

  if (!isOpen) return null;
  const result = state.result;
  return createPortal(
    <div className={`kit-root${dark ? " dark" : ""} fixed inset-0 z-[60]`} data-ask-inbox="">
      <div className="absolute inset-0 bg-black/30 glass-backdrop" onClick={onClose} />
      <div
        className="absolute left-1/2 -translate-x-1/2 w-full max-w-lg rounded-xl border border-border-primary bg-bg-primary text-text-primary shadow-2xl flex flex-col glass-modal"
        style={{ top: "10vh", maxHeight: "70vh" }}
        role="dialog"
        aria-label="Ask My Inbox"
      >
        <div className="flex items-center gap-2 px-4 py-3 border-b border-border-primary">
          <Sparkles size={16} className="text-accent" />
          <h2 className="flex-1 text-sm font-semibold">Ask My Inbox</h2>
          <button type="button" aria-label="Close" onClick={onClose} className="p-1 rounded hover:bg-bg-hover">
            <X size={14} />
          </button>
        </div>
        <div className="flex gap-2 px-4 py-3">
          <input
            ref={input}
            autoFocus
            value={state.question}
            onChange={(e) => {
              const question = e.target.value;
              setState((s) => ({ ...s, question }));
            }}
            onKeyDown={onKeyDown}
            placeholder="Ask a question about your emails..."
            className="flex-1 rounded-md border border-border-primary bg-bg-secondary px-3 py-1.5 text-sm outline-none"
          />
          <button
            type="button"
            aria-label="Send"
            disabled={state.question.trim() === "" || loading}
            onClick={() => void submit()}
            className="px-3 rounded-md bg-accent text-white disabled:opacity-50"
          >
            <Send size={14} />
          </button>
        </div>
        <div className="flex-1 min-h-0 overflow-y-auto px-4 pb-4 text-sm" data-ask-body="">
          {loading ? (
            <div className="flex items-center gap-2 text-text-secondary">
              <LoaderCircle size={14} className="animate-spin" /> Searching your inbox...
            </div>
          ) : result ? (
            <>
              <p className="whitespace-pre-wrap" data-ask-answer="">
                {result.answer}
              </p>
              {result.sourceMessages.length > 0 && (
                <div className="mt-3">
                  <h3 className="text-xs font-semibold text-text-tertiary mb-1">Sources ({result.sourceMessages.length})</h3>
                  {result.sourceMessages.slice(0, SHOWN_SOURCES).map((hit) => (
                    <button
                      key={hit.message_id}
                      type="button"
                      data-ask-source={hit.thread_id}
                      onClick={() => {
                        navigateToView("all", { threadId: hit.thread_id });
                        onClose();
                      }}
                      className="group w-full flex items-center gap-2 px-2 py-1 rounded hover:bg-bg-hover text-left text-xs"
                    >
                      <span className="font-medium truncate max-w-[30%]">{hit.from_name || hit.from_address || "Unknown"}</span>
                      <span className="text-text-tertiary">{new Date(hit.date).toLocaleDateString()}</span>
                      <span className="flex-1 truncate">{hit.subject || "(no subject)"}</span>
                      <ExternalLink size={12} className="opacity-0 group-hover:opacity-100" />
                    </button>
                  ))}
                </div>
              )}
              <button
                type="button"
                className="mt-3 text-xs text-accent"
                onClick={() => {
                  setState({ question: "", result: null });
                  input.current?.focus();
                }}
              >
                Ask another question
              </button>
            </>
          ) : (
            <p className="text-text-secondary">Ask anything about your emails — meetings, conversations, attachments, and more.</p>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
