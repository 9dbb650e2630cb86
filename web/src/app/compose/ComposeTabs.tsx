import { Mail } from "lucide-react";
import { useT } from "../../locales";

/** A minimised compose window as its tab shows it. */
export interface ComposeTab {
  id: string;
  preview: string;
}

export interface ComposeTabsProps {
  tabs: ComposeTab[];
  onRestore(id: string): void;
  /** Closes the window without showing it; its stored draft goes too. */
  onDiscard(id: string): void;
}

/** The minimised compose windows along the bottom of the main window. */
export function ComposeTabs({ tabs, onRestore, onDiscard }: ComposeTabsProps) {
  const t = useT();
  if (tabs.length === 0) return null;
  return (
    <div className="v2-compose-tabs">
      {tabs.map((tab) => (
        <div
          key={tab.id}
          className="v2-compose-tab"
          role="button"
          tabIndex={0}
          title={tab.preview}
          onClick={() => onRestore(tab.id)}
          onKeyDown={(e) => {
            if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
              e.preventDefault();
              onRestore(tab.id);
            }
          }}
        >
          <Mail size={12} aria-hidden className="v2-compose-tab-icon" />
          <span className="v2-compose-tab-text">{tab.preview}</span>
          <button
            type="button"
            className="v2-compose-tab-close"
            aria-label={t("e8l6vH")}
            title={t("e8l6vH")}
            onClick={(e) => {
              e.stopPropagation();
              onDiscard(tab.id);
            }}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
