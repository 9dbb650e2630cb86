/** A template offered in the composers by its trigger. */
export interface Snippet {
  id: string;
  /** ";;" followed by the shortcut. */
  trigger: string;
  label: string;
  body: string;
  bodyHtml: string;
}

const NONE: Snippet[] = [];

// Placeholder: templates as snippets arrive with the composers; until then there are none.
export function useTemplateSnippets(_accountId: string | null): Snippet[] {
  return NONE;
}
export const useSnippets = useTemplateSnippets;
