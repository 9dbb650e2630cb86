/** Combination string ("mod+1", "shift+J", "global:Escape" …) → handler. */
export type KeyMap = Record<string, (event: KeyboardEvent) => void>;

// Placeholder: the key-combination matcher arrives with the keyboard map; until then no key is bound.
export function useKeyBindings(_bindings: KeyMap, _enabled = true): void {}
