// Escaping lives with the other entity rules in core, where the mailto hand-over needs it too.
export { escapeHtml, escapeHtmlAngles } from "../../core/htmlEntities";
