/**
 * The calendar of the main window: the active account's events by day, week or month, moved
 * through with buttons and single keys, filtered by category and calendar, with an event's card,
 * the editor, and the banner that reconnects an account lacking calendar permission.
 */
import { Check, ChevronDown, ChevronLeft, ChevronRight, MapPin, Plus, Repeat, Video, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getCalendarsForAccount, setCalendarVisibility, type DbCalendar } from "../../core/calendar/calendars";
import { openUrl } from "../../host/opener";
import { useDarkUi } from "../../kit/useDarkUi";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { formatHourMinute, isoWeekDays } from "../shared/dates";
import { calendarColor, CATEGORY_ORDER, CATEGORY_PALETTE, type CalendarCategory, type CalendarViewEvent } from "./calendarData";
import { headerLabel, headerWeek, newEventSlot, rangeForView, stepAnchor, type CalendarViewKind } from "./calendarNav";
import { DayView } from "./DayView";
import { EventEditor } from "./EventEditor";
import { isStoredSeriesMaster, joinLinkOf, removeEvent, type EventEditorSeed, type SeriesScope } from "./eventSave";
import { MonthGrid } from "./MonthGrid";
import { TimeGrid } from "./TimeGrid";
import { useCalendarEvents } from "./useCalendarEvents";

export const CLOCK_TICK_MS = 60_000;

const VIEW_KEYS: Record<string, CalendarViewKind> = { d: "day", v: "week", m: "month" };

interface PopoverState {
  event: CalendarViewEvent;
  rect: { left: number; bottom: number };
}

export function CalendarReauthBanner({ email, accountId, onDone }: { email: string; accountId: string; onDone(): void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reconnect = async () => {
    setBusy(true);
    setError(null);
    try {
      const { reauthAccount } = await import("../../core/oauth/reauth");
      await reauthAccount(accountId);
      onDone();
    } catch (e) {
      setError(e instanceof Error ? e.message : t("w839H6"));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="v2-cal-banner" role="status">
      <span>{t("IZHP8I", { email })}</span>
      {error && <span className="v2-cal-error">{error}</span>}
      <button type="button" className="v2-btn v2-btn-accent" disabled={busy} onClick={() => void reconnect()}>
        {busy ? t("TYaUxT") : t("SAhJrY")}
      </button>
    </div>
  );
}

export function EventPopover({ event, rect, onClose, onEdit, onRemove }: {
  event: CalendarViewEvent;
  rect: { left: number; bottom: number };
  onClose(): void;
  onEdit(): void;
  onRemove(scope: SeriesScope): void;
}) {
  const t = useT();
  const [asking, setAsking] = useState(false);
  const link = joinLinkOf(event.source);
  const left = Math.min(Math.max(8, rect.left), window.innerWidth - 300 - 8);
  const top = Math.min(rect.bottom + 6, window.innerHeight - 220);
  const names = event.attendees.slice(0, 4).map((a) => a.name).join(", ") + (event.attendees.length > 4 ? " …" : "");
  const series = isStoredSeriesMaster(event.source);
  return (
    <>
      <div className="v2-cal-layer" onClick={onClose} />
      <div className="v2-cal-popover" role="dialog" aria-label={event.title} style={{ left, top }}>
        <div className="v2-cal-popover-head">
          <span className="v2-cal-popover-dot" style={{ background: CATEGORY_PALETTE[event.category].color }} />
          <strong>{event.title}</strong>
          <button type="button" className="v2-btn v2-btn-ghost" aria-label={t("bc0dE7")} onClick={onClose}>
            <X size={14} />
          </button>
        </div>
        <div className="v2-cal-popover-row">
          {event.allDay ? t("bqhoN5") : `${formatHourMinute(event.start)}–${formatHourMinute(event.end)}`}
          {event.recurring && (
            <span className="v2-cal-dim">
              {" "}
              <Repeat size={12} /> {t("z8sVep")}
            </span>
          )}
        </div>
        {event.location && (
          <div className="v2-cal-popover-row">
            <MapPin size={13} /> {event.location}
          </div>
        )}
        {link ? (
          <button type="button" className="v2-btn v2-btn-accent" onClick={() => openUrl(link).catch((e: unknown) => console.warn("[calendar] openUrl failed:", e))}>
            <Video size={14} /> {t("IXaiJb")}
          </button>
        ) : (
          event.online && (
            <div className="v2-cal-popover-row v2-cal-accent">
              <Video size={14} /> {t("mk4mHG")}
            </div>
          )
        )}
        {event.attendees.length > 0 && <div className="v2-cal-popover-row v2-cal-muted">{t("NVG-X9", { 0: event.attendees.length, 1: names })}</div>}
        {asking ? (
          <div className="v2-cal-popover-buttons">
            <button type="button" className="v2-btn v2-cal-danger" onClick={() => onRemove("this")}>
              {t("t1Ub3s")}
            </button>
            <button type="button" className="v2-btn v2-cal-danger" onClick={() => onRemove("all")}>
              {t("o5dHnx")}
            </button>
          </div>
        ) : (
          <div className="v2-cal-popover-buttons">
            <button type="button" className="v2-btn" style={{ flex: 1 }} onClick={onEdit}>
              {t("D-owXv")}
            </button>
            <button type="button" className="v2-btn v2-cal-danger" onClick={() => (series ? setAsking(true) : onRemove("all"))}>
              {t("nVGbjw")}
            </button>
          </div>
        )}
      </div>
    </>
  );
}

export function CalendarView() {
  const t = useT();
  // The blocks and chips take their backgrounds from the theme as they are drawn: a theme switch
  // draws the view again.
  useDarkUi();
  const accountId = useAccountStore((s) => s.activeAccountId);
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeAccountId) ?? null);
  const [view, setView] = useState<CalendarViewKind>("day");
  const [anchor, setAnchor] = useState(() => new Date());
  const [clock, setClock] = useState(() => new Date());
  const [popover, setPopover] = useState<PopoverState | null>(null);
  const [editorSeed, setEditorSeed] = useState<EventEditorSeed | null>(null);
  const [shown, setShown] = useState<ReadonlySet<CalendarCategory>>(() => new Set(CATEGORY_ORDER));
  const [menuOpen, setMenuOpen] = useState(false);
  const [calendars, setCalendars] = useState<DbCalendar[]>([]);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);

  const range = useMemo(() => rangeForView(view, anchor), [view, anchor]);
  const loader = useCalendarEvents(accountId, range.start, range.end);
  const { reload } = loader;
  const events = useMemo(() => loader.events.filter((e) => shown.has(e.category)), [loader.events, shown]);

  const readCalendars = useCallback(() => {
    if (!accountId) {
      setCalendars([]);
      return;
    }
    getCalendarsForAccount(accountId).then(setCalendars, () => setCalendars([]));
  }, [accountId]);
  useEffect(readCalendars, [readCalendars]);

  useEffect(() => {
    const timer = setInterval(() => setClock(new Date()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);

  const newEvent = useCallback((day: Date) => {
    setPopover(null);
    setEditorSeed({ mode: "new", ...newEventSlot(day) });
  }, []);

  // The keys read the latest state through a ref, so that one listener serves the view's life.
  const keyState = useRef({ view, anchor, editorOpen: false, menuOpen });
  keyState.current = { view, anchor, editorOpen: editorSeed !== null, menuOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
      const s = keyState.current;
      if (s.editorOpen || s.menuOpen || e.metaKey || e.ctrlKey || e.altKey) return;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (VIEW_KEYS[key]) setView(VIEW_KEYS[key]);
      else if (key === "t") setAnchor(new Date());
      else if (key === "j" || key === "ArrowRight") setAnchor(stepAnchor(s.view, s.anchor, 1));
      else if (key === "k" || key === "ArrowLeft") setAnchor(stepAnchor(s.view, s.anchor, -1));
      else if (key === "n") newEvent(s.anchor);
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newEvent]);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target) || menuButtonRef.current?.contains(target)) return;
      setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setMenuOpen(false);
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  if (!accountId) return <div className="v2-cal-empty">{t("O47yty")}</div>;

  const selectEvent = (event: CalendarViewEvent, element: HTMLElement) => {
    const r = element.getBoundingClientRect();
    setPopover({ event, rect: { left: r.left, bottom: r.bottom } });
  };
  const createSlot = (start: Date, end: Date) => {
    setPopover(null);
    setEditorSeed({ mode: "new", start: start.getTime(), end: end.getTime() });
  };
  const remove = async (event: CalendarViewEvent, scope: SeriesScope) => {
    const owner = event.source.account_id || accountId;
    try {
      await removeEvent(event, owner, scope);
    } catch (e) {
      console.warn("[calendar] delete failed:", e);
    }
    setPopover(null);
    reload();
  };
  const toggleCalendar = async (row: DbCalendar) => {
    await setCalendarVisibility(row.id, row.is_visible !== 1).catch((e: unknown) => console.warn("[calendar] visibility not changed:", e));
    readCalendars();
    reload();
  };
  const toggleCategory = (key: CalendarCategory) =>
    setShown((s) => {
      const next = new Set(s);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const sublabel =
    view === "day" ? `v.${headerWeek(view, anchor)}` : view === "week" ? t("bbOTHd", { 0: headerWeek(view, anchor) }) : t("bfxcSh", { 0: loader.events.length });
  const tabs: Array<[CalendarViewKind, "mRhGpY" | "pZVHiA" | "6BhenX", string]> = [
    ["day", "mRhGpY", "D"],
    ["week", "pZVHiA", "V"],
    ["month", "6BhenX", "M"],
  ];

  return (
    <div className="v2-cal">
      <div className="v2-cal-viewbar">
        {tabs.map(([kind, label, cap]) => (
          <button key={kind} type="button" className={`v2-cal-tab${view === kind ? " is-active" : ""}`} aria-pressed={view === kind} onClick={() => setView(kind)}>
            {t(label)} <kbd className="v2-cal-keycap">{cap}</kbd>
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" className="v2-btn v2-btn-accent" title={t("zDmrEQ")} onClick={() => newEvent(anchor)}>
          <Plus size={15} /> {t("NfIVWD")}
        </button>
      </div>
      <div className="v2-cal-navbar">
        <button type="button" className="v2-btn v2-btn-ghost" title={t("bNoNrV")} aria-label={t("lKMjG5")} onClick={() => setAnchor(stepAnchor(view, anchor, -1))}>
          <ChevronLeft size={16} />
        </button>
        <button type="button" className="v2-btn v2-btn-ghost" title={t("0Ul8sT")} aria-label={t("ihIivo")} onClick={() => setAnchor(stepAnchor(view, anchor, 1))}>
          <ChevronRight size={16} />
        </button>
        <button type="button" className="v2-btn" title={t("kP3jKE")} onClick={() => setAnchor(new Date())}>
          {t("Ku5HCo")}
        </button>
        <span className="v2-cal-label-main">{headerLabel(view, anchor)}</span>
        <span className="v2-cal-sublabel">{sublabel}</span>
        {loader.loading && <span className="v2-cal-dim">{t("dSxqGT")}</span>}
        <span style={{ flex: 1 }} />
        {calendars.length > 1 && (
          <span style={{ position: "relative" }}>
            <button
              ref={menuButtonRef}
              type="button"
              className="v2-btn v2-btn-ghost"
              title={t("6j5z0o")}
              aria-expanded={menuOpen}
              onClick={() => {
                setMenuOpen((o) => !o);
                readCalendars();
              }}
            >
              {t("OXS7o8")} <ChevronDown size={14} />
            </button>
            {menuOpen && (
              <div ref={menuRef} className="v2-popover v2-anim-in v2-cal-menu" role="menu">
                <div className="v2-cal-dim v2-cal-menu-head">{t("SzaxIj")}</div>
                {calendars.map((c) => (
                  <button
                    key={c.id}
                    type="button"
                    role="menuitemcheckbox"
                    aria-checked={c.is_visible === 1}
                    className="v2-menu-item"
                    style={{ opacity: c.is_visible === 1 ? 1 : 0.55 }}
                    onClick={() => void toggleCalendar(c)}
                  >
                    <span className="v2-cal-pill-dot" style={{ background: calendarColor(c.color, c.id) }} />
                    <span style={{ flex: 1 }}>{c.display_name || t("oBMi_1")}</span>
                    {c.is_visible === 1 && <Check size={14} />}
                  </button>
                ))}
              </div>
            )}
          </span>
        )}
        {CATEGORY_ORDER.map((key) => {
          const look = CATEGORY_PALETTE[key];
          const on = shown.has(key);
          return (
            <button key={key} type="button" className={`v2-cal-catchip${on ? " is-on" : ""}`} title={t(look.label)} aria-pressed={on} onClick={() => toggleCategory(key)}>
              <span className="v2-cal-catchip-dot" style={{ background: look.color }} />
              {t(look.label)}
            </button>
          );
        })}
      </div>
      {loader.needsReauth && account && (
        <CalendarReauthBanner
          email={account.email}
          accountId={account.id}
          onDone={() => {
            loader.dismissReauth();
            reload();
          }}
        />
      )}
      <div className="v2-cal-content">
        {!loader.hasCalendar ? (
          <div className="v2-cal-empty">{t("ETJ1tb")}</div>
        ) : view === "month" ? (
          <MonthGrid
            anchor={anchor}
            events={events}
            today={clock}
            onSelectEvent={selectEvent}
            onSelectDay={(day) => {
              setAnchor(day);
              setView("day");
            }}
          />
        ) : view === "week" ? (
          <TimeGrid days={isoWeekDays(anchor)} events={events} today={clock} now={clock} onSelectEvent={selectEvent} onCreateSlot={createSlot} />
        ) : (
          <DayView anchor={anchor} events={events} today={clock} now={clock} onSelectEvent={selectEvent} onCreateSlot={createSlot} />
        )}
      </div>
      <div className="v2-cal-status">
        {t("GmGJlx", { 0: events.length })}
        {events.length !== loader.events.length && t("X2Yfzh", { 0: loader.events.length })}
      </div>
      {popover && (
        <EventPopover
          event={popover.event}
          rect={popover.rect}
          onClose={() => setPopover(null)}
          onEdit={() => {
            const event = popover.event;
            setPopover(null);
            setEditorSeed({ mode: "edit", event });
          }}
          onRemove={(scope) => void remove(popover.event, scope)}
        />
      )}
      {editorSeed && (
        <EventEditor
          accountId={accountId}
          seed={editorSeed}
          onClose={() => setEditorSeed(null)}
          onSaved={() => {
            setEditorSeed(null);
            reload();
          }}
        />
      )}
    </div>
  );
}
