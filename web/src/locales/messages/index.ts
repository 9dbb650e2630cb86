import type { MessageTable } from "../catalogue";
import { actionsMessages } from "./actions";
import { composerMessages } from "./composer";
import { frameMessages } from "./frame";
import { kitMessages } from "./kit";
import { shellMessages } from "./shell";

/** Every area's messages by area name; an id may appear in one table only. */
export const messageAreas = {
  shell: shellMessages,
  actions: actionsMessages,
  composer: composerMessages,
  kit: kitMessages,
  frame: frameMessages,
} as const satisfies Readonly<Record<string, MessageTable>>;

export const messageTables: readonly MessageTable[] = Object.values(messageAreas);

type Areas = typeof messageAreas;

/**
 * The known message ids. A table declared `satisfies MessageTable` contributes its own ids; one
 * annotated `: MessageTable` widens this to any string.
 */
export type MessageKey = { [A in keyof Areas]: keyof Areas[A] & string }[keyof Areas];
