/** The thread view's parts beside and outside the view, each in a module of its own. */
export { exportThread, printThread } from "./threadExport";
export { MessageSourceDialog } from "./MessageSourceDialog";
export { ContactSidebar } from "./ContactSidebar";
export { ThreadTaskSidebar } from "../tasks/ThreadTaskSidebar";
export { CreateTaskDialog } from "../tasks/CreateTaskDialog";
