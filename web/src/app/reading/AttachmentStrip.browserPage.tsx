/**
 * A page for the attachment strip's browser tests: the real strip and style sheet beside a drop
 * zone that keeps what a drop carried, read through `window.attachmentStripPage`.
 */
import { createRoot } from "react-dom/client";
import { i18n } from "../../locales";
import "../frame/styles";
import { AttachmentStrip } from "./AttachmentStrip";
import type { ThreadAttachment } from "./threadMessages";

export interface DropRecord {
  types: string[];
  payload: string;
  effectAllowed: string;
  plainText: string;
}

const drops: DropRecord[] = [];
const starts: string[] = [];

const attachments: ThreadAttachment[] = [
  {
    id: "att-row-7",
    name: "Offert 2025.pdf",
    size: 1572864,
    providerAttachmentId: "2",
    mimeType: "application/pdf",
    contentId: null,
    isInline: false,
  },
  {
    id: "att-row-8",
    name: "okänd",
    size: 0,
    providerAttachmentId: null,
    mimeType: null,
    contentId: null,
    isInline: false,
  },
];

const api = {
  drops: () => drops,
  starts: () => starts,
};

declare global {
  interface Window {
    attachmentStripPage: typeof api;
  }
}

i18n.activate("en");
window.attachmentStripPage = api;

document.addEventListener("dragstart", (e) => starts.push((e.target as HTMLElement).className), true);

const zone = document.createElement("div");
zone.id = "drop-zone";
zone.style.cssText = "position:absolute;left:0;top:300px;width:600px;height:200px;background:#eee";
zone.addEventListener("dragover", (e) => {
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
});
zone.addEventListener("drop", (e) => {
  e.preventDefault();
  const data = e.dataTransfer!;
  drops.push({
    types: [...data.types],
    payload: data.getData("application/x-dariv-attachment"),
    effectAllowed: data.effectAllowed,
    plainText: data.getData("text/plain"),
  });
});
document.body.appendChild(zone);

const host = document.createElement("div");
host.className = "v2-scope";
host.style.cssText = "padding:16px;width:600px";
document.body.appendChild(host);
createRoot(host).render(<AttachmentStrip accountId="acc-1" messageId="msg-42" attachments={attachments} />);
