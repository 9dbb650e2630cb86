import { Inbox, Keyboard, LifeBuoy, Mail, Moon, Sun, Target, TrendingDown, TrendingUp, Zap } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toastHub } from "../../core/toastHub";
import { renderMessage, useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { getFooterStats, recordInboxZero, type FooterStats } from "../chrome/activityStats";
import { Confetti } from "./Confetti";
import { formatReplyDuration } from "./formatReplyDuration";
import { useSupportChatStore } from "./supportChatStore";

export interface ProgressFooterProps {
  dark: boolean;
  onToggleDark(): void;
  onOpenShortcuts(): void;
}

const STATS_TIMEOUT_MS = 5000;
const RELOAD_EVERY_MS = 30_000;
const RELOAD_AFTER_EVENTS_MS = 800;
const TICKER_EVERY_MS = 20_000;
const TICKER_FADE_MS = 200;
const CELEBRATION_MS = 3000;
const TOAST_MS = 6000;
const SLIDE_COUNT = 3;

/** The actions that take a thread out of the inbox, counted before the database confirms them. */
const INBOX_ACTIONS: ReadonlySet<unknown> = new Set(["archive", "trash", "snooze"]);
const RELOAD_EVENTS = ["dariv-stats-changed", "dariv-sync-done", "dariv-action-optimistic"] as const;

const MINUS = "\u2212";
const SUCCESS = "var(--v2-success)";
const WARNING = "var(--v2-warning)";
const ICON = 13;

interface Counters {
  /** Actions since the last load. */
  handled: number;
  /** Change of the inbox since the last load. */
  inbox: number;
}
const NO_COUNTS: Counters = { handled: 0, inbox: 0 };

/** The relative change from `previous` to `current`, as a whole percentage; none without a previous value. */
function change(current: number, previous: number): { ratio: number; pct: number } {
  const ratio = previous > 0 ? (current - previous) / previous : 0;
  return { ratio, pct: Math.round(Math.abs(ratio) * 100) };
}

function Trend({ good, rising, pct }: { good: boolean; rising: boolean; pct: number }) {
  const Icon = rising ? TrendingUp : TrendingDown;
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 2, color: good ? SUCCESS : WARNING }}>
      <Icon size={11} aria-hidden="true" />
      {pct}%
    </span>
  );
}

/**
 * The bar under the mail view: a ticker of the active account's figures, the moment the inbox
 * is emptied, and the theme, shortcuts and support buttons. Shows nothing until its first figures.
 */
export function ProgressFooter({ dark, onToggleDark, onOpenShortcuts }: ProgressFooterProps) {
  const t = useT();
  const activeAccountId = useAccountStore((s) => s.activeAccountId);
  const openSupport = useSupportChatStore((s) => s.open);
  const [stats, setStats] = useState<FooterStats | null>(null);
  const [counters, setCounters] = useState<Counters>(NO_COUNTS);
  const [ticker, setTicker] = useState({ index: 0, fading: false });
  const [celebrating, setCelebrating] = useState(false);

  // Loads started by timers and events read the account of that moment, not of their rendering.
  const accountRef = useRef(activeAccountId);
  const loadRef = useRef<() => void>(() => undefined);
  const lastInboxRef = useRef<number | null>(null);
  const celebrationTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    let running = false;
    let again = false;
    // Inbox actions heard so far: figures read while one arrived may predate it.
    let actionsHeard = 0;
    let debounce: ReturnType<typeof setTimeout> | undefined;

    async function load(): Promise<void> {
      if (running) {
        // Asked for while a load runs, which may have read the database too early: once more after it.
        again = true;
        return;
      }
      running = true;
      again = false;
      const accountId = accountRef.current;
      const actionsBefore = actionsHeard;
      let timer: ReturnType<typeof setTimeout> | undefined;
      try {
        const fresh = await Promise.race([
          getFooterStats(accountId ?? undefined),
          new Promise<null>((resolve) => {
            timer = setTimeout(resolve, STATS_TIMEOUT_MS, null);
          }),
        ]);
        if (!alive || fresh === null) return;
        if (accountRef.current !== accountId) {
          again = true;
          return;
        }
        // Taking these figures would reset the counters of an action they may not hold yet,
        // putting the thread back into the count (and celebrating twice); the reload that action
        // scheduled brings figures that do hold it.
        if (actionsHeard !== actionsBefore) return;
        setStats(fresh);
        setCounters(NO_COUNTS);
      } catch (e) {
        if (alive) console.warn("[ProgressFooter] Failed to load stats:", e);
      } finally {
        clearTimeout(timer);
        running = false;
        if (alive && again) void load();
      }
    }
    loadRef.current = () => void load();

    const scheduleLoad = () => {
      clearTimeout(debounce);
      debounce = setTimeout(() => void load(), RELOAD_AFTER_EVENTS_MS);
    };
    const onEvent = (event: Event) => {
      if (event.type === "dariv-action-optimistic") {
        const action = (event as CustomEvent<{ action?: unknown } | null>).detail?.action;
        if (INBOX_ACTIONS.has(action)) {
          actionsHeard += 1;
          setCounters((c) => ({ handled: c.handled + 1, inbox: c.inbox - 1 }));
        }
      }
      scheduleLoad();
    };
    for (const name of RELOAD_EVENTS) window.addEventListener(name, onEvent);

    const reloads = setInterval(() => void load(), RELOAD_EVERY_MS);
    let fade: ReturnType<typeof setTimeout> | undefined;
    const slides = setInterval(() => {
      setTicker((s) => ({ ...s, fading: true }));
      fade = setTimeout(() => setTicker((s) => ({ index: (s.index + 1) % SLIDE_COUNT, fading: false })), TICKER_FADE_MS);
    }, TICKER_EVERY_MS);

    return () => {
      alive = false;
      loadRef.current = () => undefined;
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, onEvent);
      clearTimeout(debounce);
      clearInterval(reloads);
      clearInterval(slides);
      clearTimeout(fade);
      clearTimeout(celebrationTimer.current);
    };
  }, []);

  // Also the first load, since this runs once at mount.
  useEffect(() => {
    accountRef.current = activeAccountId;
    loadRef.current();
  }, [activeAccountId]);

  const effectiveInbox = stats ? Math.max(0, stats.inboxRemaining + counters.inbox) : null;
  const handledToday = stats ? stats.actionsToday + counters.handled : 0;

  useEffect(() => {
    if (effectiveInbox === null) return;
    const previous = lastInboxRef.current;
    lastInboxRef.current = effectiveInbox;
    if (previous === null || previous <= 0 || effectiveInbox !== 0) return;

    toastHub.push({
      kind: "success",
      title: renderMessage("NsmPjb"),
      body: handledToday > 0 ? renderMessage("RxQGXS", { effectiveActions: handledToday }) : renderMessage("-DD0Hs"),
      durationMs: TOAST_MS,
    });
    setCelebrating(true);
    clearTimeout(celebrationTimer.current);
    celebrationTimer.current = setTimeout(() => setCelebrating(false), CELEBRATION_MS);
    // The inbox-zero screen rereads its streaks on the event, so today must be in the log first.
    void recordInboxZero()
      .catch(() => undefined)
      .then(() => window.dispatchEvent(new Event("dariv-inbox-zero")));
  }, [effectiveInbox, handledToday]);

  if (!stats || effectiveInbox === null) return null;

  const slides: Array<{ key: string; title?: string; content: ReactNode }> = [];
  slides.push({
    key: "inbox",
    content:
      effectiveInbox === 0 ? (
        <>
          <Inbox size={ICON} aria-hidden="true" />
          <span style={{ display: "inline-flex", alignItems: "center", gap: 6, color: "var(--v2-accent)" }}>
            <Target size={ICON} aria-hidden="true" />
            {t("n_dtZo")}
          </span>
        </>
      ) : (
        <>
          <Inbox size={ICON} aria-hidden="true" />
          <span className="v2-mono">{effectiveInbox}</span>
          <span>{t("RPX707")}</span>
          {handledToday > 0 && (
            <>
              <span className="v2-dot" />
              <span>
                <span className="v2-mono">{handledToday}</span> {t("UQQuvA")}
              </span>
            </>
          )}
        </>
      ),
  });

  if (stats.replySampleCount > 0) {
    const reply = change(stats.avgReplyMinutes, stats.avgReplyMinutesPrev);
    const faster = reply.ratio < 0;
    const trend = stats.avgReplyMinutesPrev > 0 && reply.pct > 0;
    slides.push({
      key: "sla",
      title: trend
        ? t("n4tdLX", { 0: formatReplyDuration(stats.avgReplyMinutesPrev), 1: faster ? MINUS : "+", replyDeltaPct: reply.pct })
        : t("O7hqyZ", { replySampleCount: stats.replySampleCount }),
      content: (
        <>
          <Zap size={ICON} aria-hidden="true" />
          <span>{t("k_cXvY")}</span>
          <span className="v2-mono">{formatReplyDuration(stats.avgReplyMinutes)}</span>
          {trend && <Trend good={faster} rising={!faster} pct={reply.pct} />}
        </>
      ),
    });
  }

  if (stats.mailPerDay > 0) {
    const volume = change(stats.mailPerDay, stats.mailPerDayPrev);
    const more = volume.ratio > 0;
    const trend = stats.mailPerDayPrev > 0 && volume.pct > 0;
    slides.push({
      key: "volume",
      title: trend
        ? t("Gb9KD1", { mailPerDayPrev: stats.mailPerDayPrev, 0: more ? "+" : MINUS, volPct: volume.pct })
        : t("eOIf_D"),
      content: (
        <>
          <Mail size={ICON} aria-hidden="true" />
          <span>{t("_Tk_it")}</span>
          <span className="v2-mono">{t("EjiPcZ", { mailPerDay: stats.mailPerDay })}</span>
          {trend && <Trend good={!more} rising={more} pct={volume.pct} />}
        </>
      ),
    });
  }

  const slide = slides[ticker.index % slides.length] ?? slides[0];

  return (
    <footer
      className={celebrating ? "v2-footer v2-footer-celebrate" : "v2-footer"}
      role="complementary"
      aria-label={t("vJt5k6")}
    >
      <div
        className={ticker.fading ? "v2-footer-cell v2-footer-ticker v2-footer-ticker-fade" : "v2-footer-cell v2-footer-ticker"}
        style={{ flex: 1 }}
      >
        {slide && (
          <span className="v2-footer-slide" data-slide={slide.key} title={slide.title}>
            {slide.content}
          </span>
        )}
      </div>
      <button
        type="button"
        className="v2-btn v2-btn-ghost v2-footer-icon"
        title={t(dark ? "GPbabg" : "ldi72_")}
        aria-label={t("78SOaC")}
        onClick={onToggleDark}
      >
        {dark ? <Sun size={ICON} aria-hidden="true" /> : <Moon size={ICON} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="v2-btn v2-btn-ghost v2-footer-icon"
        title={t("9LQzxa")}
        aria-label={t("wcmDII")}
        onClick={onOpenShortcuts}
      >
        <Keyboard size={ICON} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="v2-btn v2-btn-ghost v2-footer-icon"
        title={t("XYLcNv")}
        aria-label={t("QWvAAX")}
        onClick={openSupport}
      >
        <LifeBuoy size={ICON} aria-hidden="true" style={{ color: "var(--v2-accent)" }} />
      </button>
      {celebrating && <Confetti />}
    </footer>
  );
}
