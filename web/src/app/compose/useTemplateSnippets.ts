/**
 * The account's mail templates as ";;" snippets for the composers, kept current while the
 * template settings save or delete.
 */
import { useEffect, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { getTemplatesForAccount } from "../../core/data/templates";
import { templateToSnippet, type Snippet } from "./snippets/snippetText";

/** Sent by the template settings after a template was saved or deleted. */
export const TEMPLATES_CHANGED_EVENT = "dariv-templates-changed";

const NONE: Snippet[] = [];

export function useTemplateSnippets(accountId: string | null | undefined): Snippet[] {
  const [snippets, setSnippets] = useState<Snippet[]>(NONE);

  useEffect(() => {
    if (!accountId) return;
    let current = true;
    // Loads started by a burst of change events may finish out of order; the newest one wins.
    let newest = 0;
    const load = async () => {
      const started = ++newest;
      try {
        const rows = await getTemplatesForAccount(accountId);
        if (current && started === newest) setSnippets(rows.map(templateToSnippet));
      } catch (err) {
        // The previous list stays: a composer is better off with older templates than none.
        if (current) console.warn("[ui-v2] getTemplatesForAccount failed:", err);
      }
    };
    const reload = () => startedInBackground(load());
    reload();
    window.addEventListener(TEMPLATES_CHANGED_EVENT, reload);
    return () => {
      current = false;
      window.removeEventListener(TEMPLATES_CHANGED_EVENT, reload);
    };
  }, [accountId]);

  // After an account change the old list shows until the new account's has loaded.
  return accountId ? snippets : NONE;
}

export const useSnippets = useTemplateSnippets;
