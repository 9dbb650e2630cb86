/** What every page of the earlier frame stands in: its kit root, and the main window's look for views borrowed from it. */
import { useSyncExternalStore, type ReactNode } from "react";
import { joinClasses } from "../../kit/Button";
import "../frame/styles";

function subscribeDark(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

/** Whether the frame shows its dark theme: the app root puts "dark" on the document element. */
export const useFrameDark = () => useSyncExternalStore(subscribeDark, () => document.documentElement.classList.contains("dark"));

export function PageRoot({ name, children }: { name: string; children: ReactNode }) {
  return (
    <section className="kit-root h-full min-h-0 flex flex-col bg-bg-primary text-text-primary" data-page={name} aria-label={name}>
      {children}
    </section>
  );
}

/** Views of the main window read its tokens from a root marked as its own. */
export function MainWindowSurface({ name, children }: { name: string; children: ReactNode }) {
  const dark = useFrameDark();
  return (
    <section className="kit-root h-full min-h-0" data-page={name} aria-label={name}>
      <div data-ui="v2" className={dark ? "v2-dark" : undefined} style={{ display: "flex", flexDirection: "column" }}>
        {children}
      </div>
    </section>
  );
}

/** A page's own column of sections, the current one marked: help topics, settings tabs. */
export function PageSections({
  title,
  label,
  items,
  current,
  onChoose,
  role,
}: {
  title: string;
  label: string;
  items: ReadonlyArray<{ id: string; title: string }>;
  current: string;
  onChoose(id: string): void;
  /** "tab" for tabs, which mark the current one as selected; plain links mark it as the page. */
  role?: "tab";
}) {
  return (
    <nav className="w-52 shrink-0 border-r border-border-primary p-3 flex flex-col gap-0.5" aria-label={label}>
      <h1 className="px-2 pb-2 text-sm font-semibold">{title}</h1>
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role={role}
          aria-selected={role === "tab" ? item.id === current : undefined}
          aria-current={role !== "tab" && item.id === current ? "page" : undefined}
          onClick={() => onChoose(item.id)}
          className={joinClasses(
            "text-left px-2 py-1.5 rounded-md text-sm",
            item.id === current ? "bg-bg-selected text-text-primary font-medium" : "text-text-secondary hover:bg-bg-hover",
          )}
        >
          {item.title}
        </button>
      ))}
    </nav>
  );
}
