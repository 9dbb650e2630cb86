import { PromptDialog, type PromptField } from "../PromptDialog";
import { useAccountStore } from "../../stores/accountStore";
import { useSmartFolderStore } from "../../stores/smartFolderStore";

/**
 * The dialog that saves a smart folder for the active account (or every account without one):
 * the name from the field "name", the query from the field "query" or else `query`.
 */
export function SmartFolderPrompt({
  isOpen,
  onClose,
  title,
  fields,
  query = "",
}: {
  isOpen: boolean;
  onClose(): void;
  title: string;
  fields: PromptField[];
  query?: string;
}) {
  return (
    <PromptDialog
      isOpen={isOpen}
      onClose={onClose}
      title={title}
      fields={fields}
      submitLabel="Save"
      onSubmit={(values) => {
        onClose();
        void useSmartFolderStore
          .getState()
          .createFolder((values.name ?? "").trim(), (values.query ?? query).trim(), useAccountStore.getState().activeAccountId)
          .catch((error: unknown) => console.error("Failed to create smart folder:", error));
      }}
    />
  );
}
