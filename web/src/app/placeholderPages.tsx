/**
 * Placeholders for the pages and pop-out roots that later changes bring (the earlier pages, the
 * pop-outs). Each draws an empty, labelled region and has nothing to do; the
 * routes and roots that lead to them are final.
 */
function Empty({ name }: { name: string }) {
  return <section className="page-placeholder" data-page={name} aria-label={name} />;
}

export const ThreadPopoutRoot = () => <Empty name="ThreadPopoutRoot" />;
export const ComposerPopoutRoot = () => <Empty name="ComposerPopoutRoot" />;

export { SettingsPage } from "./pages/SettingsPage";
export { AttachmentLibrary } from "./pages/AttachmentLibrary";
export { TasksPage } from "./pages/TasksPage";
export { CalendarPage } from "./pages/CalendarPage";
export { HelpPage } from "./pages/HelpPage";

// The mail routes load the layout from here; it is built in the kit.
export { MailLayout } from "../kit/thread/MailLayout";
