/** Whether the main window shows its dark theme; the view kit keeps the one implementation. */
export { useDarkUi } from "../../kit/useDarkUi";
