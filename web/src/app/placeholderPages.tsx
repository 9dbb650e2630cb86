/**
 * The pages the router loads by name. They began here as placeholders; the names stay so that the
 * routes that lead to them keep their imports.
 */
export { SettingsPage } from "./pages/SettingsPage";
export { AttachmentLibrary } from "./pages/AttachmentLibrary";
export { TasksPage } from "./pages/TasksPage";
export { CalendarPage } from "./pages/CalendarPage";
export { HelpPage } from "./pages/HelpPage";

// The mail routes load the layout from here; it is built in the kit.
export { MailLayout } from "../kit/thread/MailLayout";
