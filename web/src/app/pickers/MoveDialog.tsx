import type { UserFolder } from "../list/useV2Views";

export type MovePick =
  | { kind: "folder"; folderId: string; folderName: string }
  | { kind: "category"; category: string };

/** Creates a folder under the parent's remote id (top level with null). */
export type CreateFolder = (name: string, parentRemoteId: string | null) => Promise<unknown>;

export interface MoveDialogProps {
  /** null while the dialog is closed. */
  threadSubject: string | null;
  fetchFolders(): Promise<UserFolder[]>;
  onCreateFolder?: CreateFolder;
  pinnedFolderIds: string[];
  onSelect(pick: MovePick): void;
  onClose(): void;
}

// Placeholder: the move dialog arrives later.
export function MoveDialog(_props: MoveDialogProps) {
  return null;
}
