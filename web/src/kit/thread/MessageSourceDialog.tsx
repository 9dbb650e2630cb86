/** A message's raw source as the provider holds it, with a copy button. */
import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { writeText } from "../../host/clipboard";
import { getEmailProvider } from "../../services/emailProviders";
import { Modal } from "../Modal";

const COPIED_MS = 2000;

export function MessageSourceDialog({ isOpen, onClose, messageId, accountId }: { isOpen: boolean; messageId: string; accountId: string; onClose: () => void }) {
  const [source, setSource] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    setSource(null);
    setError(null);
    setCopied(false);
    if (!isOpen) {
      setLoading(false);
      return;
    }
    // An answer for a closed dialog or for another message is dropped.
    let current = true;
    setLoading(true);
    getEmailProvider(accountId)
      .then((provider) => provider.fetchRawMessage(messageId))
      .then(
        (raw) => current && setSource(raw),
        (e: unknown) => current && setError(e instanceof Error ? e.message : String(e)),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [isOpen, messageId, accountId]);

  useEffect(() => () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
  }, []);

  const copy = () => {
    if (source === null) return;
    writeText(source).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };

  const header = (
    <div className="flex items-center justify-between px-4 py-3 border-b border-border-primary">
      <h2 className="text-sm font-semibold text-text-primary">Message Source</h2>
      <div className="flex items-center gap-2">
        {source !== null && (
          <button type="button" title="Copy to clipboard" onClick={copy} className="flex items-center gap-1 text-xs px-2 py-1 rounded-md text-text-secondary hover:text-text-primary hover:bg-bg-hover">
            {copied ? <Check size={12} /> : <Copy size={12} />}
            {copied ? "Copied" : "Copy"}
          </button>
        )}
        <button type="button" aria-label="Close" onClick={onClose} className="text-text-tertiary hover:text-text-primary text-lg leading-none px-1">
          ×
        </button>
      </div>
    </div>
  );

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Message Source" width="w-[720px] max-w-[90vw]" renderHeader={header}>
      <div className="max-h-[70vh] overflow-auto p-4">
        {loading && <p className="text-sm text-text-secondary">Loading message source...</p>}
        {!loading && error !== null && <p className="text-sm text-danger">Failed to load message source: {error}</p>}
        {!loading && source !== null && (
          <pre className="text-xs font-mono whitespace-pre-wrap break-all select-text text-text-primary" data-message-source>
            {source}
          </pre>
        )}
      </div>
    </Modal>
  );
}
