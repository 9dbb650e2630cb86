/** One tab of the view bar. */
export interface V2View {
  id: string;
  name: string;
  unread: number;
  builtin: boolean;
  kind: "builtin" | "optional" | "folder" | "filter";
  /** Folder views and the ready-made views that show one label. */
  labelId?: string;
  /** Filter views. */
  query?: string;
}
export type ViewDef = V2View;

/** A user folder of an account, as the folder pickers list it. */
export interface UserFolder {
  id: string;
  name: string;
  remoteId: string | null;
  parentRemoteId: string | null;
  imapFolderPath: string | null;
}

export interface V2ViewsApi {
  views: V2View[];
  addableReadyMade: V2View[];
  removableViews: V2View[];
  toggleReadyMade(id: string): void;
  addFolderView(folder: { id: string; name: string }): void;
  addFilterView(name: string, query: string): void;
  removeView(id: string): void;
  fetchUserFolders(): Promise<UserFolder[]>;
}

const nothing = () => undefined;
const NOTHING_LOADED: V2ViewsApi = {
  views: [],
  addableReadyMade: [],
  removableViews: [],
  toggleReadyMade: nothing,
  addFolderView: nothing,
  addFilterView: nothing,
  removeView: nothing,
  fetchUserFolders: () => Promise.resolve([]),
};

// Placeholder: the view list arrives with the mail views; until then no view has loaded.
export function useV2Views(_accountId: string | null): V2ViewsApi {
  return NOTHING_LOADED;
}
