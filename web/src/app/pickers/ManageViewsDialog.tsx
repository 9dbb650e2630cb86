import type { UserFolder, V2View } from "../list/useV2Views";
import type { CreateFolder } from "./MoveDialog";

export interface ManageViewsDialogProps {
  open: boolean;
  addableReadyMade: V2View[];
  removableViews: V2View[];
  onToggleReadyMade(viewId: string): void;
  onAddFolder(folder: { id: string; name: string }): void;
  onAddFilter(name: string, query: string): void;
  onRemoveView(viewId: string): void;
  fetchFolders(): Promise<UserFolder[]>;
  onCreateFolder?: CreateFolder;
  onClose(): void;
}
export type AddViewDialogProps = ManageViewsDialogProps;

// Placeholder: the dialog that adds and removes views arrives later.
export function ManageViewsDialog(_props: ManageViewsDialogProps) {
  return null;
}
export const AddViewDialog = ManageViewsDialog;
