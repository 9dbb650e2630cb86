import { openUrl } from "../../host";

const OUTSIDE_LINK = /^(https?|mailto|tel|sms):/i;

let installed = false;

function capture(e: MouseEvent): void {
  if (e.button === 2) return;
  const target = e.target as Element | null;
  const link = target?.closest?.("a");
  if (!link) return;
  const href = link.getAttribute("href");
  if (href === null || href.startsWith("#")) return;
  if (link.closest("[data-allow-navigation]")) return;
  const resolved = link.href;
  if (!OUTSIDE_LINK.test(resolved) && !OUTSIDE_LINK.test(href)) return;
  // Navigating the web view away would discard the application; the system's handler opens it.
  e.preventDefault();
  e.stopPropagation();
  openUrl(resolved).catch((err: unknown) => console.error("[externalLinks] openUrl failed:", resolved, err));
}

/** Sends web, mail, phone and SMS links to the operating system instead of this web view. */
export function installExternalLinkCapture(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener("click", capture, true);
  doc.addEventListener("auxclick", capture, true);
}
