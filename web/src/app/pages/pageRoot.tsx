/** What every page of the earlier frame stands in: its kit root, and the main window's look for views borrowed from it. */
import { useSyncExternalStore, type ReactNode } from "react";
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
