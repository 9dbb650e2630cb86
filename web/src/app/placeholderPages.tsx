/**
 * Placeholders for the pages that later changes bring (the earlier
 * pages). Each draws an empty, labelled region and has nothing to do; the
 * routes and roots that lead to them are final.
 */
function Empty({ name }: { name: string }) {
  return <section className="page-placeholder" data-page={name} aria-label={name} />;
}

export const SettingsPage = () => <Empty name="SettingsPage" />;
export const AttachmentLibrary = () => <Empty name="AttachmentLibrary" />;
export const TasksPage = () => <Empty name="TasksPage" />;
export const CalendarPage = () => <Empty name="CalendarPage" />;
export const HelpPage = () => <Empty name="HelpPage" />;

// The mail routes load the layout from here; it is built in the kit.
export { MailLayout } from "../kit/thread/MailLayout";
