import { useState } from "react";
import { MAIL_CARD_ATTRIBUTE, mailCardScope, nextMailCard } from "./mailCss";

export interface MailCard {
  /** The selector the body's style sheets are confined to. */
  scope: string;
  /** Spread onto the body's container, which `scope` then names alone. */
  attributes: Readonly<Record<string, string>>;
}

/** The identity of one mounted body container, kept for as long as the component lives. */
export function useMailCard(): MailCard {
  const [card] = useState<MailCard>(() => {
    const token = nextMailCard();
    return { scope: mailCardScope(token), attributes: { [MAIL_CARD_ATTRIBUTE]: token } };
  });
  return card;
}
