// Placeholder: the spell-check menu arrives later.
export function SpellMenu() {
  return null;
}
