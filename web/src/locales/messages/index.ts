import type { MessageTable } from "../catalogue";
import { accountsMessages } from "./accounts";
import { accountSetupMessages } from "./accountSetup";
import { actionsMessages } from "./actions";
import { attachmentsMessages } from "./attachments";
import { calDavSetupMessages } from "./calDavSetup";
import { authBadgeMessages } from "./authBadge";
import { composerMessages } from "./composer";
import { composerAssistMessages } from "./composerAssist";
import { composerControlsMessages } from "./composerControls";
import { composerDropMessages } from "./composerDrop";
import { editorMessages } from "./editor";
import { footerMessages } from "./footer";
import { frameMessages } from "./frame";
import { filesMessages } from "./files";
import { imageMenuMessages } from "./imageMenu";
import { imapWizardMessages } from "./imapWizard";
import { invitationsMessages } from "./invitations";
import { kitMessages } from "./kit";
import { mailViewMessages } from "./mailView";
import { messageBodyMessages } from "./messageBody";
import { messageCardMessages } from "./messageCard";
import { pickersMessages } from "./pickers";
import { quickReplyMessages } from "./quickReply";
import { recipientsMessages } from "./recipients";
import { replyForwardMessages } from "./replyForward";
import { composeWindowMessages } from "./composeWindow";
import { shellMessages } from "./shell";
import { spellMenuMessages } from "./spellMenu";
import { summaryMessages } from "./summary";
import { threadListMessages } from "./threadList";
import { triageMessages } from "./triage";
import { toastsMessages } from "./toasts";
import { viewBarMessages } from "./viewBar";
import { sendStagingMessages } from "./sendStaging";
import { keyMapMessages } from "./keyMap";
import { shortcutsMessages } from "./shortcuts";
import { tasksMessages } from "./tasks";
import { taskListMessages } from "./taskList";
import { startupMessages } from "./startup";
import { calendarMessages } from "./calendar";
import { settingsMessages } from "./settings";
import { movesMessages } from "./moves";
import { aiSettingsMessages } from "./aiSettings";
import { popoutMessages } from "./popout";

/** Every area's messages by area name; an id may appear in one table only. */
export const messageAreas = {
  shell: shellMessages,
  accounts: accountsMessages,
  accountSetup: accountSetupMessages,
  imapWizard: imapWizardMessages,
  calDavSetup: calDavSetupMessages,
  actions: actionsMessages,
  composer: composerMessages,
  composerControls: composerControlsMessages,
  composerAssist: composerAssistMessages,
  composerDrop: composerDropMessages,
  kit: kitMessages,
  frame: frameMessages,
  footer: footerMessages,
  threadList: threadListMessages,
  triage: triageMessages,
  viewBar: viewBarMessages,
  pickers: pickersMessages,
  toasts: toastsMessages,
  imageMenu: imageMenuMessages,
  messageBody: messageBodyMessages,
  mailView: mailViewMessages,
  messageCard: messageCardMessages,
  attachments: attachmentsMessages,
  authBadge: authBadgeMessages,
  summary: summaryMessages,
  invitations: invitationsMessages,
  editor: editorMessages,
  spellMenu: spellMenuMessages,
  quickReply: quickReplyMessages,
  replyForward: replyForwardMessages,
  composeWindow: composeWindowMessages,
  recipients: recipientsMessages,
  sendStaging: sendStagingMessages,
  keyMap: keyMapMessages,
  shortcuts: shortcutsMessages,
  tasks: tasksMessages,
  taskList: taskListMessages,
  files: filesMessages,
  startup: startupMessages,
  calendar: calendarMessages,
  settings: settingsMessages,
  moves: movesMessages,
  aiSettings: aiSettingsMessages,
  popout: popoutMessages,
} as const satisfies Readonly<Record<string, MessageTable>>;

// Marked pure so that a production build, which reads its languages from chunks of their own, leaves
// the tables out of the bundle.
export const messageTables: readonly MessageTable[] = /* @__PURE__ */ Object.values(messageAreas);

type Areas = typeof messageAreas;

/**
 * The known message ids. A table declared `satisfies MessageTable` contributes its own ids; one
 * annotated `: MessageTable` widens this to any string.
 */
export type MessageKey = { [A in keyof Areas]: keyof Areas[A] & string }[keyof Areas];
