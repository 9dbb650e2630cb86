// Placeholder: the context menu of selected text arrives with the spell-check menu.
export function TextContextMenu() {
  return null;
}
export const SelectionContextMenu = TextContextMenu;
