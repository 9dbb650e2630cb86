/**
 * The split inbox's category tabs: a sideways-scrolling strip whose accent underline slides to the
 * chosen tab, with a fading edge wherever more tabs lie out of sight.
 */
import { Bell, Inbox, Newspaper, Tag, Users, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { joinClasses } from "../Button";

export const LIST_CATEGORIES = ["Primary", "Updates", "Promotions", "Social"] as const;

const CATEGORY_ICONS: Record<string, LucideIcon> = { Primary: Inbox, Updates: Bell, Promotions: Tag, Social: Users, Newsletters: Newspaper };

export function CategoryTabs({
  activeCategory,
  onCategoryChange,
  unreadCounts,
}: {
  activeCategory: string;
  onCategoryChange(category: string): void;
  unreadCounts: ReadonlyMap<string, number>;
}) {
  const strip = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ left: false, right: false });
  const [underline, setUnderline] = useState<{ left: number; width: number } | null>(null);

  const measure = useCallback(() => {
    const el = strip.current;
    if (!el) return;
    const left = el.scrollLeft > 1;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
    setEdges((prev) => (prev.left === left && prev.right === right ? prev : { left, right }));
    const tab = el.querySelector<HTMLElement>("[aria-selected=true]");
    const next = tab ? { left: tab.offsetLeft, width: tab.offsetWidth } : null;
    setUnderline((prev) => (prev?.left === next?.left && prev?.width === next?.width ? prev : next));
  }, []);

  // Counts change a tab's width, so the underline is measured again with them.
  useLayoutEffect(measure, [measure, activeCategory, unreadCounts]);
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    el.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      el.removeEventListener("scroll", measure);
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [measure]);

  return (
    <div className="relative border-b border-border-primary">
      <div ref={strip} className="relative flex gap-1 px-3 overflow-x-auto hide-scrollbar" role="tablist" data-category-tabs="">
        {LIST_CATEGORIES.map((category) => {
          const count = unreadCounts.get(category) ?? 0;
          const active = category === activeCategory;
          const Icon = CATEGORY_ICONS[category];
          return (
            <button
              key={category}
              type="button"
              role="tab"
              aria-selected={active}
              onClick={(e) => {
                onCategoryChange(category);
                (e.currentTarget as HTMLElement).scrollIntoView?.({ behavior: "smooth", inline: "center", block: "nearest" });
              }}
              className={joinClasses(
                "flex items-center gap-1.5 px-2 py-2 text-xs whitespace-nowrap transition-colors",
                active ? "text-accent font-medium" : "text-text-secondary hover:text-text-primary",
              )}
            >
              {Icon && <Icon size={13} aria-hidden />}
              {category}
              {count > 0 && <span className="px-1.5 rounded-full bg-accent/15 text-accent text-[0.625rem]">{count}</span>}
            </button>
          );
        })}
        {underline && (
          <span
            data-tab-underline=""
            aria-hidden
            className="absolute bottom-0 h-0.5 bg-accent transition-all duration-200 ease-out"
            style={{ left: underline.left, width: underline.width }}
          />
        )}
      </div>
      {edges.left && (
        <span data-tab-fade="left" aria-hidden className="pointer-events-none absolute inset-y-0 left-0 w-6 bg-gradient-to-r from-bg-primary to-transparent" />
      )}
      {edges.right && (
        <span data-tab-fade="right" aria-hidden className="pointer-events-none absolute inset-y-0 right-0 w-6 bg-gradient-to-l from-bg-primary to-transparent" />
      )}
    </div>
  );
}
