import { invokePlugin } from "./invoke";

/**
 * Prints a whole HTML document through the system's print dialog. The host lays it out with
 * scripts off and nothing loaded from outside the document itself (only `data:` addresses), so a
 * message's remote images and trackers are never asked for. Resolves once printing has ended:
 * true when it printed, false when the user cancelled.
 */
export const printHtml = (html: string, title: string) => invokePlugin<boolean>("print", "print_html", { html, title });
