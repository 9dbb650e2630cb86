// Placeholder: the support chat arrives later.
export function SupportChatDock() {
  return null;
}
export const SupportChat = SupportChatDock;
