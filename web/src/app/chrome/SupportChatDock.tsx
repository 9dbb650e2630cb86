import { LifeBuoy, LoaderCircle, Minus, Paperclip, Send, Sparkles, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useT, type MessageKey } from "../../locales";
import { request, type CloudFrame } from "../../services/cloud/cloudSocket";
import { useSupportChatStore } from "../list/supportChatStore";
import { buildSupportLogAttachment, packageKb, SUPPORT_PREVIEW_CHARS, type SupportLogPackage } from "./supportLog";

interface ChatMessage {
  sender: "ai" | "user";
  content: string;
  intro?: true;
}

type View = "chat" | "loading" | "menu";

/** The long requests wait for the assistant's answer, which may take a while. */
export const SUPPORT_ANSWER_TIMEOUT_MS = 65_000;
const LIST_TIMEOUT_MS = 30_000;

const SEND_ERRORS: Record<string, MessageKey> = {
  rate_limited: "9vPHZ6",
  ai_unavailable: "zKf_08",
  unauthenticated: "am-LnG",
};

const idOf = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const openChatOf = (frame: CloudFrame): string | null =>
  typeof frame.open_chat === "object" && frame.open_chat !== null ? idOf((frame.open_chat as Record<string, unknown>).id) : null;
const isSupportError = (frame: CloudFrame): boolean => frame.type === "support_error";

/** The support conversation docked in the corner; drawn only while the chat is open. */
export function SupportChatDock() {
  const t = useT();
  const { isOpen, isMinimized, openNonce, minimize, close } = useSupportChatStore();
  const greeting = (): ChatMessage => ({ sender: "ai", content: t("lNixJQ"), intro: true });
  const [view, setView] = useState<View>("chat");
  const [chatId, setChatId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ChatMessage[]>(() => [greeting()]);
  const [input, setInput] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ticket, setTicket] = useState<{ category: string } | null>(null);
  const [pendingLog, setPendingLog] = useState<SupportLogPackage | null>(null);
  const [logStep, setLogStep] = useState<null | "preparing" | "sending">(null);
  const listRef = useRef<HTMLDivElement>(null);
  // Answers of an opening that a newer one (or the unmount) replaced are dropped.
  const opening = useRef(0);
  const latest = useRef({ chatId, messages });
  latest.current = { chatId, messages };

  const reset = () => {
    setChatId(null);
    setMessages([greeting()]);
    setTicket(null);
    setError(null);
    setPendingLog(null);
    setLogStep(null);
    setView("chat");
  };

  const hasConversation = () => latest.current.chatId !== null || latest.current.messages.some((m) => !m.intro);

  useEffect(() => {
    if (!isOpen || openNonce === 0) return;
    const mine = ++opening.current;
    if (hasConversation()) {
      setView("menu");
      return;
    }
    setView("loading");
    request("support_list", {}, LIST_TIMEOUT_MS)
      .then((answer) => {
        if (opening.current !== mine) return;
        if (openChatOf(answer)) setView("menu");
        else reset();
      })
      .catch(() => {
        if (opening.current === mine) reset();
      });
    // Only a new opening asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openNonce]);
  useEffect(() => () => void (opening.current = -1), []);

  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [messages, sending, view]);

  const onContinue = async () => {
    setError(null);
    if (latest.current.chatId !== null && latest.current.messages.some((m) => !m.intro)) {
      setView("chat");
      return;
    }
    const mine = ++opening.current;
    setView("loading");
    try {
      const listed = await request("support_list", {}, LIST_TIMEOUT_MS);
      const id = openChatOf(listed);
      if (opening.current !== mine) return;
      if (!id) return reset();
      const history = await request("support_history", { chat_id: id }, LIST_TIMEOUT_MS);
      if (opening.current !== mine) return;
      const entries = Array.isArray(history.messages) ? (history.messages as unknown[]) : [];
      setChatId(id);
      setMessages(
        entries.flatMap((entry) => {
          const e = entry as Record<string, unknown>;
          return (e.sender === "user" || e.sender === "ai") && typeof e.content === "string" ? [{ sender: e.sender, content: e.content }] : [];
        }),
      );
      setView("chat");
    } catch {
      if (opening.current === mine) reset();
    }
  };

  const sendMessage = async () => {
    const text = input.trim();
    if (!text || sending) return;
    setInput("");
    setError(null);
    setSending(true);
    setMessages((list) => [...list, { sender: "user", content: text }]);
    try {
      const answer = await request("support_send", { chat_id: latest.current.chatId, content: text }, SUPPORT_ANSWER_TIMEOUT_MS);
      if (isSupportError(answer)) {
        setError(t(SEND_ERRORS[String(answer.error)] ?? "ahSk0Z"));
      } else {
        setChatId(idOf(answer.chat_id) ?? latest.current.chatId);
        const reply = typeof answer.message === "object" && answer.message !== null ? (answer.message as Record<string, unknown>).content : "";
        setMessages((list) => [...list, { sender: "ai", content: typeof reply === "string" ? reply : "" }]);
        if (typeof answer.ticket === "object" && answer.ticket !== null) {
          setTicket({ category: String((answer.ticket as Record<string, unknown>).category ?? "") });
        }
      }
    } catch {
      setError(t("a5Otb0"));
    } finally {
      setSending(false);
    }
  };

  const prepareLog = async () => {
    if (logStep !== null) return;
    setError(null);
    setLogStep("preparing");
    try {
      setPendingLog(await buildSupportLogAttachment());
    } catch {
      setError(t("FWXvim"));
    } finally {
      setLogStep(null);
    }
  };

  const sendLog = async () => {
    if (!pendingLog || logStep !== null) return;
    setLogStep("sending");
    setError(null);
    try {
      const answer = await request(
        "support_attach_log",
        { chat_id: latest.current.chatId, filename: pendingLog.filename, data: pendingLog.gzipBase64 },
        SUPPORT_ANSWER_TIMEOUT_MS,
      );
      if (isSupportError(answer)) {
        setError(t(answer.error === "too_many_attachments" ? "n6QpZO" : "G3dleb"));
      } else {
        setChatId(idOf(answer.chat_id) ?? latest.current.chatId);
        setMessages((list) => [...list, { sender: "user", content: t("o2JGse", { name: pendingLog.filename }) }]);
        setPendingLog(null);
      }
    } catch {
      setError(t("G3dleb"));
    } finally {
      setLogStep(null);
    }
  };

  if (!isOpen) return null;

  const ticketText = ticket ? t(ticket.category === "bug" ? "UX0N0C" : ticket.category === "request" ? "8CQv74" : "62okBl") : null;

  return (
    <div className="v2-support-dock" role="dialog" aria-label={t("QWvAAX")} style={isMinimized ? { display: "none" } : undefined}>
      <div className="v2-support-header">
        <div className="v2-support-title">
          <LifeBuoy size={16} aria-hidden />
          {t("QWvAAX")}
        </div>
        <div className="v2-support-actions">
          <button type="button" className="v2-btn v2-btn-ghost" title={t("3zxjFh")} aria-label={t("3zxjFh")} onClick={minimize}>
            <Minus size={14} aria-hidden />
          </button>
          <button type="button" className="v2-btn v2-btn-ghost" title={t("bc0dE7")} aria-label={t("bc0dE7")} onClick={close}>
            <X size={14} aria-hidden />
          </button>
        </div>
      </div>
      {view === "loading" && (
        <div className="v2-support-loading">
          <LoaderCircle size={18} className="v2-reauth-spin" aria-hidden />
          {t("O5pAku")}
        </div>
      )}
      {view === "menu" && (
        <div className="v2-support-menu">
          <p>{t("0F74dl")}</p>
          <div className="v2-support-menu-actions">
            <button type="button" className="v2-btn v2-btn-accent" onClick={() => void onContinue()}>
              {t("TzRx7M")}
            </button>
            <button type="button" className="v2-btn" onClick={reset}>
              {t("E0EszO")}
            </button>
          </div>
        </div>
      )}
      {view === "chat" && (
        <>
          <div className="v2-support-messages" ref={listRef}>
            {messages.map((m, i) => (
              <div key={i} className={`v2-support-msg v2-support-msg-${m.sender}`}>
                {m.content}
              </div>
            ))}
            {sending && (
              <div className="v2-support-msg v2-support-msg-ai v2-support-typing">
                <LoaderCircle size={14} className="v2-reauth-spin" aria-hidden />
                {t("pZi-Yb")}
              </div>
            )}
            {ticketText && (
              <div className="v2-support-ticket">
                <Sparkles size={14} aria-hidden />
                {ticketText}
              </div>
            )}
            {ticket?.category === "bug" && chatId !== null && (
              <button type="button" className="v2-support-attach-chip" disabled={logStep !== null} onClick={() => void prepareLog()}>
                <Paperclip size={14} aria-hidden />
                {t("s4e2hJ")}
              </button>
            )}
            {error && <div className="v2-support-error">{error}</div>}
          </div>
          <div className="v2-support-input">
            <textarea
              rows={2}
              placeholder={t("3bWP2d")}
              value={input}
              disabled={sending}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  void sendMessage();
                }
              }}
            />
            <button
              type="button"
              className="v2-btn v2-btn-ghost v2-support-send"
              title={t("aqkPZi")}
              aria-label={t("aqkPZi")}
              disabled={logStep !== null || sending}
              onClick={() => void prepareLog()}
            >
              {logStep === "preparing" ? <LoaderCircle size={14} className="v2-reauth-spin" aria-hidden /> : <Paperclip size={14} aria-hidden />}
            </button>
            <button
              type="button"
              className="v2-btn v2-btn-accent v2-support-send"
              aria-label={t("VuiYMW")}
              disabled={sending || input.trim() === ""}
              onClick={() => void sendMessage()}
            >
              <Send size={14} aria-hidden />
            </button>
          </div>
          {pendingLog && (
            <div className="v2-support-attach-overlay">
              <div className="v2-support-attach-title">{t("HZXXY2")}</div>
              <div className="v2-support-attach-note">
                {t("YBSqhe")}
                {` (${packageKb(pendingLog.gzipBytes)} KB)`}
              </div>
              <pre className="v2-support-attach-preview">{pendingLog.text.slice(-SUPPORT_PREVIEW_CHARS)}</pre>
              <div className="v2-support-attach-actions">
                <button type="button" className="v2-btn" disabled={logStep === "sending"} onClick={() => setPendingLog(null)}>
                  {t("enrwCa")}
                </button>
                <button type="button" className="v2-btn v2-btn-accent" disabled={logStep === "sending"} onClick={() => void sendLog()}>
                  {logStep === "sending" && <LoaderCircle size={14} className="v2-reauth-spin" aria-hidden />}
                  {t("rnAGIf")}
                </button>
              </div>
            </div>
          )}
        </>
      )}
    </div>
  );
}

export const SupportChat = SupportChatDock;
