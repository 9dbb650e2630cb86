import { FilesView } from "../files/FilesView";
import { useAccountStore } from "../../stores/accountStore";
import { navigateToView } from "../../stores/threadNavigation";
import { MainWindowSurface } from "./pageRoot";

export function AttachmentLibrary() {
  const accounts = useAccountStore((s) => s.accounts);
  return (
    <MainWindowSurface name="AttachmentLibrary">
      <FilesView
        accounts={accounts}
        onOpenThread={(_accountId, threadId) => navigateToView("inbox", { threadId })}
        onOpenTask={() => navigateToView("tasks")}
        onClose={() => navigateToView("inbox")}
      />
    </MainWindowSurface>
  );
}
