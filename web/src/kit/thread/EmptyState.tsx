/** Centred empty states with their drawings, and the pulsing placeholders shown while loading. */
import { FolderSearch, Funnel, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export interface IllustrationProps {
  size?: number;
  className?: string;
}

// Drawn only from the theme's variables, so every colour theme and dark mode colour them.
const BG = "var(--color-bg-tertiary)";
const SHEET = "var(--color-bg-secondary)";
const LINE = "var(--color-border-primary)";
const ACCENT = "var(--color-accent)";

function Drawing({ size = 140, className, children }: IllustrationProps & { children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox="0 0 140 140" fill="none" className={className} aria-hidden>
      <circle cx="70" cy="70" r="62" fill={BG} />
      {children}
    </svg>
  );
}

export const InboxClearIllustration = (p: IllustrationProps) => (
  <Drawing {...p}>
    <rect x="32" y="48" width="76" height="50" rx="6" fill={SHEET} stroke={LINE} strokeWidth="2" />
    <path d="M32 54 L70 78 L108 54" stroke={LINE} strokeWidth="2" />
    <circle cx="100" cy="44" r="14" fill={ACCENT} />
    <path d="M93 44 L98 49 L107 39" stroke="white" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round" />
  </Drawing>
);

export const NoResultsIllustration = (p: IllustrationProps) => (
  <Drawing {...p}>
    <rect x="36" y="30" width="54" height="72" rx="5" fill={SHEET} stroke={LINE} strokeWidth="2" />
    <path d="M46 46 H80 M46 56 H74 M46 66 H78" stroke={LINE} strokeWidth="2" strokeLinecap="round" />
    <circle cx="88" cy="86" r="16" fill={SHEET} stroke={ACCENT} strokeWidth="4" />
    <path d="M100 98 L112 110" stroke={ACCENT} strokeWidth="5" strokeLinecap="round" />
    <text x="88" y="92" textAnchor="middle" fontSize="16" fontWeight="700" fill={ACCENT}>?</text>
  </Drawing>
);

export const NoAccountIllustration = (p: IllustrationProps) => (
  <Drawing {...p}>
    <circle cx="64" cy="54" r="16" fill={SHEET} stroke={LINE} strokeWidth="2" />
    <path d="M36 102 C36 82 50 74 64 74 C78 74 92 82 92 102 Z" fill={SHEET} stroke={LINE} strokeWidth="2" />
    <circle cx="100" cy="86" r="14" fill={ACCENT} />
    <path d="M100 79 V93 M93 86 H107" stroke="white" strokeWidth="3" strokeLinecap="round" />
  </Drawing>
);

export const SelectEmailIllustration = (p: IllustrationProps) => (
  <Drawing {...p}>
    <path d="M30 66 L70 40 L110 66 V104 H30 Z" fill={SHEET} stroke={LINE} strokeWidth="2" strokeLinejoin="round" />
    <rect x="44" y="34" width="52" height="50" rx="4" fill="white" stroke={LINE} strokeWidth="2" />
    <path d="M52 46 H88 M52 56 H82 M52 66 H86" stroke={ACCENT} strokeWidth="2.5" strokeLinecap="round" />
    <path d="M30 66 L70 90 L110 66" fill={SHEET} stroke={LINE} strokeWidth="2" strokeLinejoin="round" />
  </Drawing>
);

export const EmptyBoxIllustration = (p: IllustrationProps) => (
  <Drawing {...p}>
    <path d="M36 62 L70 50 L104 62 V100 L70 112 L36 100 Z" fill={SHEET} stroke={LINE} strokeWidth="2" strokeLinejoin="round" />
    <path d="M36 62 L70 74 L104 62 M70 74 V112" stroke={LINE} strokeWidth="2" />
    <path d="M36 62 L24 48 L58 36 L70 50 M104 62 L116 48 L82 36 L70 50" fill={BG} stroke={ACCENT} strokeWidth="2" strokeLinejoin="round" />
  </Drawing>
);

export interface EmptyStateProps {
  title: string;
  subtitle?: string;
  illustration?: (props: IllustrationProps) => ReactNode;
  icon?: LucideIcon;
}

export function EmptyState({ title, subtitle, illustration: Illustration, icon: Icon }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center justify-center h-full gap-2 p-6 text-center" data-empty-state>
      {Illustration ? (
        <Illustration size={140} className="opacity-80 mb-2" />
      ) : Icon ? (
        <Icon size={48} strokeWidth={1} className="opacity-40 text-text-tertiary mb-2" />
      ) : null}
      <div className="text-sm font-medium text-text-primary">{title}</div>
      {subtitle && <div className="text-xs text-text-tertiary text-center">{subtitle}</div>}
    </div>
  );
}

type Choice = Pick<EmptyStateProps, "title" | "subtitle" | "illustration" | "icon">;

const INBOX_CATEGORIES: Record<string, [string, string]> = {
  Primary: ["Primary is clear", "No important conversations"],
  Updates: ["No updates", "Notifications and transactional emails appear here"],
  Promotions: ["No promotions", "Marketing and promotional emails appear here"],
  Social: ["No social emails", "Social network notifications appear here"],
  Newsletters: ["No newsletters", "Newsletters and subscriptions appear here"],
};

const VIEWS: Record<string, [string, string?]> = {
  starred: ["No starred conversations", "Star emails to find them here"],
  snoozed: ["No snoozed emails", "Snoozed emails will appear here"],
  sent: ["No sent messages"],
  drafts: ["No drafts"],
  trash: ["Trash is empty"],
  spam: ["No spam", "Looking good!"],
  all: ["No emails yet"],
};

export interface EmailListEmptyStateProps {
  searchQuery?: string | null;
  activeAccountId?: string | null;
  /** The view id: a system view, "smart-folder:…" or a label id. */
  activeLabel: string;
  readFilter?: string;
  activeCategory?: string | null;
}

/** What an empty mail list says, the first rule that applies. */
export function emailListEmptyChoice(p: EmailListEmptyStateProps): Choice {
  if (p.searchQuery) return { illustration: NoResultsIllustration, title: "No results found", subtitle: "Try a different search term" };
  if (p.readFilter && p.readFilter !== "all") return { icon: Funnel, title: `No ${p.readFilter} emails`, subtitle: "Try changing the filter" };
  if (!p.activeAccountId) return { illustration: NoAccountIllustration, title: "No account connected", subtitle: "Add a Gmail account to get started" };
  if (p.activeLabel === "inbox") {
    const [title, subtitle] = INBOX_CATEGORIES[p.activeCategory ?? ""] ?? ["You're all caught up", "No new conversations"];
    return { illustration: InboxClearIllustration, title, subtitle };
  }
  const view = VIEWS[p.activeLabel];
  if (view) return { illustration: EmptyBoxIllustration, title: view[0], ...(view[1] ? { subtitle: view[1] } : {}) };
  if (p.activeLabel.startsWith("smart-folder:")) return { icon: FolderSearch, title: "No matching emails", subtitle: "Try adjusting the smart folder query" };
  return { illustration: EmptyBoxIllustration, title: "Nothing here", subtitle: "No conversations with this label" };
}

export const EmailListEmptyState = (props: EmailListEmptyStateProps) => <EmptyState {...emailListEmptyChoice(props)} />;

const Bar = ({ className }: { className: string }) => <div className={`rounded bg-bg-tertiary ${className}`} />;

export function ThreadRowSkeleton() {
  return (
    <div className="flex gap-3 px-4 py-3 animate-pulse" data-skeleton="row">
      <div className="w-8 h-8 rounded-full bg-bg-tertiary shrink-0" />
      <div className="flex-1 flex flex-col gap-2">
        <div className="flex justify-between">
          <Bar className="h-3 w-32" />
          <Bar className="h-3 w-10" />
        </div>
        <Bar className="h-3 w-4/5" />
        <Bar className="h-3 w-3/5" />
      </div>
    </div>
  );
}

export const ThreadListSkeleton = ({ count = 8 }: { count?: number }) => (
  <div>
    {Array.from({ length: count }, (_, i) => (
      <ThreadRowSkeleton key={i} />
    ))}
  </div>
);

export function ReadingPaneSkeleton() {
  return (
    <div className="flex flex-col gap-3 p-4 animate-pulse" data-skeleton="message">
      <div className="flex items-center gap-3">
        <div className="w-9 h-9 rounded-full bg-bg-tertiary" />
        <div className="flex flex-col gap-2">
          <Bar className="h-3 w-40" />
          <Bar className="h-3 w-24" />
        </div>
      </div>
      <Bar className="h-3 w-full" />
      <Bar className="h-3 w-11/12" />
      <Bar className="h-3 w-4/5" />
      <Bar className="h-3 w-3/5" />
    </div>
  );
}
